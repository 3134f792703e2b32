#pragma once

#include <chrono>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace corvalen::app {

// The address that launched the app; "/" (the home page) until the app-link service
// reports one. Main thread only.
QString &initialDeepLink();

// How long after the detour home a link to the page already shown opens it again.
inline constexpr std::chrono::milliseconds kDeepLinkReopenDelay{50};
// How long the push values of the launch link wait for the start-up to finish.
inline constexpr std::chrono::milliseconds kDeepLinkStartupWait{std::chrono::seconds(30)};

// One "push" value of a link, with the parameters given for it ("push=store&store-type=vip"
// gives "store" with {"type": "vip"}).
struct DeepLinkPush {
    QString name;
    QVariantMap params;

    friend bool operator==(const DeepLinkPush &, const DeepLinkPush &) = default;
};

// What a link asks for. A link whose "min_version"/"max_version" range leaves out the
// app's version is read as its "fallback" address ("/" when it gives none, or the link
// itself when the fallback does not parse).
struct DeepLinkRequest {
    // "/" and the link's path segments, without a first "open", "launch" or "launchapp".
    // For the app's own scheme the first segment is what a URL parser takes as the host:
    // "corvalen://open/store" and "corvalen:///open/store" both give "/store".
    QString path;
    QString query;    // "?" and the encoded query, or empty
    QString fragment; // "#" and the encoded fragment, or empty
    // The repeated "push" parameter, in order, empty values left out.
    QList<DeepLinkPush> pushes;
};
DeepLinkRequest parseDeepLink(const QString &link);

// Opens the place a link names on the root navigator: its path with its query and
// fragment; "/push" and, for the launch link (`initial`), "/init" open the home page. A
// later "/push" link does not navigate. The launch link carries the extra
// {"initialized": true}, which lets it past the start-up redirect. A link to the location
// already shown with a page below it goes home first and opens the target
// kDeepLinkReopenDelay later. Then each push value goes to goToRoute over that page; one
// that is no route opens outside the app only when it is an http or https address, and
// its placeholders are never filled (a link from outside must not carry the session
// token anywhere). The push values of the launch link wait until the start-up has
// finished (at most kDeepLinkStartupWait).
// With region masking on for the channel and nobody signed in, every link opens the
// channel's anonymous start page instead, and its push values are dropped.
// Does nothing without a navigator. Completes once the navigation is done (for a later
// link, its push values included). Main thread only.
QCoro::Task<void> handleDeepLink(QString location, bool initial = false);

} // namespace corvalen::app
