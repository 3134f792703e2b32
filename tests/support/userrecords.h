#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include "app/foundation/userrecord.h"

namespace corvalen::testing {

// A user record with the identity the account rules look at; `data` is the reply's data
// (an empty object: no "status", so not signed in).
inline app::UserRecord userRecord(const QString &uid, const QString &name, const QString &token,
                                  nlohmann::ordered_json data = nlohmann::ordered_json::object())
{
    app::UserRecord user;
    user.uid = uid;
    user.name = name;
    user.token = token;
    user.data = std::move(data);
    return user;
}

} // namespace corvalen::testing
