#pragma once

#include <QByteArray>
#include <QString>

namespace corvalen::app {

// The app's copy of ISRG Root X2 (ECDSA P-384), a resource of the app.
inline const QString kLegacyRootCertificateResource =
    QStringLiteral(":/corvalen/certificates/isrg_root_x2.pem");

// Adds the PEM certificate to the trusted roots of the default TLS configuration, so that
// every client made afterwards verifies hosts certified under it. A certificate that is
// already trusted is left as it is. Raises std::runtime_error when the data holds no
// certificate. Main thread, before the first TLS connection.
void trustRootCertificate(const QByteArray &pem);

// trustRootCertificate with the app's ISRG Root X2, for systems whose own trust store
// lacks it (start-up). Raises std::runtime_error when the resource cannot be read.
void trustLegacyRootCertificate();

// trustLegacyRootCertificate at the first TLS connection instead of now: reading the default
// TLS configuration loads the TLS backend and every system root, which a start-up over
// plain HTTP never needs. A failure is logged then. Main thread.
void trustLegacyRootCertificateAtFirstTls();

// Called before a connection's TLS configuration is read (an HTTPS request or a redirect to
// one, a node probe, an update download): applies a pending trust. Cheap once applied.
// Main thread.
void prepareTls();

} // namespace corvalen::app
