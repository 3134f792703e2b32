/*
 * Lets one process per user hold a file lock and serve a local socket, while a later launch sends
 * it one request line and reads one answer line. claim() settles where the lock lies and claimAt()
 * tries it; the outcome picks the role, listen() for the holder and handOver() for the rest.
 * m_lockFd is the claim and stays open until destruction. With no socket path the lock sits in the
 * cache, beside a file naming the holder's temporary folder where the socket lives. Once the
 * holder listens, connections go through acceptPending() to serve(), which emits the decoded
 * request.
 */
#include "platform/appframework/singleinstance.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include "platform/appframework/privatedir.h"
#include "platform/privatefiles/privatefile.h"
#include "platform/settings/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvalen::platform {

namespace {

// UTF-8 needs at most three bytes per UTF-16 unit; the rest is the command word.
constexpr qsizetype kMaxRequestBytes = kMaxAppLinkLength * 3 + 16;
constexpr qsizetype kMaxAnswerBytes = 16;
constexpr char kAnswerOk[] = "ok\n";
constexpr char kAnswerRefused[] = "refused\n";

// The kernel recorded these credentials when the peer connected or began to listen, so the peer
// cannot choose them. Callers treat nullopt as a foreign user.
std::optional<uid_t> peerUid(qintptr descriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (descriptor < 0 ||
        ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

AppFramework::ClaimResult failure(QString error)
{
    return {AppFramework::Claim::Failed, std::move(error)};
}

// Qt's socket waits take -1 as no limit, so the result must not fall below zero.
int remainingMs(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close(); // removes the socket file while we still hold the lock
    if (!m_ownFolder.isEmpty()) {
        QFile::remove(m_rendezvous + QStringLiteral("/instance.folder"));
        ::rmdir(QFile::encodeName(m_ownFolder).constData());
    }
    // Closing releases the lock, so it comes last: a new instance could otherwise write its own
    // instance.folder and have it deleted above.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::defaultSocketPath()
{
    const QString configured = Settings::instance().string("instance_socket", QString());
    if (!configured.isEmpty())
        return configured;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (detail::isOwnPrivateDir(runtimeDir))
        return runtimeDir + QStringLiteral("/corvalen/instance");
    return QString();
}

void SingleInstance::setTimeoutsForTesting(std::chrono::milliseconds handOver,
                                           std::chrono::milliseconds requestRead)
{
    m_handOverTimeout = handOver;
    m_requestReadTimeout = requestRead;
}

AppFramework::ClaimResult SingleInstance::claim(const LaunchRequest &request)
{
    if (m_lockFd >= 0)
        return failure(QStringLiteral("the instance was claimed already"));
    if (m_socketPath.isEmpty())
        return claimThroughCache(request);
    const QString folder = QFileInfo(m_socketPath).absolutePath();
    if (QString error = detail::ensurePrivateDir(folder); !error.isEmpty())
        return failure(error);
    return claimAt(m_socketPath + QStringLiteral(".lock"), request);
}

AppFramework::ClaimResult SingleInstance::claimThroughCache(const LaunchRequest &request)
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return failure(QStringLiteral("no cache folder for the instance lock"));
    // From here on a non-empty m_rendezvous marks the cache route for claimAt() and the
    // destructor.
    m_rendezvous = cache + QStringLiteral("/corvalen");
    if (QString error = detail::makePrivateDirs(m_rendezvous); !error.isEmpty())
        return failure(error);
    return claimAt(m_rendezvous + QStringLiteral("/instance.lock"), request);
}

AppFramework::ClaimResult SingleInstance::claimAt(const QString &lockPath,
                                                  const LaunchRequest &request)
{
    const QByteArray lockName = QFile::encodeName(lockPath);
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs this process starts.
    // The file stays on disk after exit: deleting it would let two launches lock different files
    // under one name.
    const int fd = ::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return failure(QStringLiteral("cannot open the instance lock %1: %2")
                           .arg(lockPath, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK. The kernel drops the lock when its
    // holder dies, so a crash leaves no stale claim.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_lockFd = fd;
        if (!m_rendezvous.isEmpty()) {
            // Ours alone from the start; its name goes beside the lock for later launches.
            QString error;
            m_ownFolder = detail::makePrivateTempDir(QStringLiteral("corvalen"), &error);
            if (m_ownFolder.isEmpty())
                return failure(error);
            m_socketPath = m_ownFolder + QStringLiteral("/instance");
            // Published before listen(), so a later launch can read the name while the socket is
            // not there yet; the connect loop in handOver() covers that gap.
            if (QString written =
                    detail::writePrivateFile(m_rendezvous + QStringLiteral("/instance.folder"),
                                             QFile::encodeName(m_ownFolder));
                !written.isEmpty())
                return failure(written);
        }
        return listen();
    }
    // Saved because close() may overwrite errno.
    const int lockErrno = errno;
    ::close(fd);
    if (lockErrno != EWOULDBLOCK) {
        return failure(QStringLiteral("cannot take the instance lock: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(lockErrno))));
    }
    if (!m_rendezvous.isEmpty()) {
        // The running instance's folder, as it left it (it may be about to): only a private
        // folder of ours counts.
        const QDeadlineTimer deadline(m_handOverTimeout);
        for (;;) {
            const auto read =
                detail::readPrivateFile(m_rendezvous + QStringLiteral("/instance.folder"), 4096);
            const QString folder = QFile::decodeName(read.bytes);
            // A name left by an earlier instance fails here if its folder is gone, and the loop
            // waits for the new holder to write its own.
            if (read.status == detail::PrivateFileRead::Status::Ok &&
                QFileInfo(folder).isAbsolute() && detail::isOwnPrivateDir(folder)) {
                m_socketPath = folder + QStringLiteral("/instance");
                break;
            }
            if (deadline.hasExpired())
                return failure(QStringLiteral(
                    "Corvalen is already running but cannot be reached (no private folder)"));
            QThread::msleep(qMin<qint64>(kConnectRetryInterval.count(), deadline.remainingTime()));
        }
    }
    // Starts a deadline of its own, so the cache route can wait for about twice m_handOverTimeout.
    return handOver(request);
}

AppFramework::ClaimResult SingleInstance::listen()
{
    // Whatever socket file is left belongs to an instance that is gone: we hold the lock.
    QLocalServer::removeServer(m_socketPath);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        const QString error = server->errorString();
        delete server;
        return failure(QStringLiteral("cannot listen on %1: %2").arg(m_socketPath, error));
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptPending);
    return {AppFramework::Claim::Primary, {}};
}

AppFramework::ClaimResult SingleInstance::handOver(const LaunchRequest &request)
{
    // Runs before the event loop: the blocking waits are bounded by one deadline.
    const QDeadlineTimer deadline(m_handOverTimeout);
    QLocalSocket socket;
    // Retries because the lock is won before the socket listens: a launch in that gap finds
    // nothing to connect to, or a dead socket file.
    for (;;) {
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(remainingMs(deadline)))
            break;
        if (deadline.hasExpired()) {
            return failure(QStringLiteral("Corvalen is already running but cannot be reached (%1)")
                               .arg(socket.errorString()));
        }
        socket.abort();
        QThread::msleep(qMin<qint64>(kConnectRetryInterval.count(), deadline.remainingTime()));
    }
    // Checked before the request is written, so that a link is not handed to a socket served by
    // someone else.
    const auto uid = peerUid(socket.socketDescriptor());
    if (!uid || *uid != ::getuid()) {
        socket.abort();
        return failure(
            QStringLiteral("the instance socket %1 is not served by this user").arg(m_socketPath));
    }
    socket.write(request.encode());
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (answer.size() > kMaxAnswerBytes || !socket.waitForReadyRead(remainingMs(deadline))) {
            // A peer that closes right after answering still leaves its answer readable.
            answer += socket.readAll();
            if (answer.contains('\n'))
                break;
            return failure(QStringLiteral("Corvalen is already running but did not answer"));
        }
        answer += socket.readAll();
    }
    socket.disconnectFromServer();
    if (answer.left(answer.indexOf('\n') + 1) != kAnswerOk)
        return failure(QStringLiteral("the running Corvalen refused the request"));
    return {AppFramework::Claim::HandedOver, {}};
}

void SingleInstance::acceptPending()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection())
        serve(socket);
}

void SingleInstance::serve(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto uid = peerUid(socket->socketDescriptor());
    if (!uid || *uid != ::getuid()) {
        qWarning("single instance: refused a connection from another user");
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A child of the socket, so it dies with it. While it runs, no answer has been sent yet;
    // onReadable relies on that.
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket]() {
        qWarning("single instance: a launch connected but sent no request in time");
        socket->abort();
        socket->deleteLater();
    });
    deadline->start(m_requestReadTimeout);

