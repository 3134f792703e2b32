/*
 * Reads access, plan and node records from the service's JSON and writes them out as JSON or text.
 * The detail helpers take a pointer that is null for a missing member, so lookups can be nested
 * without checks between them. A value of an unusable shape throws StopReading; the record readers
 * catch it and return what they have filled so far, so the order of the reads decides which fields
 * survive.
 */
#include "app/foundation/records.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include <QRegularExpression>

#include "app/foundation/buildvalues.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/records_p.h"
#include "app/foundation/servertime.h"
#include "toolkit/json/boundedjson.h"

#include <locale.h>

namespace corvalen::app {

namespace detail {

namespace {

const Json &nullJson()
{
    static const Json null;
    return null;
}

// Checked before conversion because strtod accepts more than is wanted, such as hexadecimal or a
// number with text after it. "5.", ".5" and "-1e3" pass; "0x10", "1,5" and an empty text do not.
const QRegularExpression &realPattern()
{
    static const QRegularExpression re(QStringLiteral(
        "^(?:[+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?|[+-]?Infinity|[+-]?NaN)$"));
    return re;
}

const QRegularExpression &wholePattern()
{
    static const QRegularExpression re(QStringLiteral("^[+-]?\\d+$"));
    return re;
}

// The process may run under any locale; numbers on the wire always use a decimal point.
locale_t cLocale()
{
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

} // namespace

// A missing member and one that is JSON null look the same to callers: both give nullptr, as does
// a null parent. A parent of another kind, such as a text or a list, throws and so ends the
// reading of the record. The pointer refers into the parent and is valid only as long as that is.
const Json *member(const Json *parent, const char *key)
{
    if (!parent || parent->is_null())
        return nullptr;
    if (!parent->is_object())
        throw StopReading{};
    const auto it = parent->find(key);
    if (it == parent->end() || it->is_null())
        return nullptr;
    return &*it;
}

QString compactText(const Json &value)
{
    // The replace handler puts a substitute character in place of invalid UTF-8, where the
    // library's default would throw an exception that the StopReading handlers do not catch.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Gives a string without its quotes and other values in their JSON form, so 42 and "42" both
// become "42". The number and flag readers rest on this and accept either form.
QString textOf(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    return compactText(value);
}

std::optional<QString> optionalText(const Json *value)
{
    if (!value)
        return std::nullopt;
    return textOf(*value);
}

QString textOr(const Json *value, const QString &fallback)
{
    return value ? textOf(*value) : fallback;
}

std::optional<double> realFromText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!realPattern().match(trimmed).hasMatch())
        return std::nullopt;
    // Both words are handled before strtod, which leaves only plain decimal numbers for it.
    if (trimmed.endsWith(u"NaN"))
        return std::nan("");
    if (trimmed.endsWith(u"Infinity"))
        return trimmed.startsWith(u'-') ? -HUGE_VAL : HUGE_VAL;
    const std::string latin = trimmed.toStdString();
    // Out of range gives ±HUGE_VAL or 0, which is what the value is.
    return ::strtod_l(latin.c_str(), nullptr, cLocale());
}

// "Infinity", "NaN" and a number too large for a double such as 1e999 all count as no value, so
// the caller's fallback applies.
std::optional<double> finiteRealOf(const Json *value)
{
    if (!value)
        return std::nullopt;
    const auto real = realFromText(textOf(*value));
    if (!real || !std::isfinite(*real))
        return std::nullopt;
    return real;
}

qint64 truncatedInteger(double real)
{
    const double whole = std::trunc(real);
    // 2^63 is exact as a double; anything from it up (and NaN) has no 64-bit integer.
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
        throw StopReading{};
    return static_cast<qint64>(whole);
}

// Missing or non-numeric values count as 0, and "12.7" gives 12. A number with no 64-bit form,
// such as 1e30 or "Infinity", throws instead and stops the record there.
qint64 integerOf(const Json *value)
{
    if (!value)
        return 0;
    const auto real = realFromText(textOf(*value));
    return real ? truncatedInteger(*real) : 0;
}

// Stricter than integerOf and never throws StopReading: "12.0", "abc" and a number beyond 64 bits
// all give none. The digits are converted directly, not through a double, so large values keep
// their last digits.
std::optional<qint64> wholeIntegerOf(const Json *value)
{
    if (!value)
        return std::nullopt;
    const QString trimmed = textOf(*value).trimmed();
    if (!wholePattern().match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 number = trimmed.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

// Reads an object that is sent as JSON text inside a string, such as "{\"rmb\":5}". A missing
// value gives none, but a real nested object, or text that does not parse to an object, throws.
std::optional<Json> jsonTextObject(const Json *value)
{
    if (!value)
        return std::nullopt;
    if (value->is_object())
        throw StopReading{};
    const std::string text = textOf(*value).toStdString();
    auto parsed = toolkit::parseBoundedJson(text);
    if (!parsed || !parsed.value->is_object())
        throw StopReading{};
    return std::move(*parsed.value);
}

// Takes either a plain name or a JSON text of names by language. For a text holding "en" and "cn",
// the current language "en" gives the first, and a language it lacks gives the "cn" one; with
// neither present the name is empty. Only a leading "{" marks the second form, so a name that
// starts with one but is not valid JSON throws.
QString localizedName(const Json *value)
{
    if (!value)
        return {};
    if (value->is_object())
        throw StopReading{};
    const QString text = textOf(*value);
    if (!text.startsWith(u'{'))
        return text;
    const auto names = jsonTextObject(value);
    for (const QString &language : {currentLanguage(), QStringLiteral("cn")}) {
        if (const Json *name = member(&*names, language.toStdString().c_str()))
            return textOf(*name);
    }
    return {};
}

// "Admin, ,user," gives the two roles "admin" and "user"; empty parts are dropped and repeated
// ones fall together in the set.
QSet<QString> rolesFromText(const QString &text)
{
    QSet<QString> roles;
    for (const QString &part : text.toLower().split(u',')) {
        const QString role = part.trimmed();
        if (!role.isEmpty())
            roles.insert(role);
    }
    return roles;
}

std::optional<QDateTime> serverTimeOf(const Json *value)
{
    return parseServerTime(value ? *value : nullJson());
}

Json timeJson(const std::optional<QDateTime> &time)
{
    if (!time)
        return nullptr;
    return storedTimeText(*time).toStdString();
}

Json textJson(const std::optional<QString> &text)
{
    if (!text)
        return nullptr;
    return text->toStdString();
}

} // namespace detail

using namespace detail;

namespace {

QString textForm(const char *prefix, const Json &object)
{
    return QLatin1String(prefix) + compactText(object);
}

// Signed overflow is undefined behaviour in C++, so the builtin detects it and the record's
// reading stops instead.
qint64 checkedDifference(qint64 a, qint64 b)
{
    qint64 difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        throw StopReading{};
    return difference;
}

bool switchOf(const Json *value)
{
    return value && isSwitchOn(*value);
}

} // namespace

// Fields after the first unusable value keep their defaults. A flow of 1e30, for example, leaves
// the state and end already read in place but link and name unset. An input that is not an object
// at all gives an empty record, apart from zeros.
AccessRecord accessFromJson(const Json &object)
{
    AccessRecord access;
    try {
        access.app = optionalText(member(&object, "app"));
        access.oid = optionalText(member(&object, "oid"));
        access.pid = optionalText(member(&object, "pid"));
        access.type = optionalText(member(&object, "type"));
        if (auto state = optionalText(member(&object, "state")))
            access.state = state->toLower();
        access.payNum = optionalText(member(&object, "payno"));
        access.payTime = serverTimeOf(member(&object, "paytime"));
        access.time = integerOf(member(&object, "time"));
        access.end = serverTimeOf(member(&object, "end"));
        if (access.end) {
            // Measured once against this machine's clock and not updated later. Whole seconds are
            // counted downwards: 2900 ms left gives 2, while 900 ms left or an end already past
            // gives 0.
            const qint64 seconds = QDateTime::currentDateTime().msecsTo(*access.end) / 1000;
            access.secondsLeft = seconds < 1 ? 0 : seconds;
        }
        access.flow = integerOf(member(&object, "flow"));
        access.link = integerOf(member(&object, "link"));
        access.name = localizedName(member(&object, "name"));
    } catch (const StopReading &) {
    }
    // The amount has a block of its own: a bad one loses only itself.
    try {
        access.payAmount = jsonTextObject(member(&object, "payamount"));
        // Without an amount the inner lookup gets a null parent and rmb becomes 0.
        access.rmb = integerOf(member(access.payAmount ? &*access.payAmount : nullptr, "rmb"));
    } catch (const StopReading &) {
    }
    return access;
}

// The output is not input for accessFromJson: keys such as payNum and payTime are spelled
// differently there, and payAmount is written as an object where the reader expects text. The name
// is the one already chosen for the language at reading time.
Json accessToJson(const AccessRecord &access)
{
    return Json{
        {"app", textJson(access.app)},
        {"oid", textJson(access.oid)},
        {"pid", textJson(access.pid)},
        {"name", access.name.toStdString()},
        {"type", textJson(access.type)},
        {"state", textJson(access.state)},
        {"payNum", textJson(access.payNum)},
        {"payTime", timeJson(access.payTime)},
        {"payAmount", access.payAmount.value_or(nullptr)},
        {"rmb", access.rmb},
        {"time", access.time},
        {"end", timeJson(access.end)},
        {"flow", access.flow},
        {"link", access.link},
    };
}

QString accessText(const AccessRecord &access)
{
    return textForm("Order ", accessToJson(access));
}

PlanPrice planFromJson(const Json &object)
{
    PlanPrice plan;
    try {
        plan.id = optionalText(member(&object, "id"));
        // The capital spelling is tried only when "id" is missing or null; an empty "id" is kept.
        if (!plan.id)
            plan.id = optionalText(member(&object, "ID"));
        plan.pid = optionalText(member(&object, "pid"));
        plan.type = optionalText(member(&object, "type"));
        plan.method = optionalText(member(&object, "method"));
        plan.weight = finiteRealOf(member(&object, "weight")).value_or(100.0);
        // The price arrives as JSON text and carries the display values read below. Without it
        // they become 0 or off; with an unusable one the reading stops here, keeping only the
        // fields above.
        plan.price = jsonTextObject(member(&object, "price"));
        const Json *price = plan.price ? &*plan.price : nullptr;
        plan.rmb = integerOf(member(price, "rmb"));
        plan.rmb_display = integerOf(member(price, "rmb_display"));
        plan.time = integerOf(member(&object, "time"));
        plan.time_display = integerOf(member(price, "time_display"));
        plan.show_discount_rate = switchOf(member(price, "show_discount_rate"));
        plan.show_unit_price = switchOf(member(price, "show_unit_price"));
        plan.popular = switchOf(member(price, "popular"));
        plan.recommended = switchOf(member(price, "recommended"));
        // Needs both times read first: a time of 400 with a time_display of 365 gives 35.
        plan.bonusTime = checkedDifference(plan.time, plan.time_display);
        plan.flow = integerOf(member(&object, "flow"));
        plan.link = integerOf(member(&object, "link"));
        const Json *name = member(&object, "name");
        if (name && name->is_object())
            throw StopReading{};
        // The text is kept as received, with the names of all languages in it. localizedPlanName
        // picks one at each call, so a change of language shows without loading the plan again.
        plan.name = optionalText(name);
    } catch (const StopReading &) {
    }
    return plan;
}

Json planToJson(const PlanPrice &plan)
{
    return Json{
        {"id", textJson(plan.id)},
        {"pid", textJson(plan.pid)},
        {"name", textJson(plan.name)},
        {"weight", plan.weight},
        {"price", plan.price.value_or(nullptr)},
        {"method", textJson(plan.method)},
        {"rmb", plan.rmb},
        {"rmb_display", plan.rmb_display},
        {"time_display", plan.time_display},
        {"show_discount_rate", plan.show_discount_rate},
        {"show_unit_price", plan.show_unit_price},
        {"popular", plan.popular},
        {"recommended", plan.recommended},
        {"time", plan.time},
        {"bonusTime", plan.bonusTime},
        {"flow", plan.flow},
        {"link", plan.link},
    };
}

QString planText(const PlanPrice &plan)
{
    return textForm("Plan ", planToJson(plan));
}

QString localizedPlanName(const PlanPrice &plan)
{
    if (!plan.name)
        return {};
    // This runs outside a record's reading, so StopReading has to be caught here; a name such as
    // "{broken" gives an empty text.
    try {
        const Json name = plan.name->toStdString();
        return localizedName(&name);
    } catch (const StopReading &) {
        return {};
    }
}

NodeRecord nodeFromJson(const Json &object)
{
    NodeRecord node;
    try {
        // "mode" wins over "type" when both are present; nodeToJson writes the result under
        // "type".
        node.type = optionalText(member(&object, "mode"));
        if (!node.type)
            node.type = optionalText(member(&object, "type"));
        node.id = optionalText(member(&object, "id"));
        node.name = optionalText(member(&object, "name"));
        node.host = optionalText(member(&object, "host"));
        node.ip = optionalText(member(&object, "ip"));
        node.status_ip = optionalText(member(&object, "status_ip"));
        // An empty status_ip counts as missing too. The ip must have been read by now, as it is
        // the substitute.
        if (!node.status_ip || node.status_ip->isEmpty())
            node.status_ip = node.ip;
        node.port = optionalText(member(&object, "port"));
        node.region = optionalText(member(&object, "region"));
        node.provider = optionalText(member(&object, "provider"));
        // The one read here that can stop on a value's size: a number beyond 64 bits keeps the
        // fields above and leaves those below at their defaults.
        node.max_online = integerOf(member(&object, "max_online"));
        node.tls_mode = optionalText(member(&object, "tls_mode"));
        node.dns_protocol = optionalText(member(&object, "dns_protocol"));
        node.linkup_limit = optionalText(member(&object, "linkup_limit"));
        node.linkdown_limit = optionalText(member(&object, "linkdown_limit"));
        // Only true and "true" count, in exactly this spelling; 1 or "True" leave the flag off.
        // Either the disable flag or an "offline" status disables the node.
        node.ipv6_enable = textOr(member(&object, "ipv6_enable"), {}) == u"true";
        node.disable = textOr(member(&object, "disable"), {}) == u"true" ||
                       textOr(member(&object, "status"), {}) == u"offline";
        node.status = optionalText(member(&object, "status"));
        node.ms = wholeIntegerOf(member(&object, "ms"));
    } catch (const StopReading &) {
    }
    return node;
}

// An ms that is not known is written as null, which keeps it apart from a real 0.
Json nodeToJson(const NodeRecord &node)
{
    return Json{
        {"type", textJson(node.type)},
        {"id", textJson(node.id)},
        {"name", textJson(node.name)},
        {"host", textJson(node.host)},
        {"ip", textJson(node.ip)},
        {"status_ip", textJson(node.status_ip)},
        {"port", textJson(node.port)},
        {"region", textJson(node.region)},
        {"provider", textJson(node.provider)},
        {"max_online", node.max_online},
        {"tls_mode", textJson(node.tls_mode)},
        {"dns_protocol", textJson(node.dns_protocol)},
        {"linkup_limit", textJson(node.linkup_limit)},
        {"linkdown_limit", textJson(node.linkdown_limit)},
        {"ipv6_enable", node.ipv6_enable},
        {"disable", node.disable},
        {"ms", node.ms ? Json(*node.ms) : Json(nullptr)},
        {"status", textJson(node.status)},
    };
}

QString nodeText(const NodeRecord &node)
{
    return textForm("Node ", nodeToJson(node));
}

} // namespace corvalen::app
