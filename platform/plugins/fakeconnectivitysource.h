#pragma once

#include <QStringList>

#include "platform/plugins/connectivityplugin.h"

namespace corvalen::platform {

// A connectivity source for tests: answers what the test set (by default "wifi") and
// counts the checks.
class FakeConnectivitySource final : public ConnectivitySource {
public:
    QStringList connectionTypes() override
    {
        ++checks;
        return types;
    }

    QStringList types{QStringLiteral("wifi")};
    int checks = 0;
};

} // namespace corvalen::platform
