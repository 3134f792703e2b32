#pragma once

#include <optional>

#include <QDateTime>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include "app/foundation/records.h"

namespace corvalen::app {

// The current account or guest as the service returned it. Readers never fail (see
// records.h); `data` is the reply's own "data" object, whose "status" and "reason" decide
// whether the sign-in is valid.
struct UserRecord {
    nlohmann::ordered_json data = {{"status", "fail"}, {"reason", "no data"}, {"timestamp", 0}};
    QString token;
    nlohmann::ordered_json tokens = nlohmann::ordered_json::array(); // DeviceToken maps
    std::optional<QString> app;
    std::optional<QString> uid;
    std::optional<QString> oid;
    std::optional<QString> name;
    std::optional<QString> email;
    std::optional<QString> phone;
    QString type = QStringLiteral("free");
    QSet<QString> roles; // lower-case
    qint64 point = 0;
    std::optional<QDateTime> endTime; // local
    std::optional<QDateTime> init;    // local
    std::optional<double> flow = 0.0; // none: unlimited data
    std::optional<int> deviceCount;
    std::optional<AccessRecord> planAccess; // never read or stored; set by the user model
    std::optional<int> checkedInCount;
    std::optional<int> checkInLimit;

    bool operator==(const UserRecord &) const = default;
};

// From the "data" object of a user reply, of a guest reply, and from the stored form. A value
// that is not an object gives the defaults, whose "status" is "fail".
UserRecord userFromJson(const nlohmann::ordered_json &data);
UserRecord guestUserFromJson(const nlohmann::ordered_json &data);
UserRecord userFromStoredJson(const nlohmann::ordered_json &stored);
// The stored form (without planAccess).
nlohmann::ordered_json userToJson(const UserRecord &user);
// "User { data: <the data map's text form>}".
QString userRecordText(const UserRecord &user);

// A "reason" of the data that still counts as signed in: the plan's time or data is used up
// ("not time", "not flow").
bool isPlanUsedUpReason(const QString &reason);
// A uid that is neither empty nor "0", a name and a token, and data whose "status" is
// "ok" or whose "reason" is exactly "not time" or "not flow"; false without a user.
bool isSignedIn(const std::optional<UserRecord> &user);

} // namespace corvalen::app
