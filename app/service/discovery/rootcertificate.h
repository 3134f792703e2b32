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

} // namespace corvalen::app
