/*
 * Turns the bytes of one account's file into a JSON object and back, touching no file itself.
 * parseSecureStoreFile() checks the size, then the JSON, then the top-level type; the first check
 * that fails sets the error and leaves the entries an empty object. text() looks up single keys in
 * the result.
 */
#include "platform/securekeystore/securestorefile.h"

#include <string_view>

#include "toolkit/json/boundedjson.h"

namespace corvalen::platform {

std::optional<QString> SecureStoreFileContents::text(const QString &key) const
{
    const auto it = entries.find(key.toStdString());
    // get_ref() throws on a value of another type, so the type is tested first.
    if (it == entries.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string &>());
}

SecureStoreFileContents parseSecureStoreFile(QByteArrayView bytes)
{
    SecureStoreFileContents out;
    if (bytes.size() > kMaxSecureStoreFileBytes) {
        out.error = QStringLiteral("larger than %1 bytes").arg(kMaxSecureStoreFileBytes);
        return out;
    }
    toolkit::JsonLimits limits;
    limits.maxBytes = static_cast<std::size_t>(kMaxSecureStoreFileBytes);
    auto parsed = toolkit::parseBoundedJson(
        std::string_view(bytes.data(), static_cast<size_t>(bytes.size())), limits);
    if (!parsed) {
        switch (parsed.refusal) {
        case toolkit::JsonRefusal::Malformed:
            out.error = QStringLiteral("not JSON");
            break;
        case toolkit::JsonRefusal::TooDeep:
            out.error = QStringLiteral("nested deeper than %1 levels").arg(toolkit::kMaxJsonDepth);
            break;
        default:
            out.error =
                QString::fromStdString(toolkit::describeJsonRefusal(parsed.refusal, limits));
            break;
        }
        return out;
    }
    if (!parsed.value->is_object()) {
        out.error = QStringLiteral("not a JSON object");
        return out;
    }
    out.entries = std::move(*parsed.value);
    return out;
}

QByteArray serializeSecureStoreFile(const nlohmann::ordered_json &entries)
{
    // An indent of -1 gives one line without padding; the replace handler puts U+FFFD in place of
    // invalid UTF-8, where the default handler would throw.
    const std::string text =
        entries.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace corvalen::platform
