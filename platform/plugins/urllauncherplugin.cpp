/*
 * Opens addresses for the app in the desktop's programs, after deciding which may leave the app.
 * handleMethodCall parses the text strictly, then asks isLaunchableUrl, or the wider
 * isOutsideAddress when a launch sets "anyScheme". What passes goes through launchableForm, which
 * trims mail links, and on to the source that opens it. The local schemes are refused on both
 * paths.
 */
#include "platform/plugins/urllauncherplugin.h"

#include <QDesktopServices>
#include <QStringList>
#include <QUrlQuery>

#include "platform/appframework/launchrequest.h"
#include "platform/settings/settings.h"

namespace corvalen::platform {

// Tells by exclusion: an absolute address passes unless its scheme is listed below, so an unknown
// scheme counts as outside. A relative address has no scheme to judge and is refused.
bool isOutsideAddress(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    // What these open runs with the user's rights, reads the machine's files (or a share's,
    // with the user's credentials) or goes back into the app itself.
    static const QStringList kLocalSchemes{
        QStringLiteral("file"),       QStringLiteral("data"),       QStringLiteral("javascript"),
        QStringLiteral("vbscript"),   QStringLiteral("about"),      QStringLiteral("blob"),
        QStringLiteral("filesystem"), QStringLiteral("jar"),        QStringLiteral("view-source"),
        QStringLiteral("resource"),   QStringLiteral("smb"),        QStringLiteral("nfs"),
        QStringLiteral("afp"),        QStringLiteral("cifs"),       QStringLiteral("ghelp"),
        QStringLiteral("help"),       QStringLiteral("man"),        QStringLiteral("info"),
        QStringLiteral("trash"),      QStringLiteral("recent"),     QStringLiteral("computer"),
        QStringLiteral("admin"),      QLatin1String(kAppLinkScheme)};
    if (kLocalSchemes.contains(scheme))
        return false;
    // A web address must name a host; "http:/page" has a path but no host and is refused.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return true;
}

// The narrower test, by inclusion: web and mail addresses pass, others only if the setting
// "launchable_schemes" names their scheme.
bool isLaunchableUrl(const QUrl &url)
{
    // A setting that lists one of the local schemes is a mistake, not a wish.
    if (!isOutsideAddress(url))
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("mailto"))
        return true;
    // Read at each check. Entries are compared trimmed and in lower case, so " Tel " admits "tel:"
    // addresses; without the setting the list is empty.
    const QStringList extra = Settings::instance().stringList("launchable_schemes", {});
    for (const QString &listed : extra)
        if (listed.trimmed().toLower() == scheme)
            return true;
    return false;
}

// Returns the address to hand over. Addresses other than mail links, and mail links without a
// query, come back unchanged; "mailto:x?subject=Hi&attach=y" becomes "mailto:x?subject=Hi".
QUrl launchableForm(const QUrl &url)
{
    if (url.scheme().toLower() != QLatin1String("mailto") || !url.hasQuery())
        return url;
    // A mail link may only fill in a new message: "attach" and its kin would have the mail
    // program pick up files of the user's. Only the fields of a message stay.
    static const QStringList kMessageFields{QStringLiteral("to"), QStringLiteral("cc"),
                                            QStringLiteral("bcc"), QStringLiteral("subject"),
                                            QStringLiteral("body")};
    QUrlQuery query(url);
    QUrlQuery kept;
    // Names are decoded for the comparison alone, so "%73ubject" counts as "subject". The pairs
    // are copied in encoded form: a "%26" inside a body stays as it is and does not turn into a
    // "&" that would start a new field.
    for (const auto &[name, value] : query.queryItems(QUrl::FullyEncoded)) {
        if (kMessageFields.contains(QUrl::fromPercentEncoding(name.toUtf8()).trimmed().toLower()))
            kept.addQueryItem(name, value);
    }
    // A null query removes the "?" as well, where an empty one would leave it at the end.
    QUrl out = url;
    if (kept.isEmpty())
        out.setQuery(QString());
    else
        out.setQuery(kept.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return out;
}

// Opens the address as given; the checks and the trimming are done by handleMethodCall before this
// is called.
bool DesktopUrlLauncherSource::launch(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

UrlLauncherPlugin::UrlLauncherPlugin(std::shared_ptr<UrlLauncherSource> source)
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
    , m_source(std::move(source))
{}

UrlLauncherPlugin *UrlLauncherPlugin::registerWith(toolkit::PluginRegistry &registry,
                                                   const PluginHost &)
{
    return registerWith(registry, std::make_shared<DesktopUrlLauncherSource>());
}

UrlLauncherPlugin *UrlLauncherPlugin::registerWith(toolkit::PluginRegistry &registry,
                                                   std::shared_ptr<UrlLauncherSource> source)
{
    return install(registry, std::make_shared<UrlLauncherPlugin>(std::move(source)));
}

void UrlLauncherPlugin::handleMethodCall(const toolkit::MethodCall &call,
                                         toolkit::MethodResultPtr result)
{
    const bool canLaunch = call.method == QLatin1String("canLaunch");
    if (!canLaunch && call.method != QLatin1String("launch")) {
        result->notImplemented();
        return;
    }
    const QVariantMap arguments = call.arguments.toMap();
    const QVariant text = arguments.value(QStringLiteral("url"));
    if (text.typeId() != QMetaType::QString || text.toString().isEmpty()) {
        result->error(QStringLiteral("argument_error"), QStringLiteral("\"url\" must be a text"));
        return;
    }
    // Strict parsing refuses malformed text instead of repairing it, so what is checked is what
    // the app wrote.
    const QUrl url(text.toString(), QUrl::StrictMode);
    if (!url.isValid()) {
        result->error(QStringLiteral("argument_error"), QStringLiteral("\"url\" is no address"));
        return;
    }
    // "anyScheme" counts for "launch" alone. For a "tel:" address the setting does not list,
    // "canLaunch" answers false even with the flag, while "launch" with it goes ahead.
    const bool anyScheme = !canLaunch && arguments.value(QStringLiteral("anyScheme")).toBool();
    const bool launchable = anyScheme ? isOutsideAddress(url) : isLaunchableUrl(url);
    // A refused address is an ordinary answer of false, not an error; errors are kept for
    // arguments that are no address at all.
    if (canLaunch || !launchable) {
        result->success(launchable);
        return;
    }
    result->success(m_source->launch(launchableForm(url)));
}

} // namespace corvalen::platform
