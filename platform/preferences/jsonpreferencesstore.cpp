#include "platform/preferences/jsonpreferencesstore.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace corvalen::platform {

std::shared_ptr<JsonPreferencesStore> JsonPreferencesStore::open(const QString &filePath,
                                                                 QString *error)
{
    const QString dir = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("cannot create the preferences folder %1").arg(dir);
        return nullptr;
    }
    std::shared_ptr<JsonPreferencesStore> store(new JsonPreferencesStore(filePath));
    if (!store->readFile(error))
        return nullptr;
    return store;
}

bool JsonPreferencesStore::readFile(QString *error)
{
    QFile file(m_filePath);
    if (!file.exists()) {
        m_values = nlohmann::ordered_json::object();
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(m_filePath, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    auto parsed = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(),
                                                nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        // Keep the damaged file for inspection rather than overwrite it with the next write.
        const QString aside = m_filePath + QStringLiteral(".bad");
        QFile::remove(aside);
        QFile::rename(m_filePath, aside);
        qWarning("preferences file %s is not a JSON object; moved to %s, starting empty",
                 qPrintable(m_filePath), qPrintable(aside));
        m_values = nlohmann::ordered_json::object();
        return true;
    }
    m_values = std::move(parsed);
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
    const std::string text = m_values.dump();
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        m_lastError = QStringLiteral("cannot write %1: %2").arg(m_filePath, file.errorString());
        return false;
    }
    if (file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        m_lastError = QStringLiteral("cannot write %1: %2").arg(m_filePath, file.errorString());
        file.cancelWriting();
        return false;
    }
    m_lastError.clear();
    return true;
}

} // namespace corvalen::platform
