/*
 * Checks that added root certificates enter the process's default TLS configuration, once each,
 * and that connections made afterwards honour them. The first tests look at the app's bundled root
 * and at when the TLS library gets loaded. The last one runs a small HTTPS server and fetches from
 * it before and after its root is added. The default configuration is shared by the whole process,
 * so a root added in one test stays there for later tests in the same process.
 */
#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <gtest/gtest.h>

#include "app/service/discovery/rootcertificate.h"
#include "tests/support/buildpaths.h"
#include "tests/support/freshprocess.h"
#include "tests/support/runtask.h"

namespace corvalen::testing {
namespace {

using namespace std::chrono_literals;

// Gives empty data when the file cannot be opened, so a missing fixture shows up later as an
// invalid certificate or key.
QByteArray fixture(const char *name)
{
    QFile file(corvalen::testing::sourceDir() +
               QStringLiteral("/tests/app/service/discovery/fixtures/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns a count and not a yes or no, so that a root added twice is noticed.
int timesTrusted(const QSslCertificate &certificate)
{
    return int(QSslConfiguration::defaultConfiguration().caCertificates().count(certificate));
}

// Gives a null certificate both when the resource cannot be opened and when it holds no
// certificate, as `value(0)` of an empty list is a default one. Callers check `isNull()`.
QSslCertificate appRoot()
{
    QFile resource(app::kLegacyRootCertificateResource);
    if (!resource.open(QIODevice::ReadOnly))
        return QSslCertificate();
    return QSslCertificate::fromData(resource.readAll(), QSsl::Pem).value(0);
}

// On Linux this file lists the libraries mapped into the process, so the check itself does not
// touch TLS. Where it cannot be opened the answer is false.
bool tlsBackendLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libqopensslbackend.so");
}

// The start-up's trust loads no TLS; the first TLS use applies it, once.
TEST(RootCertificate, TrustAskedAtStartUpWaitsForTheFirstTlsUse)
{
    if (!inFreshProcess())
        return;
    // The test means something only if nothing has used TLS in this process yet, hence the fresh
    // process above.
    ASSERT_FALSE(tlsBackendLoaded());
    app::trustLegacyRootCertificateAtFirstTls();
    EXPECT_FALSE(tlsBackendLoaded());
    app::prepareTls();
    EXPECT_TRUE(tlsBackendLoaded());
    // Parsing a certificate needs the TLS backend too, so it has to wait until the checks on
    // loading are done.
    const QSslCertificate x2 = appRoot();
    ASSERT_FALSE(x2.isNull());
    EXPECT_EQ(timesTrusted(x2), 1);
    app::prepareTls();
    EXPECT_EQ(timesTrusted(x2), 1);
}

TEST(RootCertificate, TheAppsIsrgRootX2IsTrustedOnce)
{
    QFile resource(app::kLegacyRootCertificateResource);
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const auto certificates = QSslCertificate::fromData(resource.readAll(), QSsl::Pem);
    ASSERT_EQ(certificates.size(), 1);
    const QSslCertificate &x2 = certificates.first();
    EXPECT_EQ(x2.subjectInfo(QSslCertificate::CommonName),
              QStringList{QStringLiteral("ISRG Root X2")});
    EXPECT_EQ(x2.publicKey().algorithm(), QSsl::Ec);
    EXPECT_EQ(x2.publicKey().length(), 384);
    // The fingerprint ties the resource to one exact certificate; the name and key size alone
    // would fit others.
    EXPECT_EQ(x2.digest(QCryptographicHash::Sha256).toHex(),
              QByteArray("69729b8e15a86efc177a57afb7171dfc64add28c2fca8cf1507e34453ccb1470"));

    ASSERT_NO_THROW(app::trustLegacyRootCertificate());
    EXPECT_EQ(timesTrusted(x2), 1);
    // Trusting it again is not a failure and adds nothing.
    ASSERT_NO_THROW(app::trustLegacyRootCertificate());
    EXPECT_EQ(timesTrusted(x2), 1);
}

TEST(RootCertificate, DataWithoutACertificateIsRefused)
{
    // Two kinds of bad input: a PEM frame around something that is no base64, and no data at all.
    // Both must throw instead of passing silently with nothing added.
    EXPECT_THROW(app::trustRootCertificate(
                     "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"),
                 std::runtime_error);
    EXPECT_THROW(app::trustRootCertificate({}), std::runtime_error);
}

// An HTTPS server on 127.0.0.1 whose certificate is issued by the test root.
class TlsServer final : public QObject {
public:
    TlsServer()
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(fixture("localhost.pem"), QSsl::Pem));
        config.setPrivateKey(QSslKey(fixture("localhost.key"), QSsl::Ec, QSsl::Pem));
        m_server.setSslConfiguration(config);
        QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this]() {
            // One signal may stand for several waiting connections, so the loop takes them until
            // none is left. Each socket becomes a child of this object and is deleted with it.
            while (auto *socket = static_cast<QSslSocket *>(m_server.nextPendingConnection())) {
                socket->setParent(this);
                QObject::connect(socket, &QSslSocket::readyRead, socket, [socket]() {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    // Closes only after the queued reply has been written.
                    socket->disconnectFromHost();
                });
            }
        });
        // Port 0 lets the system pick a free port, which `url()` reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(m_server.serverPort()));
    }

private:
    QSslServer m_server;
};

// The coroutine takes the URL by value, so its frame owns it across the wait. Each fetch has its
// own manager, so the second one makes a new handshake instead of reusing a connection. The reply
// is declared after the manager and is therefore destroyed before it.
QCoro::Task<QNetworkReply::NetworkError> fetch(QUrl url)
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    co_await qCoro(reply.get()).waitForFinished(10s);
    // A reply still open after 10 s reports no error of its own, so it is turned into a timeout
    // here.
    co_return reply->isFinished() ? reply->error() : QNetworkReply::TimeoutError;
}

TEST(RootCertificate, HostsUnderAnAddedRootVerify)
{
    TlsServer server;
    const auto before = runTask(fetch(server.url()));
    ASSERT_TRUE(before);
    // The control case: the failed handshake shows that the test root was not trusted beforehand,
    // so the later success comes from adding it.
    EXPECT_EQ(*before, QNetworkReply::SslHandshakeFailedError);

    app::trustRootCertificate(fixture("testroot.pem"));
    const auto after = runTask(fetch(server.url()));
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, QNetworkReply::NoError);
}

} // namespace
} // namespace corvalen::testing
