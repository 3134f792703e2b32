#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace corvalen::app {

// The few OpenSSL libcrypto calls the app makes (AES-256-CTR and random bytes for the secure
// store's values, Ed25519 for update signatures), bound when first asked for: loading
// libcrypto and relocating it costs a start-up several milliseconds and a megabyte or more
// for code that runs only once something is stored or an update is checked. Kept loaded
// for the process. Any thread.
struct LibCrypto {
    decltype(&::EVP_CIPHER_fetch) cipherFetch = nullptr;
    decltype(&::EVP_CIPHER_CTX_new) cipherContextNew = nullptr;
    decltype(&::EVP_CIPHER_CTX_free) cipherContextFree = nullptr;
    decltype(&::EVP_EncryptInit_ex2) encryptInit = nullptr;
    decltype(&::EVP_EncryptUpdate) encryptUpdate = nullptr;
    decltype(&::EVP_EncryptFinal_ex) encryptFinal = nullptr;
    decltype(&::RAND_bytes) randomBytes = nullptr;
    decltype(&::EVP_PKEY_new_raw_public_key) publicKeyFromRaw = nullptr;
    decltype(&::EVP_PKEY_free) publicKeyFree = nullptr;
    decltype(&::EVP_MD_CTX_new) digestContextNew = nullptr;
    decltype(&::EVP_MD_CTX_free) digestContextFree = nullptr;
    decltype(&::EVP_DigestVerifyInit) digestVerifyInit = nullptr;
    decltype(&::EVP_DigestVerify) digestVerify = nullptr;
};

// The bound calls; nullptr (said once in the log) when libcrypto cannot be loaded or lacks
// one of them.
const LibCrypto *libCrypto();

} // namespace corvalen::app
