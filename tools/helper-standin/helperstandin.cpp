// A stand-in for the privileged helper tool. It serves the helper protocol over a Unix
// socket (4-byte big-endian length + JSON object per frame, see
// platform/privileged/privilegedconnection.h), talks only to callers whose uid it was
// given (SO_PEERCRED), records every message as a JSON line, can answer late or never,
// and touches nothing of the machine's network. It never loads the library path it is
// sent.
//
//   helper-standin --socket PATH [--record FILE] [--client-uid N] [--version V] [--build B]
//                  [--delay-ms N] [--delay METHOD=MS]... [--never] [--silent METHOD]...
//                  [--access-fail CODE:SYMBOL] [--install-error TEXT] [--package-dir DIR]
// Replies go out in the order the calls came (a late one holds back those after it), as
// from a helper that serves one call at a time. Frames are read as the host's are
// (bounded length and nesting); a bad one is recorded and dropped. "inAppUpdate" takes
// the package only from the descriptor that came with its frame: when its reply is due
// it copies what it reads there into the package folder (--package-dir, else beside the
// record) and records the copy's size, first bytes and SHA-256.
#include <cerrno>
#include <cstring>
#include <memory>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "platform/privileged/helperframe.h"
#include "tools/common/recordfile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using json = nlohmann::ordered_json;
using corvalen::platform::HelperFrameReader;

// Hands over the raw descriptors: descriptors passed with a frame are lost to a reader
// that does not ask for them, as QLocalSocket's does not.
class RawServer final : public QLocalServer {
public:
    // Takes over the descriptor: whoever is called must close it.
    std::function<void(int)> accepted;

protected:
    // The base version, which would wrap the descriptor in a QLocalSocket, is deliberately not
    // called. With no callback set, the descriptor is closed here so that it doesn't leak.
    void incomingConnection(quintptr descriptor) override
    {
        if (accepted)
            accepted(int(descriptor));
        else
            ::close(int(descriptor));
    }
};

// Runs the whole service on the event loop's one thread. accept() checks the caller and starts a
// notifier, read() cuts the bytes into frames, handle() records a call and queues its reply, and
// pump() works out and sends replies once they are due. The public fields are the settings and
// must be filled in before listen().
class Helper final : public QObject {
public:
    QString recordPath;
    uid_t clientUid = 0;
    QString version;
    QString build;
    // In milliseconds, for methods without an entry of their own in methodDelays; such an entry
    // replaces this value and isn't added to it.
    int delay = 0;
    QHash<QString, int> methodDelays;
    bool never = false;
    QStringList silent;
    // Empty means that "access" succeeds.
    QString accessFailCode;
    QString accessFailSymbol;
    // When set, the package is still copied and recorded; only the reply changes.
    QString installError;
    QString packageDir;

    bool listen(const QString &path)
    {
        // Only this user (root, for the real tool) may write where the socket lives.
        const QString folder = QFileInfo(path).absolutePath();
        QDir().mkpath(folder);
        struct stat st {};
        // A failed mkpath shows up here as well. lstat doesn't follow a symbolic link, so a link
        // to a folder is refused. Mode 0755 passes, while 0775 fails on the group's write bit.
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
            std::fprintf(stderr, "the socket folder %s is not safe\n", qPrintable(folder));
            return false;
        }
        // A socket file left over from an earlier run would make listen() fail.
        QLocalServer::removeServer(path);
        // Any user may connect to the socket; accept() then picks callers by uid. The option takes
        // effect in listen(), so it must come first.
        m_server.setSocketOptions(QLocalServer::WorldAccessOption);
        if (!m_server.listen(path))
            return false;
        m_path = path;
        // Connections are delivered by the event loop, which main() starts later, so none can
        // arrive before this is set.
        m_server.accepted = [this](int descriptor) { accept(descriptor); };
        // Written once the socket is listening, so whoever sees this entry can connect.
        record({{"event", "started"},
                {"version", version.toStdString()},
                {"build", build.toStdString()}});
        return true;
    }

