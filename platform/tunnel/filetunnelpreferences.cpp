/*
 * Keeps VPN profiles in a JSON file and drives the packet-tunnel extension over a local socket.
 * The work runs in a TunnelWorker on a thread of its own: loadAll() and save() queue a call and
 * return at once, while the connection objects handed out in managers go through onQueue() and
 * wait for the result. The worker links to the extension when a call needs it, writes one JSON
 * message per line, and matches replies to handlers by id. Status lines update an atomic that can
 * be read from another thread, and changes are posted to the status center.
 */
#include "platform/tunnel/filetunnelpreferences.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include "platform/appframework/privatedir.h"
#include "platform/privatefiles/privatefile.h"
#include "platform/privileged/localpeer.h"
#include "platform/settings/settings.h"
#include "platform/tunnel/tunnelline.h"
#include "platform/tunnel/tunnelstatuscenter.h"
#include "toolkit/json/boundedjson.h"

#include <sys/stat.h>
#include <unistd.h>

namespace corvalen::platform {

namespace {
Q_LOGGING_CATEGORY(lcTunnel, "corvalen.host.tunnel")

const QString kExtension = QStringLiteral("the packet-tunnel extension");

// Every entry this store writes is an object named by a non-empty identifier. A list with
// anything else in it was not written here: kept, it would be skipped on every load and
// carried along by every save.
bool isProfileEntry(const nlohmann::ordered_json &entry)
{
    if (!entry.is_object())
        return false;
    const auto identifier = entry.find("identifier");
    return identifier != entry.end() && identifier->is_string() &&
           !identifier->get_ref<const std::string &>().empty();
}
} // namespace

namespace detail {

// Lives on the framework queue; owns the extension socket and reads and writes the file.
class TunnelWorker final : public QObject {
public:
    TunnelWorker(QString profilesPath, QString socketPath, std::chrono::milliseconds connectTimeout,
                 std::chrono::milliseconds queueWait, TunnelStatusCenter *center)
        : m_profilesPath(std::move(profilesPath))
        , m_socketPath(std::move(socketPath))
        , m_connectTimeout(connectTimeout)
        , m_queueWait(queueWait)
        , m_center(center)
    {}
    Q_DISABLE_COPY_MOVE(TunnelWorker)

