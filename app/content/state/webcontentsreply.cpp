/*
 * Turns a web-contents reply into ContentRecord values and reads their members as text.
 * webContentRecordsOf finds the list inside the reply and webContentsRecordsFromArray wraps its
 * items; a reply of an unexpected shape ends as an empty list, not as an error.
 */
#include <QRegularExpression>

#include "app/content/state/webcontents.h"
#include "toolkit/json/boundedjson.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

// Null, arrays and objects give the null text, while 12 gives "12" and true gives "true".
QString webContentsJsonText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number() || value.is_boolean())
        return QString::fromStdString(value.dump());
    return {};
}

// One item that is not an object discards the whole list, so callers get every record or none.
std::vector<ContentRecord> webContentsRecordsFromArray(const Json &list)
{
    std::vector<ContentRecord> records;
    if (!list.is_array())
        return records;
    records.reserve(list.size());
    for (const Json &item : list) {
        if (!item.is_object())
            return {};
        records.push_back(ContentRecord{item});
    }
    return records;
}

} // namespace

bool ContentRecord::has(const char *key) const
{
    return data.is_object() && data.contains(key);
}

QString ContentRecord::text(const char *key) const
{
    if (!data.is_object())
        return {};
    const auto it = data.find(key);
    return it == data.end() ? QString() : webContentsJsonText(*it);
}

std::vector<ContentRecord> webContentRecordsOf(const Json &reply, bool customProtocol)
{
    if (!reply.is_object())
        return {};
    const auto data = reply.find("data");
    if (data == reply.end())
        return {};
    if (!customProtocol && data->is_string()) {
        // The request layer hands a bare array body over as text.
        static const QRegularExpression oneLineArray(
            QRegularExpression::anchoredPattern(QStringLiteral(R"(\[.*\])")));
        const std::string &raw = data->get_ref<const std::string &>();
        // The dot does not match a line break, so only an array written on one line is parsed;
        // other text falls through to the empty result.
        if (oneLineArray.match(QString::fromStdString(raw)).hasMatch()) {
            auto parsed = toolkit::parseBoundedJson(raw);
            return parsed ? webContentsRecordsFromArray(*parsed.value)
                          : std::vector<ContentRecord>();
        }
    }
    if (data->is_object()) {
        const auto content = data->find("content");
        if (content != data->end())
            return webContentsRecordsFromArray(*content);
    }
    return {};
}

} // namespace corvalen::app
