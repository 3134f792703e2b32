#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace corvalen::app {

// Links from the service (menus, notices, notifications, update texts) opened outside the
// app through the host's URL launcher ("corvalen/url_launcher"); openLink
// (app/ui/linkopening.h) takes what cannot be as an in-app route name. Unless `filled`
// is set, the link's placeholders are filled first. Every operation answers false instead
// of failing. Main thread only.

// How long the host's launcher may take to answer one call.
inline constexpr std::chrono::milliseconds kUrlLauncherTimeout{5000};
void setUrlLauncherTimeoutForTesting(std::chrono::milliseconds limit);

// The can-launch rule (the scheme table and the setting "launchable_schemes"); no process.
bool isLaunchableUrl(const QUrl &url);
// The wider rule for an address whose opening outside is the job (a pay link): any scheme
// but those that run or read the machine's own things; no process.
bool isOutsideAddress(const QUrl &url);

// Which addresses a launch hands to the desktop: those of the can-launch rule, or every
// outside address.
enum class LaunchScope { Launchable, AnyOutsideScheme };

// Whether the link is an address the host would open outside the app.
QCoro::Task<bool> canOpenLink(QString link, bool filled = false);

// Opens the link outside the app and logs `type` ("launch_url" when none; an empty type
// logs nothing) with {"url": scheme://host[:port]/path} under `eventParams`, which win. The
// ports 443, 80 and 0 are left out; query and fragment are never logged. Answers whether
// the launch succeeded; an address outside `scope` is neither launched nor logged.
QCoro::Task<bool> launchUrlWithEvent(QString link, bool filled = false,
                                     QVariantMap eventParams = {},
                                     std::optional<QString> type = std::nullopt,
                                     LaunchScope scope = LaunchScope::Launchable);

// The "url" parameter launchUrlWithEvent logs for `url`.
QString loggedLaunchUrl(const QUrl &url);

// The addresses whose launch the desktop refused during this run (no application opens
// them, no browser at all): launchUrlWithEvent says so in a snack bar, and pages that hand
// such an address to the user ask here or listen. Main thread only.
class LaunchFailures final : public QObject {
    Q_OBJECT
public:
    static LaunchFailures &instance();
    bool hasFailed(const QString &address) const { return m_failed.contains(address); }
    void noteFailed(const QString &address);
    void clearForTesting() { m_failed.clear(); }

Q_SIGNALS:
    void failed(const QString &address);

private:
    LaunchFailures() = default;
    QSet<QString> m_failed;
};

} // namespace corvalen::app
