/*
 * Extends the default TLS configuration with extra roots, either at once or through a pending flag
 * that the next prepareTls() consumes. The two direct functions raise on bad input, while
 * prepareTls() logs a failure and lets the caller go on to connect.
 */
#include "app/service/discovery/rootcertificate.h"

#include <stdexcept>

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "app/foundation/applog.h"

namespace corvalen::app {

namespace {

bool &legacyRootPending()
{
    static bool pending = false;
    return pending;
}

} // namespace

void trustRootCertificate(const QByteArray &pem)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certificates.isEmpty() || certificates.first().isNull())
        throw std::runtime_error("the root certificate data holds no PEM certificate");
    // This is a copy of the default, so nothing added to it takes effect until
    // setDefaultConfiguration() puts it back.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> trusted = configuration.caCertificates();
    bool added = false;
    for (const QSslCertificate &certificate : certificates) {
        // Already trusted is the normal case on up-to-date systems, not a failure.
        if (trusted.contains(certificate))
            continue;
        configuration.addCaCertificate(certificate);
        added = true;
    }
    if (added)
        QSslConfiguration::setDefaultConfiguration(configuration);
}

void trustLegacyRootCertificate()
{
    QFile file(kLegacyRootCertificateResource);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the app's root certificate cannot be read: " +
                                 file.errorString().toStdString());
    trustRootCertificate(file.readAll());
}

void trustLegacyRootCertificateAtFirstTls()
{
    legacyRootPending() = true;
}

void prepareTls()
{
    if (!legacyRootPending())
        return;
    // Cleared before the attempt, so a resource that fails to load costs one log line and is not
    // tried again at the next connection.
    legacyRootPending() = false;
    try {
        trustLegacyRootCertificate();
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Legacy root certificate: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace corvalen::app
