// The update package and its detached signature, for the update check's download.
#include "tools/demo-service/updatepackage.h"

#include <memory>

#include <QCryptographicHash>

#include <openssl/evp.h>

#include "tools/demo-service/demoservice.h"

namespace {

// The private half of the demo's test key pair (an Ed25519 seed), made once for the demo
// and its tests; it signs nothing else.
constexpr auto kDemoUpdateSeed = "wWkPwiHJrYam1lL6ifF0LACWFQVsYgPC3oWT5OuUQZ8=";
// 524288 bytes, the exact size of the package after truncation.
constexpr qsizetype kDemoUpdatePackageBytes = 512 * 1024;

// These deleters let unique_ptr release the OpenSSL objects on each return path, including the
// early one after a failure.
struct DemoUpdateKeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct DemoUpdateCtxFree {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

// The first matching argument wins. "--update-version=2.0" yields "2.0", and "--update-version="
// yields an empty string, not the fallback.
QString demoUpdateOption(const QStringList &arguments, const QString &name, const QString &fallback)
{
    const QString prefix = QStringLiteral("--") + name + QLatin1Char('=');
    for (const QString &argument : arguments)
        if (argument.startsWith(prefix))
            return argument.mid(prefix.size());
    return fallback;
}

} // namespace

// Built once from fixed text, so the download and the signature route work on identical bytes;
// anything variable in here would break the match between them.
QByteArray corvalen::demo::demoUpdatePackage()
{
    static const QByteArray bytes = []() {
        QByteArray out = QByteArrayLiteral("Corvalen demo update package: not an installer.\n");
        const QByteArray line = QByteArrayLiteral("0123456789abcdefghijklmnopqrstuvwxyz\n");
        while (out.size() < kDemoUpdatePackageBytes)
            out += line;
        // The loop adds whole lines of 37 bytes and can overshoot by up to 36, which are cut off
        // here.
        out.truncate(kDemoUpdatePackageBytes);
        return out;
    }();
    return bytes;
}

// The signed message is the 32-byte SHA-256 digest, not the package, so a verifier has to hash the
// download first.
QByteArray corvalen::demo::demoUpdateSignature(const QByteArray &bytes)
{
    return demoUpdateSignDigest(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

QByteArray corvalen::demo::demoUpdateSignDigest(const QByteArray &digest)
{
    const QByteArray seed = QByteArray::fromBase64(kDemoUpdateSeed);
    std::unique_ptr<EVP_PKEY, DemoUpdateKeyFree> key(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(seed.constData()),
        size_t(seed.size())));
    std::unique_ptr<EVP_MD_CTX, DemoUpdateCtxFree> ctx(EVP_MD_CTX_new());
    // An Ed25519 signature is 64 bytes long, which makes 88 characters in Base64.
    unsigned char signature[64];
    size_t length = sizeof signature;
    // No digest type is passed because Ed25519 hashes internally, and OpenSSL signs with it in one
    // call, without update steps. A failure gives an empty array, which callers must tell from a
    // signature.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length,
                       reinterpret_cast<const unsigned char *>(digest.constData()),
                       size_t(digest.size())) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(signature), qsizetype(length)).toBase64();
}

// The path already starts with a slash, so a base that ends in one would give a double slash in
// the link.
QJsonObject corvalen::demo::demoUpdateDescription(const QString &base, const QStringList &arguments)
{
    return {
        {QStringLiteral("version"),
         demoUpdateOption(arguments, QStringLiteral("update-version"), QStringLiteral("1.0.0"))},
        {QStringLiteral("url"), QString(base + QLatin1String(kDemoUpdatePath))},
        {QStringLiteral("message"), QStringLiteral("A demo update.")}};
}

CORVALEN_DEMO_ROUTES(updatepackage)
{
    const QString path = QLatin1String(corvalen::demo::kDemoUpdatePath);
    service.http().route(path + QStringLiteral(".sig"), []() {
        return QHttpServerResponse(
            QByteArrayLiteral("text/plain"),
            corvalen::demo::demoUpdateSignature(corvalen::demo::demoUpdatePackage()));
    });
    service.http().route(path, []() {
        return QHttpServerResponse(QByteArrayLiteral("application/octet-stream"),
                                   corvalen::demo::demoUpdatePackage());
    });
}
