/*
 * Makes a P-256 key and a certificate signed with that same key, so that a test needs no
 * certificate files. OpenSSL builds and signs the pair, which then passes as PEM text through
 * memory buffers into Qt's own certificate and key types.
 */
#pragma once

#include <memory>

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace corvalen::testing {

// A self-signed certificate for 127.0.0.1 made at test time, valid from `fromDays` to
// `toDays` days from now (negative: in the past).
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

inline TestCertificate makeTestCertificate(long fromDays, long toDays)
{
    TestCertificate out;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // If the key or the certificate can't be made, the caller gets a null certificate and a null
    // key.
    if (!pkey || !cert)
        return out;
    // The field counts from zero, so 2 means X.509 version 3, which the extensions below need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 4242);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), toDays * 86400);
    X509_set_pubkey(cert.get(), pkey.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto &[nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        // X509_add_ext stores a copy, so the extension made here still has to be freed.
        if (X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
            X509_add_ext(cert.get(), ext, -1);
            X509_EXTENSION_free(ext);
        }
    }
    // Signing comes last because the signature covers every field set above; a later change would
    // make it invalid.
    X509_sign(cert.get(), pkey.get(), EVP_sha256());

    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(certBio.get(), cert.get());
    PEM_write_bio_PrivateKey(keyBio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    long size = BIO_get_mem_data(certBio.get(), &data);
    // QByteArray copies the bytes, which belong to the buffer and go away with it.
    out.certificate = QSslCertificate(QByteArray(data, size), QSsl::Pem);
    size = BIO_get_mem_data(keyBio.get(), &data);
    out.key = QSslKey(QByteArray(data, size), QSsl::Ec, QSsl::Pem);
    return out;
}

} // namespace corvalen::testing
