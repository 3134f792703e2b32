/*
 * Supplies the starting lists of API hosts, hosts per channel and pointer pages. Each comes from
 * the settings, with the lists compiled in here as the fallback.
 */
#include "app/service/discovery/builtinhosts.h"

#include "platform/settings/settings.h"

namespace corvalen::app {

namespace {

const QStringList &defaultHosts()
{
    // Built once on first use and returned by reference, so later calls do not build the list
    // again.
    static const QStringList hosts{
        QStringLiteral("https://api.corvalen.com"),
        QStringLiteral("https://api.corvalen.net"),
        QStringLiteral("https://api.corvalen.org"),
        QStringLiteral("https://api.corvalenapp.com"),
        QStringLiteral("https://api.corvalenvpn.com"),
        QStringLiteral("https://api.getcorvalen.com"),
        QStringLiteral("https://edge.corvalen.com:8443"),
        QStringLiteral("https://edge.corvalen.net:8443"),
        QStringLiteral("https://edge.corvalen.org:8443"),
        QStringLiteral("tcp://link.corvalen.com:637"),
    };
    return hosts;
}

const QStringList &defaultNeedles()
{
    static const QStringList pages{
        QStringLiteral("https://corvalen.github.io/notes/index.html"),
        QStringLiteral("https://gitlab.com/corvalen/notes/-/raw/main/README.md"),
        QStringLiteral("https://bitbucket.org/corvalen/notes/raw/main/README.md"),
        QStringLiteral("https://corvalen.blogspot.com/p/notes.html"),
        QStringLiteral("https://corvalen.wordpress.com/notes/"),
    };
    return pages;
}

QHash<QString, QStringList> defaultChannelHosts()
{
    return {
        {QStringLiteral("seo"),
         {QStringLiteral("https://seo.corvalen.com"), QStringLiteral("https://seo.corvalen.net"),
          QStringLiteral("https://seo.corvalen.org")}}};
}

} // namespace

QStringList builtInHosts()
{
    return platform::Settings::instance().stringList("api_hosts", defaultHosts());
}

// A stored object replaces the compiled-in map as a whole, with no merging: an empty object gives
// an empty result, not the default. The default is used only when the setting is absent or not an
// object.
QHash<QString, QStringList> channelDefaultHosts()
{
    const auto value = platform::Settings::instance().value("channel_default_hosts");
    if (!value || !value->is_object())
        return defaultChannelHosts();
    QHash<QString, QStringList> out;
    for (auto it = value->begin(); it != value->end(); ++it) {
        if (!it.value().is_array())
            continue;
        QStringList hosts;
        for (const auto &h : it.value())
            if (h.is_string())
                hosts.append(QString::fromStdString(h.get<std::string>()));
        out.insert(QString::fromStdString(it.key()), hosts);
    }
    return out;
}

QStringList builtInNeedles()
{
    return platform::Settings::instance().stringList("pointer_pages", defaultNeedles());
}

} // namespace corvalen::app
