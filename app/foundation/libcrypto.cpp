/*
 * Opens libcrypto at run time and hands out one table of its functions, all or nothing. The first
 * call loads the library and looks up each entry by symbol name; the outcome, table or null, is
 * held for the rest of the process, so a failed load is not tried again.
 */
#include "app/foundation/libcrypto.h"

#include <type_traits>

#include <QtGlobal>

#include <dlfcn.h>

namespace corvalen::app {

const LibCrypto *libCrypto()
{
    // C++ initialises a local static once even under concurrent first calls, so the other threads
    // wait for this load and share its result.
    static const LibCrypto *const loaded = []() -> const LibCrypto * {
        void *library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            qWarning("secure values and update signatures are unavailable: libcrypto cannot be "
                     "loaded: %s",
                     dlerror());
            return nullptr;
        }
        static LibCrypto api;
        const auto bind = [library](auto &slot, const char *name) {
            // The cast takes its target type from the slot, so the compiler cannot notice a symbol
            // name paired with the wrong slot.
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
            return slot != nullptr;
        };
        if (bind(api.cipherFetch, "EVP_CIPHER_fetch") &&
            bind(api.cipherContextNew, "EVP_CIPHER_CTX_new") &&
            bind(api.cipherContextFree, "EVP_CIPHER_CTX_free") &&
            bind(api.encryptInit, "EVP_EncryptInit_ex2") &&
            bind(api.encryptUpdate, "EVP_EncryptUpdate") &&
            bind(api.encryptFinal, "EVP_EncryptFinal_ex") && bind(api.randomBytes, "RAND_bytes") &&
            bind(api.publicKeyFromRaw, "EVP_PKEY_new_raw_public_key") &&
            bind(api.publicKeyFree, "EVP_PKEY_free") &&
            bind(api.digestContextNew, "EVP_MD_CTX_new") &&
            bind(api.digestContextFree, "EVP_MD_CTX_free") &&
            bind(api.digestVerifyInit, "EVP_DigestVerifyInit") &&
            bind(api.digestVerify, "EVP_DigestVerify"))
            return &api;
        qWarning("secure values and update signatures are unavailable: libcrypto lacks a function "
                 "they need");
        return nullptr;
    }();
    return loaded;
}

} // namespace corvalen::app
