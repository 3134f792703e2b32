/*
 * Converts between QVariant values and JSON in three ways: into a JSON tree, straight into a text
 * buffer, and back from a tree. The direct writer avoids building a tree for texts, lists and
 * maps, and hands the remaining types to variantToJson(). Both writers recurse through nested
 * containers and are meant to give the same text, so a change to how one treats a type has to be
 * matched in the other.
 */
#include "platform/analytics/variantjson.h"

#include <algorithm>

#include <QByteArray>
#include <QVariantList>
#include <QVariantMap>

namespace corvalen::platform {

nlohmann::ordered_json variantToJson(const QVariant &value)
{
    // This has to come before the switch, since a null variant can still carry a type. In Qt 6 a
    // variant holding a null QString is not itself null, so it becomes "" and not null.
    if (!value.isValid() || value.isNull())
        return nullptr;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        // Signed and unsigned integers take separate paths because neither 64-bit type holds the
        // other's full range: 18446744073709551615 fits quint64 but not qint64.
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        // NaN and infinity have no JSON form; nlohmann's dump() writes them as null.
        return value.toDouble();
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QByteArray:
        // Raw bytes need not be valid UTF-8, which a JSON string must be, hence Base64: the bytes
        // "abc" become "YWJj". Nothing marks the result as bytes, so jsonToVariant() returns it as
        // a plain text.
        return value.toByteArray().toBase64().toStdString();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        auto list = nlohmann::ordered_json::array();
        for (const QVariant &item : value.toList())
            list.push_back(variantToJson(item));
        return list;
    }
    case QMetaType::QVariantMap: {
        auto map = nlohmann::ordered_json::object();
        // toMap() returns by value; the local copy keeps both iterators on one live container. A
        // QVariantMap iterates in key order and ordered_json keeps insertion order, so the keys
        // come out sorted.
        const QVariantMap m = value.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            map[it.key().toStdString()] = variantToJson(it.value());
        return map;
    }
    case QMetaType::QVariantHash: {
        auto map = nlohmann::ordered_json::object();
        const QVariantHash m = value.toHash();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            map[it.key().toStdString()] = variantToJson(it.value());
        return map;
    }
    default:
        // A type that QVariant cannot convert to text ends up as an empty string.
        return value.toString().toStdString();
    }
}

namespace {

// One byte of a JSON string as nlohmann's dump writes it: quotes, backslashes and control
// characters escaped (these as \b, \f, \n, \r, \t or \u00xx), everything else as it is.
void appendEscaped(std::string &out, char c)
{
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        break;
    }
    // Plain char may be signed, and then a UTF-8 byte such as 0xC3 would be negative and pass for
    // a control character below.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
        return;
    }
    out += c;
}

void appendJsonText(std::string &out, const QString &text)
{
    out += '"';
    // Most texts are ASCII (domains, keys): written as they are read, with no UTF-8 copy.
    const bool ascii =
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        const auto plain = [](QChar c) {
            return c.unicode() >= 0x20 && c != QLatin1Char('"') && c != QLatin1Char('\\');
        };
        if (std::all_of(text.cbegin(), text.cend(), plain)) {
            // Nothing to escape: copied in one go.
            const std::size_t at = out.size();
            // The text is written into the space added behind the existing content: with 2
            // characters in the buffer and a text of 3, it grows to 5 and copying starts at index
            // 2.
            out.resize(at + std::size_t(text.size()));
            std::transform(text.cbegin(), text.cend(), out.begin() + std::ptrdiff_t(at),
                           [](QChar c) { return char(c.unicode()); });
        } else {
            for (const QChar c : text)
                appendEscaped(out, char(c.unicode()));
        }
    } else {
        // Escaping byte by byte leaves longer characters whole, because every byte of a multi-byte
        // UTF-8 sequence is 0x80 or above and so matches no escape.
        for (const char c : text.toUtf8())
            appendEscaped(out, c);
    }
    out += '"';
}

template <typename Map> void appendJsonObject(std::string &out, const Map &map)
{
    out += '{';
    // The comma goes before each entry but the first, so an empty map gives {} and no comma
    // trails.
    bool first = true;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!first)
            out += ',';
        first = false;
        appendJsonText(out, it.key());
        out += ':';
        appendVariantJson(out, it.value());
    }
    out += '}';
}

} // namespace

void appendVariantJson(std::string &out, const QVariant &value)
{
    if (!value.isValid() || value.isNull()) {
        out += "null";
        return;
    }
    switch (value.metaType().id()) {
    case QMetaType::QString:
        appendJsonText(out, value.toString());
        return;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        out += '[';
        bool first = true;
        for (const QVariant &item : value.toList()) {
            if (!first)
                out += ',';
            first = false;
            appendVariantJson(out, item);
        }
        out += ']';
        return;
    }
    case QMetaType::QVariantMap:
        // Values come back through appendVariantJson(), so nested maps and lists land in the same
        // buffer.
        appendJsonObject(out, value.toMap());
        return;
    case QMetaType::QVariantHash: {
        // The hash's own order, as variantToJson takes it (an object keeps its first key).
        const QVariantHash hash = value.toHash();
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            object[it.key().toStdString()] = variantToJson(it.value());
        out += object.dump();
        return;
    }
    default:
        // Numbers, truth values, bytes and the rest: few, and written as variantToJson's.
        out += variantToJson(value).dump();
        return;
    }
}

QVariant jsonToVariant(const nlohmann::ordered_json &value)
{
    using Json = nlohmann::ordered_json;
    // Types do not all survive a round trip: a parsed 5 is unsigned and comes back as quint64,
    // whatever integer type it was written from.
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        // The cast picks long long, which QVariant can be built from directly, whichever type
        // std::int64_t is.
        return qint64(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return quint64(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case Json::value_t::array: {
        QVariantList list;
        list.reserve(qsizetype(value.size()));
        for (const auto &item : value)
            list.append(jsonToVariant(item));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        // The QVariantMap sorts by key, so the object's own order is lost here.
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.key()), jsonToVariant(it.value()));
        return map;
    }
    default:
        // JSON null arrives here and becomes an invalid variant, which both writers turn into null
        // again.
        return QVariant();
    }
}

} // namespace corvalen::platform
