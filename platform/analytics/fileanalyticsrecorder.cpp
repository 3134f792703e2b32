#include "platform/analytics/fileanalyticsrecorder.h"

#include <QFile>

#include "platform/analytics/variantjson.h"

namespace corvalen::platform {

FileAnalyticsRecorder::FileAnalyticsRecorder(QString directory)
    : m_directory(std::move(directory))
{
}

QString FileAnalyticsRecorder::filePath() const
{
    return m_directory + u'/' + QLatin1String(kAnalyticsFileName);
}

bool FileAnalyticsRecorder::start(const AnalyticsOptions &)
{
    m_started = true;
    return true;
}

bool FileAnalyticsRecorder::logEvent(const QString &name, const QVariantMap &parameters)
{
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["name"] = name.toStdString();
    line["parameters"] = variantToJson(parameters);
    line["defaults"] = variantToJson(m_defaults);
    // One write per line in append mode: lines of one process never interleave.
    QFile file(filePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray bytes = QByteArray::fromStdString(line.dump()) + '\n';
    return file.write(bytes) == bytes.size();
}

bool FileAnalyticsRecorder::setDefaultEventParameters(const QVariantMap &parameters)
{
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        if (it.value().isNull())
            m_defaults.remove(it.key());
        else
            m_defaults.insert(it.key(), it.value());
    }
    return true;
}

bool FileAnalyticsRecorder::setUserProperty(const QString &name, const QVariant &value)
{
    if (value.isNull())
        m_userProperties.remove(name);
    else
        m_userProperties.insert(name, value);
    return true;
}

bool FileAnalyticsRecorder::setUserId(const QString &id)
{
    m_userId = id;
    return true;
}

} // namespace corvalen::platform