private:
    void record(const json &entry) { corvalen::tools::appendRecord(recordPath, entry); }

    void accept(int descriptor)
    {
        struct ucred peer {};
        socklen_t length = sizeof peer;
        // The kernel supplies the uid, not the caller's messages. If it can't be read, the caller
        // is refused too.
        if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != clientUid) {
            record({{"event", "refused"}, {"uid", peer.uid}});
            ::close(descriptor);
            return;
        }
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
        // Shared, because the notifier's lambda and a pending timer each keep the client alive.
        auto client = std::make_shared<Client>();
        client->fd = descriptor;
        client->notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        // The lambda holds the client and the client owns the notifier, a ring that close() breaks
        // by resetting the notifier.
        connect(client->notifier.get(), &QSocketNotifier::activated, this,
                [this, client]() { read(client); });
    }

    struct Reply {
        // Due time in milliseconds on m_clock.
        qint64 ready;
        json id;
        std::string method;
        // -1 means none. Whoever takes the reply out of the queue must close it.
        int package = -1; // owned
    };

    struct Client {
        int fd = -1;
        std::unique_ptr<QSocketNotifier> notifier;
        HelperFrameReader frames;
        std::vector<int> descriptors; // come with the frame that starts in the same read
        QList<Reply> replies;
        // Keeps it to one timer per client, set for the front of the queue.
        bool timerRunning = false;
        bool gone = false;

        ~Client() { close(); }
        // Can be reached from a failed read or write and again from the destructor. The flag makes
        // the second call do nothing; otherwise it would close a descriptor number that may by
        // then belong to something else.
        void close()
        {
            if (gone)
                return;
            gone = true;
            // The notifier watches the descriptor, so it goes before the descriptor is closed.
            notifier.reset();
            ::close(fd);
            for (int d : descriptors)
                ::close(d);
            descriptors.clear();
            // Replies that were not yet due are dropped unsent, but the packages they own must
            // still be closed.
            for (const Reply &r : replies)
                if (r.package >= 0)
                    ::close(r.package);
            replies.clear();
        }
        bool write(const QByteArray &frame)
        {
            qsizetype offset = 0;
            while (offset < frame.size()) {
                // send() may take only part of the frame, so the loop goes on from the offset.
                // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would
                // end the process.
                const ssize_t n = ::send(fd, frame.constData() + offset,
                                         size_t(frame.size() - offset), MSG_NOSIGNAL);
                if (n < 0) {
                    // The socket doesn't block, so a full buffer gives EAGAIN; the loop then waits
                    // up to 100 ms for room and tries again from the same offset.
                    if (errno != EAGAIN && errno != EINTR)
                        return false;
                    pollfd ready{fd, POLLOUT, 0};
                    ::poll(&ready, 1, 100);
                    continue;
                }
                offset += n;
            }
            return true;
        }
    };

    // Sends what is due from the front of the queue, then sets one timer for the next reply.
    // Looking at the front is enough because handle() keeps the due times in order.
    void pump(const std::shared_ptr<Client> &client)
    {
        const qint64 now = m_clock.elapsed();
        while (!client->gone && !client->replies.isEmpty() &&
               client->replies.front().ready <= now) {
            // Taken off the queue first, so that close() can't close the same package again; from
            // here this function closes it.
            Reply due = client->replies.takeFirst();
            const json reply = {{"id", due.id}, {"reply", answerFor(due.method, due.package)}};
            if (due.package >= 0)
                ::close(due.package);
            if (!client->write(corvalen::platform::encodeHelperFrame(reply))) {
                client->close();
                return;
            }
            // Recorded only after the whole frame was handed to the socket.
            record({{"event", "replied"}});
        }
        if (client->gone || client->replies.isEmpty())
            return;
        client->timerRunning = true;
        // The loop stopped because the front is due after now, so the wait is above zero: due at
        // 1500 with now at 1200 gives 300 ms.
        QTimer::singleShot(int(client->replies.front().ready - now), Qt::PreciseTimer, this,
                           [this, client]() {
                               // Cleared before pump() runs, which may set the next timer.
                               client->timerRunning = false;
                               pump(client);
                           });
    }

    // Makes one recvmsg call per notification; if bytes remain in the socket, the notifier fires
    // again.
    void read(const std::shared_ptr<Client> &client)
    {
        char buffer[65536];
        // Room for eight descriptors, aligned because the CMSG macros read headers in place.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
        iovec data{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(client->fd, &message, MSG_CMSG_CLOEXEC);
        // Nothing to read just now, which is different from 0, the end of the connection.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // Runs before n is checked, so that descriptors which came with the last read also end up
        // in the client's list and are closed with it.
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            // cmsg_len includes the header. With a 16-byte header and 4-byte ints, a length of 24
            // means (24 - 16) / 4 = 2 descriptors.
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int d = -1;
                std::memcpy(&d, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                client->descriptors.push_back(d);
            }
        }
        if (n <= 0) {
            client->close();
            return;
        }
        client->frames.append(QByteArrayView(buffer, n));
        QByteArray body;
        // Goes on until the reader needs more bytes: the notifier reports only what is still in
        // the socket, not whole frames already taken from it.
        for (;;) {
            const auto next = client->frames.next(&body);
            if (next == HelperFrameReader::Next::NeedMore)
                return;
            // An oversized frame ends the connection. A body that doesn't decode is only skipped,
            // as its length still shows where the next frame starts.
            if (next == HelperFrameReader::Next::TooLarge) {
                record({{"event", "frame-too-large"}});
                client->close();
                return;
            }
            QString why;
            const auto decoded = corvalen::platform::decodeHelperMessage(body, &why);
            if (!decoded) {
                record({{"event", "bad-frame"}, {"why", why.toStdString()}});
                continue;
            }
            handle(client, json(*decoded));
            // handle() may have sent a reply at once and closed the client when that failed.
            if (client->gone)
                return;
        }
    }

    // Copies the package from its descriptor into the package folder; the copy is what
    // would be installed. The reply: null, or the error text.
    json installFrom(int package)
    {
        if (package < 0)
            return "no package descriptor came with the call";
        struct stat st {};
        // Turns away pipes, sockets and folders.
        if (::fstat(package, &st) != 0 || !S_ISREG(st.st_mode))
            return "the package is not a regular file";
        const QString folder =
            packageDir.isEmpty() ? QFileInfo(recordPath).absolutePath() : packageDir;
        // The name is fixed and the file truncated, so only the latest package is kept.
        QFile copy(folder + QStringLiteral("/received-package"));
        if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return "the package cannot be copied";
        QFile source;
        // A passed descriptor shares its file position with the sender's, so reading starts with a
        // rewind. DontCloseHandle leaves closing to pump(), which owns the descriptor.
        if (::lseek(package, 0, SEEK_SET) < 0 ||
            !source.open(package, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            return "the package cannot be read";
        // In pieces: a real package runs to many megabytes.
        QCryptographicHash sha256(QCryptographicHash::Sha256);
        QByteArray head;
        qint64 size = 0;
        while (!source.atEnd()) {
            const QByteArray piece = source.read(256 * 1024);
            // A failed read returns nothing without reaching the end; leaving the loop keeps it
            // from spinning.
            if (piece.isEmpty())
                break;
            // Fills up to 256 bytes even over short reads: 100 bytes and then 300 give 100 + 156.
            if (head.size() < 256)
                head += piece.left(256 - head.size());
            sha256.addData(piece);
            copy.write(piece);
            size += piece.size();
        }
        // Closing flushes the copy, so it is complete on disk by the time the record mentions it.
        copy.close();
        // Bytes that aren't valid UTF-8 become replacement characters here, because JSON needs
        // valid text; the hash and size cover the real bytes.
        record({{"event", "package"},
                {"size", size},
                {"bytes", QString::fromUtf8(head).toStdString()},
                {"sha256", sha256.result().toHex().toStdString()}});
        if (!installError.isEmpty())
            return installError.toStdString();
        return nullptr;
    }

    json answerFor(const std::string &method, int package)
    {
        if (method == "getVersion")
            return {version.toStdString(), build.toStdString()};
        if (method == "access") {
            if (accessFailCode.isEmpty())
                return {true, "", ""};
            // The same three places as on success: result, code, symbol.
            return {false, accessFailCode.toStdString(), accessFailSymbol.toStdString()};
        }
        if (method == "getTunnelVersion")
            return {"helper-standin"};
        // The reply is a list of one: [null] on success, [text] on an error.
        if (method == "inAppUpdate")
            return json::array({installFrom(package)});
        // A method not named above gets an empty list, not an error.
        return json::array();
    }

    void handle(const std::shared_ptr<Client> &client, const json &message)
    {
        const auto named = message.find("method");
        // A missing method, or one that isn't a string, becomes empty text and is still recorded.
        const std::string method =
            named != message.end() && named->is_string() ? named->get<std::string>() : "";
        // Comes before every early return, so calls that get no reply are on record too.
        record({{"method", method}, {"args", message.value("args", json::array())}});
        if (method == "exitHelper") {
            // As the real tool does: leave, and let the service manager start the new one.
            m_server.close();
            QLocalServer::removeServer(m_path);
            // Only asks the event loop to stop; main() then returns 0. The caller gets no reply to
            // this method.
            QCoreApplication::exit(0);
            return;
        }
        int package = -1;
        if (method == "inAppUpdate" && !client->descriptors.empty()) {
            package = client->descriptors.front();
            // Out of the client's list, the descriptor belongs to this function until it is closed
            // below or handed to the queued reply.
            client->descriptors.erase(client->descriptors.begin());
        }
        // A message without an id expects no reply. No queued reply will own the package in these
        // cases, so it is closed at once.
        if (!message.contains("id") || never || silent.contains(QString::fromStdString(method))) {
            if (package >= 0)
                ::close(package);
            return;
        }
        qint64 ready =
            m_clock.elapsed() + methodDelays.value(QString::fromStdString(method), delay);
        // Keeps due times from going backwards. A call at 1000 with a delay of 500 is due at 1500;
        // one at 1100 with no delay would be due at 1100 and is moved to 1500.
        if (!client->replies.isEmpty())
            ready = std::max(ready, client->replies.back().ready);
        client->replies.append({ready, message["id"], method, package});
        // A running timer will get to this reply in turn; calling pump() as well would set a
        // second timer.
        if (!client->timerRunning)
            pump(client);
    }

    RawServer m_server;
    QString m_path;
    // An elapsed timer rather than the time of day, so setting the system clock doesn't shift the
    // delays.
    QElapsedTimer m_clock;

public:
    // Due times are measured from this start, and elapsed() has no defined value before it.
    Helper() { m_clock.start(); }
};

} // namespace

