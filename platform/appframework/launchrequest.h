#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace corvalen::platform {

// The URL scheme the desktop file registers for the app.
inline constexpr char kAppLinkScheme[] = "corvalen";
// Longest link accepted from outside the process, in characters.
inline constexpr qsizetype kMaxAppLinkLength = 4096;

// Whether `text` is an app link: an absolute, valid corvalen:// address no longer than
// kMaxAppLinkLength, without control characters. Pure and thread-safe.
bool isAppLink(const QString &text);

// What a launch asks of the running instance: bring the windows back, or open a link.
struct LaunchRequest {
    enum class Kind { Reopen, OpenLink };

    Kind kind = Kind::Reopen;
    QString link; // OpenLink only

    static LaunchRequest reopen() { return {}; }
    static LaunchRequest openLink(QString link) { return {Kind::OpenLink, std::move(link)}; }

    // From the command line without the program name: the first argument that is an app
    // link opens it; anything else (options, no arguments) is a reopen.
    static LaunchRequest fromArguments(const QStringList &arguments);

    // One line on the wire: "reopen\n" or "link <address>\n".
    QByteArray encode() const;
    // Refuses (nullopt) a line that is not exactly one of the two forms, or whose link is
    // not an app link. The trailing line feed is optional.
    static std::optional<LaunchRequest> decode(const QByteArray &line);

    friend bool operator==(const LaunchRequest &, const LaunchRequest &) = default;
};

} // namespace corvalen::platform
