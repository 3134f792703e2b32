/*
 * Holds notifications until their wall-clock time, gives them to a presenter and reports taps back
 * to the app. A scheduling or cancelling call changes m_schedules and then re-arms one timer; its
 * timeout runs wake(), which takes the due entries out of the list, shows them and arms again. The
 * presenter reports a tap by id alone, so m_shownPayloads keeps each shown payload for the "onTap"
 * message. Code that changes m_schedules must call arm() afterwards, or the timer keeps an old
 * target.
 */
#include "platform/plugins/localnotificationsplugin.h"

#include <algorithm>

#include <QLoggingCategory>

#include "platform/plugins/dbusnotificationpresenter.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/codec/standardcodec.h"

namespace corvalen::platform {

namespace {
Q_LOGGING_CATEGORY(lcNotifications, "corvalen.host.notifications")

constexpr char kNotificationsTapMethod[] = "onTap";

// The type is checked first because toLongLong() would also convert a text such as "12" or a
// double. A missing key yields an invalid value and fails too; `out` is then left as it was.
bool notificationsIntegerArgument(const QVariantMap &arguments, const char *key, qint64 &out)
{
    const QVariant value = arguments.value(QLatin1String(key));
    if (value.typeId() != QMetaType::Int && value.typeId() != QMetaType::LongLong)
        return false;
    out = value.toLongLong();
    return true;
}

bool notificationsTextArgument(const QVariantMap &arguments, const char *key, QString &out)
{
    const QVariant value = arguments.value(QLatin1String(key));
    // A missing or null text counts as empty, which makes title, body and payload optional; only a
    // value of another type fails.
    if (!value.isValid() || value.isNull()) {
        out.clear();
        return true;
    }
    if (value.typeId() != QMetaType::QString)
        return false;
    out = value.toString();
    return true;
}
} // namespace

LocalNotificationsPlugin::LocalNotificationsPlugin(std::shared_ptr<NotificationPresenter> presenter,
                                                   std::shared_ptr<NotificationClock> clock)
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
    , m_presenter(std::move(presenter))
    , m_clock(std::move(clock))
    , m_timer(std::make_unique<QTimer>())
{
    // Single-shot, since arm() works out a new wait after each wake. Qt lets its default coarse
    // timer miss by 5%, three minutes on a full hour, hence the precise type.
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    // With the timer as context the connection ends with it, and the plugin owns the timer, so the
    // captured `this` stays valid.
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this]() { wake(); });
    m_presenter->onActivated = [this](qint64 id) { activated(id); };
}

LocalNotificationsPlugin::~LocalNotificationsPlugin()
{
    // The presenter is shared and may outlive the plugin; its callback captures `this` and has to
    // be cleared here.
    m_presenter->onActivated = {};
}

LocalNotificationsPlugin *LocalNotificationsPlugin::registerWith(toolkit::PluginRegistry &registry,
                                                                 const PluginHost &)
{
    return registerWith(registry, std::make_shared<DBusNotificationPresenter>(),
                        std::make_shared<SystemNotificationClock>());
}

LocalNotificationsPlugin *
LocalNotificationsPlugin::registerWith(toolkit::PluginRegistry &registry,
                                       std::shared_ptr<NotificationPresenter> presenter,
                                       std::shared_ptr<NotificationClock> clock)
{
    return install(registry, std::make_shared<LocalNotificationsPlugin>(std::move(presenter),
                                                                        std::move(clock)));
}

void LocalNotificationsPlugin::setFallback(
    std::function<void(const QString &, const QString &)> fallback)
{
    m_presenter->fallback = std::move(fallback);
}

void LocalNotificationsPlugin::handleMethodCall(const toolkit::MethodCall &call,
                                                toolkit::MethodResultPtr result)
{
    // Arguments that are not a map become an empty one, so the integer checks below answer
    // "argument_error".
    const QVariantMap arguments = call.arguments.toMap();
    if (call.method == QLatin1String("initialize")) {
        result->success(true);
    } else if (call.method == QLatin1String("zonedSchedule")) {
        Schedule entry;
        qint64 at = 0;
        if (!notificationsIntegerArgument(arguments, "id", entry.id) ||
            !notificationsIntegerArgument(arguments, "at", at) ||
            !notificationsTextArgument(arguments, "title", entry.title) ||
            !notificationsTextArgument(arguments, "body", entry.body) ||
            !notificationsTextArgument(arguments, "payload", entry.payload)) {
            result->error(QStringLiteral("argument_error"),
                          QStringLiteral("zonedSchedule takes an integer id and time and texts"));
            return;
        }
        entry.at = QDateTime::fromMSecsSinceEpoch(at, Qt::UTC);
        // A time already past is accepted too: arm() then waits 0 ms and the event loop shows the
        // notification after this call has answered.
        schedule(std::move(entry));
        result->success();
    } else if (call.method == QLatin1String("getNotificationAppLaunchDetails")) {
        // A notification's activation reaches only the running process that showed it
        // ("onTap"); on this desktop none starts the app.
        result->success(QVariantMap{{QStringLiteral("didNotificationLaunchApp"), false}});
    } else if (call.method == QLatin1String("cancel")) {
        qint64 id = 0;
        if (!notificationsIntegerArgument(arguments, "id", id)) {
            result->error(QStringLiteral("argument_error"),
                          QStringLiteral("cancel takes an integer id"));
            return;
        }
        cancel(id);
        result->success();
    } else {
        result->notImplemented();
    }
}

