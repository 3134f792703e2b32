/*
 * Builds user records from a user reply, a guest reply or the stored JSON, writes the stored form,
 * and decides whether a record counts as signed in. Each reader fills the record field by field
 * inside a try block. A StopReading ends the block and is swallowed, so fields read before it keep
 * their values and later ones keep their defaults. The order of the reads therefore decides what
 * survives malformed input, and moving a line changes the result.
 */
#include "app/foundation/userrecord.h"

#include <algorithm>
#include <limits>

#include <QStringList>

#include "app/foundation/records_p.h"
#include "app/foundation/servertime.h"

namespace corvalen::app {

using namespace detail;

namespace {

// A device list: absent gives an empty list; anything but a list of objects ends the block.
Json deviceList(const Json *value)
{
    if (!value)
        return Json::array();
    if (!value->is_array())
        throw StopReading{};
    for (const Json &device : *value) {
        if (!device.is_object())
            throw StopReading{};
    }
    return *value;
}

std::optional<QDateTime> storedTime(const Json *value)
{
    if (!value)
        return std::nullopt;
    // A stored text without a zone is taken as local time, unlike the server's times. One with "Z"
    // comes back in UTC and is converted, because records hold local times.
    const auto time = tryParseDate(textOf(*value));
    if (!time)
        return std::nullopt;
    return time->toLocalTime();
}

std::optional<int> storedCount(const Json *value)
{
    const auto count = wholeIntegerOf(value);
    using Limits = std::numeric_limits<int>;
    // Checked before narrowing: 3000000000 exceeds the int range and gives no count rather than a
    // wrong one.
    if (!count || *count < Limits::min() || *count > Limits::max())
        return std::nullopt;
    return int(*count);
}

Json countJson(const std::optional<int> &count)
{
    return count ? Json(*count) : Json(nullptr);
}

} // namespace

UserRecord userFromJson(const Json &data)
{
    UserRecord user;
    // A reply without a data object has nothing to decide validity on: the defaults say
    // "fail".
    if (!data.is_object())
        return user;
    // Copied before the try block, so "status" and "reason" are there for isSignedIn even when
    // reading stops at the first field.
    user.data = data;
    try {
        user.token = textOr(member(member(&data, "token"), "token"), {});
        const Json *account = member(&data, "user");
        user.app = optionalText(member(account, "app"));
        user.uid = optionalText(member(account, "uid"));
        user.oid = optionalText(member(account, "oid"));
        user.name = optionalText(member(account, "name"));
        user.email = optionalText(member(account, "email"));
        user.phone = optionalText(member(account, "phone"));
        user.type = textOr(member(member(account, "access"), "type"), QStringLiteral("free"));
        user.roles = rolesFromText(textOr(member(account, "roles"), {}));
        const Json *score = member(account, "score");
        const auto real = score ? realFromText(textOf(*score)) : std::nullopt;
        // The reply's score is in tenths of a point: "125" gives 12.5 before truncation. A missing
        // or unreadable score gives 0.
        user.point = truncatedInteger(real.value_or(0.0) / 10);
        user.endTime = serverTimeOf(member(account, "endtime"));
        // Only the text "true" makes the data unlimited. A missing or unreadable "allflow" means
        // 0.0, not unlimited.
        if (textOr(member(account, "flow_infinite"), {}) == u"true")
            user.flow = std::nullopt;
        else
            user.flow = finiteRealOf(member(account, "allflow")).value_or(0.0);
        user.init = serverTimeOf(member(account, "initime"));
        // Read last, so a malformed device list costs nothing but the list and the count.
        user.tokens = deviceList(member(&data, "tokens"));
        // An empty list leaves the count unset instead of making it 0.
        if (!user.tokens.empty())
            user.deviceCount = int(user.tokens.size());
    } catch (const StopReading &) {
    }
    return user;
}

UserRecord guestUserFromJson(const Json &data)
{
    UserRecord user;
    if (!data.is_object())
        return user;
    user.data = data;
    try {
        // A guest's fields are split between two objects: identity and roles come from "token",
        // while plan type, end and data allowance come from "access". No name is set, so
        // isSignedIn is false for the record as returned here.
        const Json *guest = member(&data, "guest");
        const Json *token = member(guest, "token");
        user.token = textOr(member(token, "token"), {});
        user.app = optionalText(member(token, "app"));
        user.uid = optionalText(member(token, "uid"));
        const Json *access = member(guest, "access");
        user.oid = optionalText(member(access, "oid"));
        user.type = textOr(member(access, "type"), QStringLiteral("free"));
        user.endTime = serverTimeOf(member(access, "end"));
        user.flow = finiteRealOf(member(access, "flow")).value_or(0.0);
        user.init = serverTimeOf(member(token, "created"));
        user.roles = rolesFromText(textOr(member(token, "roles"), {}));
    } catch (const StopReading &) {
    }
    return user;
}

UserRecord userFromStoredJson(const Json &stored)
{
    UserRecord user;
    if (!stored.is_object())
        return user;
    try {
        const Json *data = member(&stored, "data");
        // Thrown before the assignment, so the default data with "status" "fail" stays in place. A
        // missing "data" gives an empty object instead, which has no valid status either.
        if (data && !data->is_object())
            throw StopReading{};
        user.data = data ? *data : Json::object();
        const Json *token = member(&stored, "token");
        if (token && !token->is_string())
            throw StopReading{};
        user.token = textOr(token, {});
        user.app = optionalText(member(&stored, "app"));
        user.uid = optionalText(member(&stored, "uid"));
        user.oid = optionalText(member(&stored, "oid"));
        user.name = optionalText(member(&stored, "name"));
        user.email = optionalText(member(&stored, "email"));
        user.phone = optionalText(member(&stored, "phone"));
        user.type = textOr(member(&stored, "type"), QStringLiteral("free"));
        // Already in points: the division by 10 was done when the reply was read and must not be
        // repeated.
        user.point = wholeIntegerOf(member(&stored, "point")).value_or(0);
        user.endTime = storedTime(member(&stored, "endTime"));
        const Json *flow = member(&stored, "flow");
        // No fallback to 0.0 here, unlike in the reply readers: userToJson writes unlimited data
        // as null, and a fallback would turn that into no data left.
        user.flow = finiteRealOf(flow);
        user.init = storedTime(member(&stored, "init"));
        // Older stored forms kept the roles as one text.
        const Json *roles = member(&stored, "roles");
        // Declared outside the branch because `roles` may point to it until the loop below has
        // run.
        Json roleList;
        if (roles && roles->is_string()) {
            QStringList sorted = rolesFromText(textOf(*roles)).values();
            sorted.sort();
            roleList = Json::array();
            for (const QString &role : std::as_const(sorted))
                roleList.push_back(role.toStdString());
            roles = &roleList;
        }
        user.tokens = deviceList(member(&stored, "tokens"));
        user.deviceCount = storedCount(member(&stored, "deviceCount"));
        // Roles are inserted after everything else has been read, so a value that is not a list
        // loses just the roles. A missing entry leaves the set empty.
        if (roles) {
            if (!roles->is_array())
                throw StopReading{};
            for (const Json &role : *roles)
                user.roles.insert(textOf(role));
        }
    } catch (const StopReading &) {
    }
    return user;
}

Json userToJson(const UserRecord &user)
{
    QStringList roles = user.roles.values();
    // A QSet has no fixed iteration order; sorting makes equal role sets give the same stored
    // list.
    roles.sort();
    Json roleList = Json::array();
    for (const QString &role : std::as_const(roles))
        roleList.push_back(role.toStdString());
    return Json{
        {"data", user.data},
        {"token", user.token.toStdString()},
        {"tokens", user.tokens},
        {"app", textJson(user.app)},
        {"uid", textJson(user.uid)},
        {"oid", textJson(user.oid)},
        {"name", textJson(user.name)},
        {"email", textJson(user.email)},
        {"phone", textJson(user.phone)},
        {"type", user.type.toStdString()},
        {"roles", std::move(roleList)},
        {"point", user.point},
        {"endTime", timeJson(user.endTime)},
        {"flow", user.flow ? Json(*user.flow) : Json(nullptr)},
        {"init", timeJson(user.init)},
        {"deviceCount", countJson(user.deviceCount)},
        {"checkedInCount", countJson(user.checkedInCount)},
        {"checkInLimit", countJson(user.checkInLimit)},
    };
}

QString userRecordText(const UserRecord &user)
{
    return QStringLiteral("User { data: ") + compactText(user.data) + QLatin1Char('}');
}

bool isPlanUsedUpReason(const QString &reason)
{
    return reason == QLatin1String("not time") || reason == QLatin1String("not flow");
}

bool isSignedIn(const std::optional<UserRecord> &user)
{
    if (!user)
        return false;
    // All three parts are required, and a uid of "0" counts as no account.
    if (!user->uid || user->uid->isEmpty() || *user->uid == QLatin1String("0") || !user->name ||
        user->name->isEmpty() || user->token.isEmpty())
        return false;
    // `data` is a public field that may hold any JSON, so a non-object gives empty texts, which
    // match neither test below.
    const auto dataText = [&](const char *key) {
        return user->data.is_object() ? textOr(member(&user->data, key), QString()) : QString();
    };
    // Status "fail" with reason "not flow" is still signed in, whereas the default record's "no
    // data" is not.
    return dataText("status") == QLatin1String("ok") || isPlanUsedUpReason(dataText("reason"));
}

} // namespace corvalen::app