// Returns 2 without --socket, 1 when the socket can't be opened, and otherwise the event loop's
// code.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("socket"), QStringLiteral("Unix socket to listen on."),
         QStringLiteral("path")},
        {QStringLiteral("record"), QStringLiteral("File that receives every message."),
         QStringLiteral("file")},
        {QStringLiteral("client-uid"), QStringLiteral("The only uid allowed to call."),
         QStringLiteral("uid")},
        {QStringLiteral("version"), QStringLiteral("Version to report."), QStringLiteral("text"),
         QStringLiteral("1.0.0")},
        {QStringLiteral("build"), QStringLiteral("Build to report."), QStringLiteral("text"),
         QStringLiteral("1")},
        {QStringLiteral("delay-ms"), QStringLiteral("Before every reply."), QStringLiteral("ms"),
         QStringLiteral("0")},
        {QStringLiteral("delay"), QStringLiteral("Before replies to one method."),
         QStringLiteral("method=ms")},
        {QStringLiteral("never"), QStringLiteral("Never reply.")},
        {QStringLiteral("silent"), QStringLiteral("Never reply to this method."),
         QStringLiteral("method")},
        {QStringLiteral("access-fail"), QStringLiteral("Fail access with code:symbol."),
         QStringLiteral("code:symbol")},
        {QStringLiteral("install-error"), QStringLiteral("Fail inAppUpdate with this text."),
         QStringLiteral("text")},
        {QStringLiteral("package-dir"), QStringLiteral("Where received packages are copied."),
         QStringLiteral("dir")},
    });
    // Ends the program itself on an unknown option.
    parser.process(app);
    if (!parser.isSet(QStringLiteral("socket"))) {
        std::fprintf(stderr, "--socket is required\n");
        return 2;
    }
    Helper helper;
    helper.recordPath = parser.value(QStringLiteral("record"));
    // Without the option, only the user running this program may call.
    helper.clientUid = parser.isSet(QStringLiteral("client-uid"))
                           ? uid_t(parser.value(QStringLiteral("client-uid")).toUInt())
                           : ::getuid();
    helper.version = parser.value(QStringLiteral("version"));
    helper.build = parser.value(QStringLiteral("build"));
    helper.delay = parser.value(QStringLiteral("delay-ms")).toInt();
    // "access=500" delays "access" by 500 ms. A later entry for the same method replaces the
    // earlier one, and an entry without a number counts as 0.
    for (const QString &entry : parser.values(QStringLiteral("delay")))
        helper.methodDelays.insert(entry.section(QLatin1Char('='), 0, 0),
                                   entry.section(QLatin1Char('='), 1).toInt());
    helper.never = parser.isSet(QStringLiteral("never"));
    helper.silent = parser.values(QStringLiteral("silent"));
    const QString fail = parser.value(QStringLiteral("access-fail"));
    if (!fail.isEmpty()) {
        helper.accessFailCode = fail.section(QLatin1Char(':'), 0, 0);
        // Takes everything after the first colon, so the symbol may hold colons itself: "5:a:b"
        // gives code "5" and symbol "a:b".
        helper.accessFailSymbol = fail.section(QLatin1Char(':'), 1);
    }
    helper.installError = parser.value(QStringLiteral("install-error"));
    helper.packageDir = parser.value(QStringLiteral("package-dir"));
    // Comes after all the settings, because listen() already writes the version and build to the
    // record.
    if (!helper.listen(parser.value(QStringLiteral("socket")))) {
        std::fprintf(stderr, "cannot listen on %s\n",
                     qPrintable(parser.value(QStringLiteral("socket"))));
        return 1;
    }
    return app.exec();
}
