/*
 * Moves an installation to another channel and source when the remote configuration asks for it.
 * The checks that need no screen come first: a usable object, a known install time and a
 * sufficient age. Only then does the coroutine wait for a window context, which even a silent
 * change needs, and either apply the values directly or ask through the dialog. The "force" switch
 * reaches both the dialog and the options it is shown with.
 */
#include "app/shell/channelreset.h"

#include <QDateTime>
#include <QPointer>

#include "app/foundation/applog.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/launchparameters.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/servertime.h"
#include "app/ui/alertdialogbox.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/json/membertext.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

constexpr char32_t kResetDialogIcon = 0xF020B;
constexpr int kResetDialogIconSize = 40;
// Used when "days" is absent or not a number.
constexpr int kDefaultResetDays = 7;

// A dialog whose "force" keeps it open until its button is pressed.
class ResetChannelSourceDialog final : public AlertDialogBox {
public:
    ResetChannelSourceDialog(AlertDialogOptions options, bool force)
        : AlertDialogBox(std::move(options))
        , m_force(force)
    {
        setObjectName(QStringLiteral("reset_channel_source_dialog"));
    }
    bool allowPop() override { return !m_force; }

private:
    bool m_force;
};

} // namespace

// Returns a reference so that the waits can be changed in place for later resets.
ResetTimings &resetTimings()
{
    static ResetTimings timings;
    return timings;
}

AlertDialogBox *resetChannelSourceDialog(bool force)
{
    AlertDialogOptions o;
    // The dialog is drawn on white whatever the brand: its text colour, not the page's.
    const QColor iconColor(Qt::black);
    o.header = new toolkit::IconView(kResetDialogIcon, kResetDialogIconSize, iconColor);
    o.title = translate(QStringLiteral("reset_channel_source_title"));
    o.message = translate(QStringLiteral("reset_channel_source_msg"));
    o.textAlign = Qt::AlignLeft;
    o.buttonText = translate(QStringLiteral("update_button"));
    return new ResetChannelSourceDialog(std::move(o), force);
}

QCoro::Task<void> resetChannelAndSource()
{
    const QString raw = remoteConfig().value(QStringLiteral("app_reset_channel_and_source"));
    // Kept in a named variable because the parser gets only a view of these bytes. An unset value
    // becomes "{}", which the empty-object check below then ends.
    const QByteArray utf8 = (raw.isNull() ? QStringLiteral("{}") : raw).toUtf8();
    const auto parsed =
        toolkit::parseBoundedJson(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!parsed || !parsed.value->is_object() || parsed.value->empty())
        co_return;
    const nlohmann::ordered_json &reset = *parsed.value;

    auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
    const std::optional<QString> installText =
        store ? store->getString(QStringLiteral("appInstallTime")) : std::nullopt;
    const std::optional<QDateTime> installed =
        installText ? tryParseDate(*installText) : std::nullopt;
    if (!installed) {
        debugLog(QStringLiteral("channel reset: the install time is unknown"));
        co_return;
    }
    // Whole days only: an age of 6 days and 23 hours gives 6, which is still below the default of
    // 7.
    const qint64 ageDays = installed->secsTo(QDateTime::currentDateTimeUtc()) / 86400;

    qint64 days = kDefaultResetDays;
    if (const auto it = reset.find("days"); it != reset.end() && it->is_number())
        days = it->get<qint64>();
    const bool force = reset.contains("force") && isSwitchOn(reset["force"]);
    const bool silent = reset.contains("silent") && isSwitchOn(reset["silent"]);
    const QString channel = toolkit::memberText(reset, "channel");
    const QString source = toolkit::memberText(reset, "source");
    // An absent source counts as unchanged, so such a reset goes through without asking.
    const bool sourceChanged = !source.isEmpty() && source != appSource();
    if (ageDays < days)
        co_return;

    // A copy, so changing the shared timings during the wait does not affect this run.
    const ResetTimings timings = resetTimings();
    // With the defaults this is at most 60 waits of 500 ms, 30 seconds in all; a context that is
    // already there costs no wait.
    for (int polls = 0; !navigatorKey().currentContext() && polls < timings.contextPolls; ++polls)
        co_await toolkit::sleepFor(timings.contextPoll);
    // Read again because the loop may have ended by running out of polls.
    QPointer<QWidget> context = navigatorKey().currentContext();
    if (!context)
        co_return;

    if (!sourceChanged || silent) {
        // The new source is passed on only when it differs, which here means a silent change;
        // otherwise the text is empty.
        QString kept = sourceChanged ? source : QString();
        co_await setChannelAndSource(channel, kept);
        co_return;
    }
    toolkit::DialogOptions d;
    // Works together with allowPop: a forced dialog must refuse both a click outside it and a pop,
    // or the user could get past it.
    d.barrierDismissible = !force;
    AlertDialogBox *dialog = resetChannelSourceDialog(force);
    const QVariant result = co_await toolkit::showDialog(context, dialog, d);
    // A dialog closed without a result gives an invalid QVariant, which reads as false, so nothing
    // changes. The refusal is not recorded here, so a later call can ask again.
    if (result.toBool())
        co_await setChannelAndSource(channel, source);
}

} // namespace corvalen::app