void LocalNotificationsPlugin::schedule(Schedule entry)
{
    // The id is copied before `entry` is moved from. Removing before appending keeps at most one
    // schedule per id.
    const qint64 id = entry.id;
    m_schedules.removeIf([id](const Schedule &s) { return s.id == id; });
    m_schedules.append(std::move(entry));
    arm();
}

void LocalNotificationsPlugin::cancel(qint64 id)
{
    // The id may be waiting, already shown or unknown, so all the steps run without asking which.
    m_schedules.removeIf([id](const Schedule &s) { return s.id == id; });
    m_shownPayloads.remove(id);
    m_presenter->close(id);
    arm();
}

void LocalNotificationsPlugin::wake()
{
    ++m_wakes;
    // Read once, so that all entries are judged against the same moment.
    const QDateTime now = m_clock->now();
    QList<Schedule> due;
    m_schedules.removeIf([&](const Schedule &s) {
        if (s.at > now)
            return false;
        due.append(s);
        return true;
    });
    // Taken off the list before they are shown: a later wake cannot show them again.
    for (const Schedule &s : due) {
        // The payload is stored before show(), so a tap finds it however soon it comes. It stays
        // until cancel() or until the same id is shown again.
        m_shownPayloads.insert(s.id, s.payload);
        m_presenter->show(s.id, s.title, s.body);
    }
    // Needed even when nothing was due: the timer is single-shot, and a wake at the cap must start
    // the next stretch.
    arm();
}

void LocalNotificationsPlugin::arm()
{
    if (m_schedules.isEmpty()) {
        m_timer->stop();
        return;
    }
    const auto earliest =
        std::min_element(m_schedules.cbegin(), m_schedules.cend(),
                         [](const Schedule &a, const Schedule &b) { return a.at < b.at; });
    // A target three hours ahead is 10800000 ms; with the one-hour cap the timer runs 3600000 ms,
    // wakes twice with nothing due and shows it on the third wake. A past target gives a negative
    // distance, raised to 0. Capping before the cast keeps the default wait within int.
    const qint64 ahead = std::max<qint64>(0, m_clock->now().msecsTo(earliest->at));
    m_timer->start(static_cast<int>(std::min<qint64>(ahead, m_cap.count())));
}

std::optional<std::chrono::milliseconds> LocalNotificationsPlugin::armedFor() const
{
    if (!m_timer->isActive())
        return std::nullopt;
    // This is the whole interval last set by arm(), not the time still left.
    return std::chrono::milliseconds(m_timer->interval());
}

void LocalNotificationsPlugin::activated(qint64 id)
{
    // Without a messenger there is no way to the app, and the tap is dropped.
    toolkit::BinaryMessenger *target = messenger();
    if (!target)
        return;
    const QVariantMap tap{{QStringLiteral("id"), id},
                          {QStringLiteral("payload"), m_shownPayloads.value(id)}};
    const QByteArray message =
        toolkit::StandardCodec::encodeMethodCall({QLatin1String(kNotificationsTapMethod), tap});
    // The reply handler captures nothing, so it may run after the plugin is gone. It catches the
    // codec's error itself, so a malformed reply ends as a log line.
    target->send(QLatin1String(kEventChannelName), message, [](const QByteArray &reply) {
        try {
            const auto response = toolkit::StandardCodec::decodeResponse(reply);
            if (!response.isSuccess())
                qCWarning(lcNotifications) << "the app did not take a notification tap";
        } catch (const toolkit::CodecError &error) {
            qCWarning(lcNotifications) << "malformed answer to a notification tap:" << error.what();
        }
    });
}

} // namespace corvalen::platform
