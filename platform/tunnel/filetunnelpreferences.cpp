#include "platform/tunnel/filetunnelpreferences.h"

#include <atomic>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocalSocket>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include "platform/settings/settings.h"
#include "platform/tunnel/tunnelstatuscenter.h"

namespace corvalen::platform {

namespace detail {

// Lives on the framework queue; owns the extension socket and reads and writes the file.
class TunnelWorker final : public QObject {
public:
    TunnelWorker(QString profilesPath, QString socketPath, std::chrono::milliseconds connectTimeout,
                 TunnelStatusCenter *center)
        : m_profilesPath(std::move(profilesPath))
        , m_socketPath(std::move(socketPath))
        , m_connectTimeout(connectTimeout)
        , m_center(center)
    {
    }
    Q_DISABLE_COPY_MOVE(TunnelWorker)

    // Runs `f` on the framework queue and returns its result; direct when already there.
    template<typename F>
    auto onQueue(F f) -> decltype(f())
    {
        if (QThread::currentThread() == thread())
            return f();
        decltype(f()) out{};
        QMetaObject::invokeMethod(this, [&]() { out = f(); }, Qt::BlockingQueuedConnection);
        return out;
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
    bool ensureConnected();
    void write(const nlohmann::ordered_json &message);
    void readLines();
    void handleLine(const QByteArray &line);
    void setStatus(TunnelStatus status, const QString &profile);
    void dropLink();

    const QString m_profilesPath;
    const QString m_socketPath;
    const std::chrono::milliseconds m_connectTimeout;
    TunnelStatusCenter *const m_center;

    QLocalSocket *m_socket = nullptr;
    QByteArray m_buffer;
    bool m_statusKnown = false;
    std::atomic_int m_status{static_cast<int>(TunnelStatus::Disconnected)};
    QString m_activeProfile;
    QHash<QString, TunnelProfile> m_known;
    qint64 m_nextId = 1;
    QHash<qint64, std::function<void(const QByteArray &)>> m_pending;
};

namespace {

class ExtensionConnection final : public TunnelConnection {
public:
    ExtensionConnection(TunnelWorker *worker, QString identifier)
        : m_worker(worker)
        , m_identifier(std::move(identifier))
    {
    }

    TunnelStatus status() const override { return m_worker->status(); }

    std::optional<QString> startTunnel(const QMap<QString, QString> &options) override
    {
        return m_worker->onQueue([&]() { return m_worker->start(m_identifier, options); });
    }

    void stopTunnel() override
    {
        m_worker->onQueue([&]() { return m_worker->stop(); });
    }

    bool sendProviderMessage(const QByteArray &message,
                             std::function<void(const QByteArray &)> handler) override
    {
        return m_worker->onQueue([&]() { return m_worker->send(message, std::move(handler)); });
    }

private:
    TunnelWorker *m_worker;
    QString m_identifier;
};

QString fromStd(const nlohmann::ordered_json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

} // namespace

std::shared_ptr<TunnelConnection> TunnelWorker::connectionFor(const QString &identifier)
{
    return std::make_shared<ExtensionConnection>(this, identifier);
}

std::optional<nlohmann::ordered_json> TunnelWorker::readList(QString *error) const
{
    QFile file(m_profilesPath);
    if (!file.exists())
        return nlohmann::ordered_json::array();
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The VPN configurations cannot be read: %1").arg(file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    auto list = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(),
                                              nullptr, false);
    if (list.is_discarded() || !list.is_array()) {
        *error = QStringLiteral("The VPN configurations file %1 is damaged").arg(m_profilesPath);
        return std::nullopt;
    }
    return list;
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
        if (!profile)
            continue;
        m_known.insert(profile->identifier, *profile);
        managers.append(managerFor(*profile));
    }
    handler(managers, std::nullopt);
}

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

    const QFileInfo info(m_profilesPath);
    if (!QDir().mkpath(info.absolutePath())) {
        handler(QStringLiteral("The folder of the VPN configurations cannot be created"));
        return;
    }
    QSaveFile file(m_profilesPath);
    const std::string text = list->dump(2) + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size())
        || !file.commit()) {
        handler(QStringLiteral("The VPN configuration cannot be saved: %1").arg(file.errorString()));
        return;
    }
    m_known.insert(profile.identifier, profile);
    handler(std::nullopt);
}

