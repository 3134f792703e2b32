/*
 * Builds two exceptions from optional JSON maps. Each constructor keeps the map, copies out the
 * members it needs, falls back on a translated message and renders the text for what() last.
 */
#include "app/service/apiexception.h"

#include "app/foundation/localization.h"
#include "toolkit/json/membertext.h"

namespace corvalen::app {

namespace {

// A missing map and a missing member both give nullopt, so callers need one fallback only.
std::optional<QString> textMember(const std::optional<nlohmann::ordered_json> &map,
                                  const char *name)
{
    return map ? toolkit::memberTextIfAny(*map, name) : std::nullopt;
}

} // namespace

ApiException::ApiException(std::optional<nlohmann::ordered_json> errorMap)
    : m_errorMap(std::move(errorMap))
{
    m_message = textMember(m_errorMap, "message").value_or(translate(QStringLiteral("error_503")));
    if (m_errorMap && m_errorMap->is_object()) {
        const auto it = m_errorMap->find("reason");
        if (it != m_errorMap->end() && it->is_string())
            m_reason = QString::fromStdString(it->get<std::string>());
    }
    // Must stay last, as toString() reads the message and reason set above. what() returns a
    // pointer into m_text, so the text has to live in the object.
    m_text = toString().toStdString();
}

QString ApiException::toString() const
{
    QString text = QStringLiteral("ApiException: ");
    if (m_reason)
        text += *m_reason + QStringLiteral(" -> ");
    return text + m_message;
}

CRVException::CRVException(std::optional<nlohmann::ordered_json> data)
    : m_data(std::move(data))
{
    // The code is read before the message because the fallback text below names it.
    m_code = textMember(m_data, "code");
    m_type = textMember(m_data, "type");
    if (auto message = textMember(m_data, "message")) {
        m_message = *message;
    } else {
        m_message = translate(
            QStringLiteral("error_503_with_code"),
            {.params = {{QStringLiteral("code"), m_code.value_or(QStringLiteral("N/A"))}}});
    }
    m_text = toString().toStdString();
}

QString CRVException::toString() const
{
    return QStringLiteral("CRVException: ") + m_message;
}

} // namespace corvalen::app