    // Shared because the lambda is copied into the connection and also called directly below; both
    // copies must add to the same bytes.
    auto buffer = std::make_shared<QByteArray>();
    auto onReadable = [this, socket, deadline, buffer]() {
        if (!deadline->isActive())
            return; // answered already
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf('\n');
        // A request may arrive in pieces; wait for the line feed up to kMaxRequestBytes, 4096 * 3
        // + 16 = 12304.
        if (end < 0 && buffer->size() <= kMaxRequestBytes)
            return;
        deadline->stop();
        // No line feed at this point means the limit was passed. Bytes after the first line feed
        // are dropped: one request per connection.
        const auto request = end < 0 ? std::nullopt : LaunchRequest::decode(buffer->left(end + 1));
        if (!request) {
            qWarning("single instance: refused a malformed request");
            socket->write(kAnswerRefused);
            socket->disconnectFromServer();
            return;
        }
        socket->write(kAnswerOk);
        // The answer is pushed out before the signal, so a slow slot does not keep the launch
        // waiting for it.
        socket->flush();
        socket->disconnectFromServer();
        Q_EMIT requestReceived(*request);
    };
    connect(socket, &QLocalSocket::readyRead, this, onReadable);
    // Bytes that came before the connect above would raise no new readyRead.
    if (socket->bytesAvailable() > 0)
        onReadable();
}

} // namespace corvalen::platform
