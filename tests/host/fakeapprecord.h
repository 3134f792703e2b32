#pragma once

#include <QStringList>

// What the stand-in app library saw when its entry ran.
struct FakeAppRecord {
    bool entered = false;
    QStringList arguments;
    QStringList registeredPlugins; // in registration order
    QStringList boundChannels;     // of the channels asked about below
};

// The channels the stand-in checks at its entry.
inline QStringList fakeAppWatchedChannels()
{
    return {QStringLiteral("com.corvalen.app/vpn"), QStringLiteral("com.corvalen.app/inAppUpdate"),
            QStringLiteral("corvalen/app_links"), QStringLiteral("corvalen/window_manager")};
}

inline constexpr char kFakeAppRecordSymbol[] = "host_fake_app_record";
using FakeAppRecordFunction = const FakeAppRecord *(*)();
