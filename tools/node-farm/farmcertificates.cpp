/*
 * Builds P-256 keys and X.509 certificates with OpenSSL, entirely in memory. Constructing a
 * FarmAuthority makes a self-signed CA; each issue() call then makes a new key and a leaf
 * certificate signed by that CA, and returns both as PEM. CA and leaf follow the same order: key,
 * certificate with subject and public key, issuer name, extensions, then the signature, which must
 * come last because it covers all the rest. A failed farmCheck throws std::runtime_error.
 */
#include "tools/node-farm/farmcertificates.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace corvalen::nodefarm {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509 *c) const { X509_free(c); }
};
struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

void farmCheck(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("node farm certificates: ") + what);
}

KeyPtr farmNewKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    farmCheck(key != nullptr, "key generation");
    return key;
}

// The value string uses OpenSSL's configuration syntax. "hash" is computed from the public key of
// cert and "keyid" is copied from issuer, so cert needs its key set, and issuer its subject key
// identifier, before the call. For the CA both arguments are the same certificate.
void farmAddExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    farmCheck(ext != nullptr, "extension");
    // Position -1 appends. X509_add_ext stores a copy, so this function still has to free its own
    // extension.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr farmNewCertificate(EVP_PKEY *key, const QByteArray &commonName)
{
    CertPtr cert(X509_new());
    farmCheck(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    farmCheck(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // With the top bit clear, the serial's DER form needs no leading zero byte and stays within 16
    // bytes: a first byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // A little in the past: the clocks of a loaded machine need no more.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    // This pointer refers to the name inside the certificate, so adding an entry changes the
    // certificate directly and nothing has to be freed.
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.constData()), -1,
                               -1, 0);
    return cert;
}

QByteArray farmPem(X509 *cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    farmCheck(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
    char *data = nullptr;
    // The pointer refers to the BIO's own buffer; the returned QByteArray copies the bytes before
    // the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

QByteArray farmPem(EVP_PKEY *key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // With no cipher given, the key is written as unencrypted PEM, so no passphrase is needed to
    // load it.
    farmCheck(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
              "key PEM");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

} // namespace

// Defined here so that users of the header need no OpenSSL headers.
struct FarmAuthority::State {
    KeyPtr key;
    CertPtr cert;
};

FarmAuthority::FarmAuthority()
    : m_state(new State)
{
    m_state->key = farmNewKey();
    m_state->cert = farmNewCertificate(m_state->key.get(), "Node Farm Test CA");
    X509 *cert = m_state->cert.get();
    // A CA that signs itself names its own subject as issuer.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    farmAddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    farmAddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    farmAddExtension(cert, cert, NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's length, or 0 on failure, hence the test for more than 0.
    farmCheck(X509_sign(cert, m_state->key.get(), EVP_sha256()) > 0, "CA signature");
}

FarmAuthority::~FarmAuthority()
{
    delete m_state;
}

QByteArray FarmAuthority::certificatePem() const
{
    return farmPem(m_state->cert.get());
}

FarmIdentity FarmAuthority::issue(const QString &dnsName) const
{
    KeyPtr key = farmNewKey();
    const QByteArray name = dnsName.toUtf8();
    CertPtr cert = farmNewCertificate(key.get(), name);
    // Must equal the CA's subject exactly, or a client cannot chain the leaf to the CA.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(m_state->cert.get()));
    farmAddExtension(cert.get(), m_state->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    farmAddExtension(cert.get(), m_state->cert.get(), NID_ext_key_usage, "serverAuth");
    farmAddExtension(cert.get(), m_state->cert.get(), NID_authority_key_identifier, "keyid");
    // TLS clients match the host against this entry; "n1.test" becomes "DNS:n1.test".
    const QByteArray san = "DNS:" + name;
    farmAddExtension(cert.get(), m_state->cert.get(), NID_subject_alt_name, san.constData());
    farmCheck(X509_sign(cert.get(), m_state->key.get(), EVP_sha256()) > 0, "leaf signature");
    return {farmPem(key.get()), farmPem(cert.get())};
}

} // namespace corvalen::nodefarm