    // Runs `f` on the framework queue and returns its result, or nothing when the queue
    // did not finish it within the queue wait; direct when already there. `f` must own
    // what it uses: it may run after the caller has stopped waiting.
    template <typename F> auto onQueue(F f) -> std::optional<decltype(f())>
    {
        using R = decltype(f());
        // Queuing to the own thread and then waiting would block the very loop that has to run
        // `f`, until the wait ran out.
        if (QThread::currentThread() == thread())
            return f();
        // Held by both the caller and the queued call, so a call that finishes after the caller
        // gave up still writes to live memory.
        struct Outcome {
            std::mutex lock;
            std::condition_variable done;
            std::optional<R> value;
        };
        auto outcome = std::make_shared<Outcome>();
        QMetaObject::invokeMethod(
            this,
            [outcome, f = std::move(f)]() mutable {
                // Run before the lock is taken: wait_for() needs the lock to return, so holding it
                // here would stretch the caller's wait to the length of `f`.
                R value = f();
                std::lock_guard guard(outcome->lock);
                outcome->value = std::move(value);
                outcome->done.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(outcome->lock);
        // The predicate covers a result that came before the wait began, whose notification nobody
        // heard, and wake-ups without one. A timeout does not cancel `f`.
        if (!outcome->done.wait_for(lock, m_queueWait,
                                    [&]() { return outcome->value.has_value(); }))
            qCWarning(lcTunnel) << "the tunnel framework queue did not answer within"
                                << m_queueWait.count() << "ms";
        return outcome->value;
    }

    TunnelStatus status() const { return static_cast<TunnelStatus>(m_status.load()); }

    std::shared_ptr<TunnelConnection> connectionFor(const QString &identifier);
    TunnelManagerPtr managerFor(const TunnelProfile &profile)
    {
        return std::make_shared<TunnelManager>(profile, connectionFor(profile.identifier));
    }

    void load(const TunnelPreferences::LoadHandler &handler);
    void save(const TunnelProfile &profile, const TunnelPreferences::SaveHandler &handler);

    std::optional<QString> start(const QString &identifier, const QMap<QString, QString> &options);
    bool stop();
    bool send(const QByteArray &message, std::function<void(const QByteArray &)> handler);

private:
    std::optional<nlohmann::ordered_json> readList(QString *error) const;
    std::optional<QString> writeList(const nlohmann::ordered_json &list) const;
    bool ensureConnected();
    void write(const nlohmann::ordered_json &message);
    void readLines();
    void handleLine(const QByteArray &line);
    void setStatus(TunnelStatus status, const QString &profile);
    void dropLink();

    const QString m_profilesPath;
    const QString m_socketPath;
    const std::chrono::milliseconds m_connectTimeout;
    const std::chrono::milliseconds m_queueWait;
    TunnelStatusCenter *const m_center;

    QLocalSocket *m_socket = nullptr;
    QString m_refusal; // why the last attempt to reach the extension was refused
    TunnelLineBuffer m_buffer;
    bool m_statusKnown = false;
    std::atomic_int m_status{static_cast<int>(TunnelStatus::Disconnected)};
    // The profile last started or named by a status line; a status without a name is put down to
    // it.
    QString m_activeProfile;
    QHash<QString, TunnelProfile> m_known;
    qint64 m_nextId = 1;
    // Handlers waiting for a reply, by message id. dropLink() forgets them and m_nextId is not
    // reset, so a handler runs at most once, for a reply on the link its message went out on.
    QHash<qint64, std::function<void(const QByteArray &)>> m_pending;
};

namespace {

// Passes calls on to the worker, which it does not own and which has to be alive at each call. The
// captures are copies because a queued call may run after the method has returned.
class ExtensionConnection final : public TunnelConnection {
public:
    ExtensionConnection(TunnelWorker *worker, QString identifier)
        : m_worker(worker)
        , m_identifier(std::move(identifier))
    {}

    TunnelStatus status() const override { return m_worker->status(); }

    std::optional<QString> startTunnel(const QMap<QString, QString> &options) override
    {
        const auto refused =
            m_worker->onQueue([worker = m_worker, identifier = m_identifier, options]() {
                return worker->start(identifier, options);
            });
        // Two levels of optional: the outer one is empty when the queue did not answer in time,
        // the inner one when the request was written. Only a filled inner one carries a reason for
        // refusal.
        if (!refused)
            return QStringLiteral("The packet-tunnel extension did not answer in time");
        return *refused;
    }

    void stopTunnel() override
    {
        m_worker->onQueue([worker = m_worker]() { return worker->stop(); });
    }

    bool sendProviderMessage(const QByteArray &message,
                             std::function<void(const QByteArray &)> handler) override
    {
        // False stands for no link as well as for no answer in time; after a timeout the queued
        // call can still send the message.
        return m_worker
            ->onQueue([worker = m_worker, message, handler = std::move(handler)]() mutable {
                return worker->send(message, std::move(handler));
            })
            .value_or(false);
    }

private:
    TunnelWorker *m_worker;
    QString m_identifier;
};

} // namespace

std::shared_ptr<TunnelConnection> TunnelWorker::connectionFor(const QString &identifier)
{
    return std::make_shared<ExtensionConnection>(this, identifier);
}

// An absent file counts as an empty list, and so does a damaged one once it has been moved aside.
// Nothing is returned, and `error` is set, when the file cannot be opened or a damaged one cannot
// be moved; the callers then stop before any write.
std::optional<nlohmann::ordered_json> TunnelWorker::readList(QString *error) const
{
    QFile file(m_profilesPath);
    if (!file.exists())
        return nlohmann::ordered_json::array();
    if (!file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("The VPN configurations cannot be read: %1").arg(file.errorString());
        return std::nullopt;
    }
    // The size is tested before reading so a huge file is not loaded, and the read goes one byte
    // past the cap in case the file grew in between. An oversized file comes out as empty bytes
    // here.
    const QByteArray bytes =
        file.size() > kMaxProfilesFile ? QByteArray() : file.read(kMaxProfilesFile + 1);
    file.close();
    QString damage;
    if (bytes.isEmpty() || bytes.size() > kMaxProfilesFile) {
        damage = QStringLiteral("it is empty or larger than %1 bytes").arg(kMaxProfilesFile);
    } else {
        const auto list =
            toolkit::parseBoundedJson(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (list && list.value->is_array() &&
            std::all_of(list.value->begin(), list.value->end(), isProfileEntry))
            return std::move(*list.value);
        if (!list && list.refusal == toolkit::JsonRefusal::TooDeep)
            damage = QStringLiteral("it is nested too deep");
        else if (list && list.value->is_array())
            damage = QStringLiteral("an entry of it is no VPN configuration");
        else
            damage = QStringLiteral("it is not a JSON list");
    }
    // Kept for a person to look at; the store goes on empty rather than failing for ever.
    const QString aside = moveAside(m_profilesPath);
    if (aside.isEmpty()) {
        *error = QStringLiteral("The VPN configurations file %1 is damaged").arg(m_profilesPath);
        return std::nullopt;
    }
    qCWarning(lcTunnel).noquote() << "the VPN configurations file" << m_profilesPath
                                  << "was moved to" << aside << "because" << damage;
    return nlohmann::ordered_json::array();
}

// Atomically, 0600 in a 0700 folder whatever the umask, and never through a symbolic link.
std::optional<QString> TunnelWorker::writeList(const nlohmann::ordered_json &list) const
{
    if (const QString why = preparePrivateFolder(m_profilesPath); !why.isEmpty())
        return QStringLiteral("The folder of the VPN configurations cannot be used: %1").arg(why);
    struct stat st {};
    // lstat() looks at a link itself rather than at its target. It fails when there is no file
    // yet, and the first save then goes on.
    if (::lstat(QFile::encodeName(m_profilesPath).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return QStringLiteral("The VPN configurations file %1 is not a plain file")
            .arg(m_profilesPath);
    const std::string text = list.dump(2) + '\n';
    if (const QString why = writePrivateFile(m_profilesPath, QByteArray::fromStdString(text));
        !why.isEmpty())
        return QStringLiteral("The VPN configuration cannot be saved: %1").arg(why);
    return std::nullopt;
}

void TunnelWorker::load(const TunnelPreferences::LoadHandler &handler)
{
    QString error;
    const auto list = readList(&error);
    if (!list) {
        handler({}, error);
        return;
    }
    // A fresh status for whoever looks at the loaded connections.
    ensureConnected();
    QList<TunnelManagerPtr> managers;
    for (const auto &entry : *list) {
        auto profile = profileFromJson(entry);
        // Skipped here but still in the file, and save() writes it back unchanged.
        if (!profile)
            continue;
        m_known.insert(profile->identifier, *profile);
        managers.append(managerFor(*profile));
    }
    handler(managers, std::nullopt);
}

// Reads the file anew so that the other entries are carried over, then replaces the entry with the
// same identifier in place or appends one. With a and b on file, saving b keeps the order a, b and
// saving c gives a, b, c.
void TunnelWorker::save(const TunnelProfile &profile, const TunnelPreferences::SaveHandler &handler)
{
    QString error;
    auto list = readList(&error);
    // A damaged file is left as it is rather than replaced by a list that lost its entries.
    if (!list) {
        handler(error);
        return;
    }
    bool replaced = false;
    for (auto &entry : *list) {
        const auto existing = profileFromJson(entry);
        if (existing && existing->identifier == profile.identifier) {
            entry = profileToJson(profile);
            replaced = true;
            break;
        }
    }
    if (!replaced)
        list->push_back(profileToJson(profile));

    if (auto failed = writeList(*list)) {
        handler(failed);
        return;
    }
    m_known.insert(profile.identifier, profile);
    handler(std::nullopt);
}

// Makes a link if there is none, in an order that matters: folder check, connect, check of the
// peer's user, and only then the first write. It ends by asking for the status and blocks the
// queue while waiting for it; a status that does not come in time is no failure as long as the
// link holds.
bool TunnelWorker::ensureConnected()
{
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
        return true;
    dropLink();
    // The start message carries the account's token: only a socket in a folder of this
    // user's own, served by this user, may receive it.
    const auto refuse = [this](const QString &why) {
        if (why != m_refusal)
            qCWarning(lcTunnel).noquote() << "the packet-tunnel extension is not used:" << why;
        m_refusal = why;
        setStatus(TunnelStatus::Disconnected, m_activeProfile);
        dropLink();
        return false;
    };
    if (auto unsafe = checkSocketFolder(m_socketPath, ::getuid(), SocketFolderRule::PrivateToOwner,
                                        kExtension))
        return refuse(*unsafe);
    m_socket = new QLocalSocket(this);
    // Connected before the wait loop below: waitForReadyRead() emits readyRead, which is how
    // readLines() gets to run while this function blocks the event loop.
    connect(m_socket, &QLocalSocket::readyRead, this, &TunnelWorker::readLines);
    m_socket->connectToServer(m_socketPath);
    if (!m_socket->waitForConnected(int(m_connectTimeout.count()))) {
        dropLink();
        setStatus(TunnelStatus::Disconnected, m_activeProfile);
        return false;
    }
    if (auto stranger = checkPeerUid(int(m_socket->socketDescriptor()), ::getuid(), kExtension))
        return refuse(*stranger);
    m_refusal.clear();
    connect(m_socket, &QLocalSocket::disconnected, this, [this]() {
        setStatus(TunnelStatus::Disconnected, m_activeProfile);
        dropLink();
    });
    m_statusKnown = false;
    write({{"type", "status"}});
    QElapsedTimer waited;
    waited.start();
    // readLines() or the disconnected handler can drop the link during the wait, hence the test of
    // m_socket on each pass. A line that is not a status keeps the loop going for the time that is
    // left.
    while (m_socket && !m_statusKnown && waited.elapsed() < m_connectTimeout.count())
        m_socket->waitForReadyRead(int(m_connectTimeout.count() - waited.elapsed()));
    return m_socket != nullptr;
}

void TunnelWorker::dropLink()
{
    m_pending.clear();
    // Half a line from this link must not be joined to the first line of the next.
    m_buffer.clear();
    if (!m_socket)
        return;
    // Taken out of the member first, so code reached from here sees no link. disconnect() keeps
    // abort() from calling back into the worker, and deleteLater() is needed because this may run
    // inside one of the socket's own signals.
    QLocalSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void TunnelWorker::write(const nlohmann::ordered_json &message)
{
    if (!m_socket)
        return;
    // dump() without an indent writes no line breaks and escapes those inside strings, so the
    // newline added here can only mean the end of the message.
    const std::string line = message.dump() + '\n';
    m_socket->write(line.data(), qint64(line.size()));
    m_socket->flush();
}

void TunnelWorker::readLines()
{
    if (!m_socket)
        return;
    m_buffer.append(m_socket->readAll());
    while (auto line = m_buffer.takeLine()) {
        handleLine(*line);
        // A reply handler runs on this thread and may call back into the worker, which can drop
        // the link and with it the buffer being read.
        if (!m_socket)
            return;
    }
    if (m_buffer.overflowed()) {
        qCWarning(lcTunnel) << "the packet-tunnel extension sent a line over" << kMaxTunnelLine
                            << "bytes; the connection is dropped";
        // The status first: whoever sees the link go must read it as down.
        setStatus(TunnelStatus::Disconnected, m_activeProfile);
        dropLink();
    }
}

void TunnelWorker::handleLine(const QByteArray &line)
{
    QString why;
    const auto message = decodeTunnelLine(line, &why);
    if (!message) {
        qCWarning(lcTunnel).noquote() << "dropped" << why << "from the packet-tunnel extension";
        return;
    }
    if (message->kind == TunnelMessage::Kind::Status) {
        m_statusKnown = true;
        setStatus(static_cast<TunnelStatus>(message->status), message->profile);
        return;
    }
    // Removed before the call, so the handler can send a new message. An unknown id yields an
    // empty function and is ignored.
    auto handler = m_pending.take(message->id);
    if (handler)
        handler(message->data);
}

void TunnelWorker::setStatus(TunnelStatus status, const QString &profile)
{
    if (!profile.isEmpty())
        m_activeProfile = profile;
    // Stored before anything is posted, so a listener that asks for the status gets the new one. A
    // repeat of the same status is not announced.
    const int previous = m_status.exchange(static_cast<int>(status));
    if (previous == static_cast<int>(status))
        return;
    // The one extension carries every profile's tunnel: a tunnel started from a profile
    // that is no longer on the list (an earlier run's, the file made anew) is announced on
    // the profiles that are, or whoever watches them would never see it go down.
    if (!m_known.contains(m_activeProfile) && !m_known.isEmpty()) {
        for (const TunnelProfile &profile : std::as_const(m_known))
            m_center->post(managerFor(profile));
        return;
    }
    // Also reached before any profile is known, as on the first load, which connects before it
    // fills m_known; the manager then carries little more than the identifier.
    TunnelProfile known = m_known.value(m_activeProfile);
    known.identifier = m_activeProfile;
    m_center->post(managerFor(known));
}

// Success means the request was handed to the socket, not that the tunnel is up; that shows in
// later status lines.
std::optional<QString> TunnelWorker::start(const QString &identifier,
                                           const QMap<QString, QString> &options)
{
    if (!ensureConnected())
        return m_refusal.isEmpty()
                   ? QStringLiteral("The packet-tunnel extension is not running")
                   : QStringLiteral("The packet-tunnel extension is not used: ") + m_refusal;
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        values[it.key().toStdString()] = it.value().toStdString();
    // Set before the write, so a status that names no profile is credited to this one.
    m_activeProfile = identifier;
    write({{"type", "start"}, {"profile", identifier.toStdString()}, {"options", values}});
    return std::nullopt;
}

bool TunnelWorker::stop()
{
    if (!ensureConnected())
        return false;
    write({{"type", "stop"}});
    return true;
}

bool TunnelWorker::send(const QByteArray &message, std::function<void(const QByteArray &)> handler)
{
    if (!ensureConnected())
        return false;
    const qint64 id = m_nextId++;
    m_pending.insert(id, std::move(handler));
    write({{"type", "message"}, {"id", id}, {"data", message.toStdString()}});
    return true;
}

} // namespace detail

FileTunnelPreferences::FileTunnelPreferences(QString profilesPath, QString extensionSocket,
                                             std::chrono::milliseconds connectTimeout,
                                             std::chrono::milliseconds queueWait)
    : m_center(std::make_unique<TunnelStatusCenter>())
    , m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("tunnel framework queue"));
    m_worker = new detail::TunnelWorker(std::move(profilesPath), std::move(extensionSocket),
                                        connectTimeout, queueWait, m_center.get());
    // Moved before the thread starts and deleted through finished: the socket is the worker's
    // child, so it is also destroyed on the thread that used it.
    m_worker->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

FileTunnelPreferences::~FileTunnelPreferences()
{
    // The thread must have ended before its QThread is deleted. By then the worker is gone too,
    // and m_center, a member, is destroyed only after this body.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void FileTunnelPreferences::loadAll(LoadHandler handler)
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, handler = std::move(handler)]() { worker->load(handler); },
        Qt::QueuedConnection);
}

// The profile is copied on the caller's thread, so later changes to the manager do not reach this
// save. The handler runs on the framework queue.
void FileTunnelPreferences::save(TunnelManagerPtr manager, SaveHandler handler)
{
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, profile = manager->profile(), handler = std::move(handler)]() {
            worker->save(profile, handler);
        },
        Qt::QueuedConnection);
}

TunnelManagerPtr FileTunnelPreferences::createManager()
{
    TunnelProfile profile;
    profile.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return m_worker->managerFor(profile);
}

TunnelStatusCenter *FileTunnelPreferences::statusCenter()
{
    return m_center.get();
}

std::shared_ptr<TunnelPreferences> systemTunnelPreferences()
{
    // Built on the first call, so the two settings are read then and later changes to them have no
    // effect.
    static const std::shared_ptr<TunnelPreferences> preferences = []() {
        const QString config =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        // No shared fallback such as /tmp: without a runtime folder of this user's own the
        // path stays empty and every connection attempt says why.
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        const Settings &settings = Settings::instance();
        return std::make_shared<FileTunnelPreferences>(
            settings.string("tunnel_profiles_file",
                            config + QStringLiteral("/Corvalen/tunnel-profiles.json")),
            settings.string("packet_tunnel_socket",
                            runtime.isEmpty()
                                ? QString()
                                : runtime + QStringLiteral("/corvalen-packet-tunnel.sock")));
    }();
    return preferences;
}

} // namespace corvalen::platform
