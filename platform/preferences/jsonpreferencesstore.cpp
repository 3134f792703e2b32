#include "platform/preferences/jsonpreferencesstore.h"

#include <QDebug>

#include "platform/privatefiles/privatefile.h"
#include "toolkit/json/boundedjson.h"

namespace corvalen::platform {

std::shared_ptr<JsonPreferencesStore> JsonPreferencesStore::open(const QString &filePath,
                                                                 QString *error)
{
    if (QString reason = detail::preparePrivateFolder(filePath); !reason.isEmpty()) {
        if (error)
            *error = QStringLiteral("cannot prepare the preferences folder: %1").arg(reason);
        return nullptr;
    }
    // What a write cut short by a kill left beside the file is never read: drop it.
    if (const int stale = detail::removeStaleTemporaries(filePath); stale > 0)
        qWarning("removed %d unfinished preferences file(s) beside %s", stale,
                 qPrintable(filePath));
    std::shared_ptr<JsonPreferencesStore> store(new JsonPreferencesStore(filePath));
    if (!store->readFile(error))
        return nullptr;
    return store;
}

bool JsonPreferencesStore::readFile(QString *error)
{
    using Status = detail::PrivateFileRead::Status;
    const detail::PrivateFileRead read = detail::readPrivateFile(m_filePath, kMaxFileBytes);
    if (read.status == Status::Missing) {
        m_values = nlohmann::ordered_json::object();
        return true;
    }
    if (read.status == Status::Failed) {
        if (error)
            *error = read.error;
        return false;
    }
    QString why = read.error;
    if (read.status == Status::Ok) {
        auto parsed = toolkit::parseBoundedJson(
            std::string_view(read.bytes.constData(), static_cast<size_t>(read.bytes.size())));
        if (parsed && parsed.value->is_object()) {
            m_values = std::move(*parsed.value);
            return true;
        }
        if (!parsed && parsed.refusal == toolkit::JsonRefusal::TooDeep)
            why = QStringLiteral("nested deeper than %1 levels").arg(toolkit::kMaxJsonDepth);
        else
            why = QStringLiteral("not a JSON object");
    }
    // Keep the damaged file for inspection rather than overwrite it with the next write, and
    // never read it again: a file that broke one start would break every one.
    const QString aside = detail::moveAside(m_filePath);
    qWarning("preferences file %s refused (%s); moved to %s, starting empty",
             qPrintable(m_filePath), qPrintable(why),
             qPrintable(aside.isEmpty() ? QStringLiteral("nowhere") : aside));
    m_values = nlohmann::ordered_json::object();
    return true;
}

std::optional<PreferencesStore::Value> JsonPreferencesStore::value(const QString &key) const
{
    const auto it = m_values.find(key.toStdString());
    if (it == m_values.end())
        return std::nullopt;
    return *it;
}

bool JsonPreferencesStore::contains(const QString &key) const
{
    return m_values.contains(key.toStdString());
}

QStringList JsonPreferencesStore::keys() const
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(m_values.size()));
    for (const auto &item : m_values.items())
        out.append(QString::fromStdString(item.key()));
    return out;
}

bool JsonPreferencesStore::setValue(const QString &key, Value value)
{
    m_values[key.toStdString()] = std::move(value);
    return save();
}

bool JsonPreferencesStore::remove(const QString &key)
{
    if (m_values.erase(key.toStdString()) == 0)
        return true;
    return save();
}

bool JsonPreferencesStore::reload()
{
    QString error;
    if (!readFile(&error)) {
        m_lastError = error;
        return false;
    }
    return true;
}

bool JsonPreferencesStore::save()
{
    const std::string text =
        m_values.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    const QString error =
        detail::writePrivateFile(m_filePath, QByteArray(text.data(), qsizetype(text.size())));
    if (!error.isEmpty()) {
        m_lastError = error;
        return false;
    }
    m_lastError.clear();
    return true;
}

} // namespace corvalen::platform