bool TunnelWorker::ensureConnected()
{
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
        return true;
    dropLink();
    m_socket = new QLocalSocket(this);
    connect(m_socket, &QLocalSocket::readyRead, this, &TunnelWorker::readLines);
    m_socket->connectToServer(m_socketPath);
    if (!m_socket->waitForConnected(int(m_connectTimeout.count()))) {
        dropLink();
        setStatus(TunnelStatus::Disconnected, m_activeProfile);
        return false;
    }
    connect(m_socket, &QLocalSocket::disconnected, this, [this]() {
        dropLink();
        setStatus(TunnelStatus::Disconnected, m_activeProfile);
    });
    m_statusKnown = false;
    write({{"type", "status"}});
    QElapsedTimer waited;
    waited.start();
    while (m_socket && !m_statusKnown && waited.elapsed() < m_connectTimeout.count())
        m_socket->waitForReadyRead(int(m_connectTimeout.count() - waited.elapsed()));
    return m_socket != nullptr;
}

void TunnelWorker::dropLink()
{
    m_pending.clear();
    m_buffer.clear();
    if (!m_socket)
        return;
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
    const std::string line = message.dump() + '\n';
    m_socket->write(line.data(), qint64(line.size()));
    m_socket->flush();
}

void TunnelWorker::readLines()
{
    if (!m_socket)
        return;
    m_buffer += m_socket->readAll();
    qsizetype end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        handleLine(line);
        if (!m_socket)
            return;
    }
}

void TunnelWorker::handleLine(const QByteArray &line)
{
    const auto message = nlohmann::ordered_json::parse(line.constData(), line.constData() + line.size(),
                                                       nullptr, false);
    if (!message.is_object())
        return;
    const QString type = fromStd(message.value("type", nlohmann::ordered_json()));
    if (type == QLatin1String("status")) {
        const auto status = message.value("status", nlohmann::ordered_json());
        if (!status.is_number_integer())
            return;
        m_statusKnown = true;
        setStatus(static_cast<TunnelStatus>(status.get<int>()),
                  fromStd(message.value("profile", nlohmann::ordered_json())));
    } else if (type == QLatin1String("response")) {
        const auto id = message.value("id", nlohmann::ordered_json());
        if (!id.is_number_integer())
            return;
        auto handler = m_pending.take(id.get<qint64>());
        if (handler)
            handler(fromStd(message.value("data", nlohmann::ordered_json())).toUtf8());
    }
}

void TunnelWorker::setStatus(TunnelStatus status, const QString &profile)
{
    if (!profile.isEmpty())
        m_activeProfile = profile;
    const int previous = m_status.exchange(static_cast<int>(status));
    if (previous == static_cast<int>(status))
        return;
    TunnelProfile known = m_known.value(m_activeProfile);
    known.identifier = m_activeProfile;
    m_center->post(managerFor(known));
}

std::optional<QString> TunnelWorker::start(const QString &identifier,
                                           const QMap<QString, QString> &options)
{
    if (!ensureConnected())
        return QStringLiteral("The packet-tunnel extension is not running");
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        values[it.key().toStdString()] = it.value().toStdString();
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
                                             std::chrono::milliseconds connectTimeout)
    : m_center(std::make_unique<TunnelStatusCenter>())
    , m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("tunnel framework queue"));
    m_worker = new detail::TunnelWorker(std::move(profilesPath), std::move(extensionSocket),
                                        connectTimeout, m_center.get());
    m_worker->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

FileTunnelPreferences::~FileTunnelPreferences()
{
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
    static const std::shared_ptr<TunnelPreferences> preferences = []() {
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (runtime.isEmpty())
            runtime = QDir::tempPath();
        const Settings &settings = Settings::instance();
        return std::make_shared<FileTunnelPreferences>(
            settings.string("tunnel_profiles_file",
                            config + QStringLiteral("/Corvalen/tunnel-profiles.json")),
            settings.string("packet_tunnel_socket",
                            runtime + QStringLiteral("/corvalen-packet-tunnel.sock")));
    }();
    return preferences;
}

} // namespace corvalen::platform
