#pragma once

#include <QStringList>

// What the stand-in app library saw when its entry ran.
struct FakeAppRecord {
    bool entered = false;
    QStringList arguments;
    QStringList registeredPlugins; // in registration order
    QStringList boundChannels;     // of the channels asked about below
    // With the argument kFakeAppAttachRoot: the root the entry attached to the content on
    // the turn after it ran, and how often it was painted.
    bool rootAttached = false;
    int rootPaints = 0;
};

inline constexpr char kFakeAppAttachRoot[] = "--fake-app-attach-root";

// The channels the stand-in checks at its entry.
inline QStringList fakeAppWatchedChannels()
{
    return {QStringLiteral("com.corvalen.app/vpn"), QStringLiteral("com.corvalen.app/inAppUpdate"),
            QStringLiteral("corvalen/app_links"), QStringLiteral("corvalen/window_manager")};
}

inline constexpr char kFakeAppRecordSymbol[] = "host_fake_app_record";
using FakeAppRecordFunction = const FakeAppRecord *(*)();
