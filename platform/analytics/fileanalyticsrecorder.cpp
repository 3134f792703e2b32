/*
 * Turns each event, with the defaults held at that moment, into one line of JSON and appends it to
 * a file in the recorder's folder. The setters change memory alone; of what they store, the
 * default parameters are what reaches the file. Every line goes through the same steps: check the
 * folder, rotate if needed, open, write, close.
 */
#include "platform/analytics/fileanalyticsrecorder.h"

#include <cerrno>
#include <cstring>

#include <QFile>

#include "platform/analytics/variantjson.h"
#include "platform/appframework/privatedir.h"
#include "platform/appframework/privatestream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalen::platform {

FileAnalyticsRecorder::FileAnalyticsRecorder(QString directory, qint64 rotateAt)
    : m_directory(std::move(directory))
    , m_rotateAt(rotateAt)
{}

QString FileAnalyticsRecorder::filePath() const
{
    return m_directory + u'/' + QLatin1String(kAnalyticsFileName);
}

QString FileAnalyticsRecorder::oldFilePath() const
{
    return filePath() + QStringLiteral(".1");
}

void FileAnalyticsRecorder::warnOnce(const QString &problem)
{
    // Both refusals in appendLine() share this flag, so after a warning about the folder a later
    // open failure is silent. A failed rotation is reported apart from it, each time.
    if (m_warned)
        return;
    m_warned = true;
    qWarning("analytics: events are not recorded: %s", qPrintable(problem));
}

bool FileAnalyticsRecorder::appendLine(const QByteArray &bytes)
{
    if (!detail::isOwnPrivateDir(m_directory)) {
        warnOnce(QStringLiteral("%1 is not a private folder of this user").arg(m_directory));
        return false;
    }
    const QByteArray path = QFile::encodeName(filePath());
    // With a limit of 1000, a file of 950 bytes and a line of 50 stay together, while a line of 51
    // moves the file first. An empty file is not moved, so a line longer than the limit is still
    // written. When the move fails, the line is appended to the current file.
    struct stat st {};
    // lstat: a link in the file's place is neither measured nor moved as if it were ours;
    // the open below refuses it.
    if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        st.st_size + bytes.size() > m_rotateAt) {
        // rename replaces the old file (or a link planted there) without following it.
        if (::rename(path.constData(), QFile::encodeName(oldFilePath()).constData()) != 0)
            qWarning("analytics: cannot rotate %s: %s", path.constData(), std::strerror(errno));
    }
    QString error;
    const int fd = detail::openPrivateStream(filePath(), detail::PrivateStreamMode::Append, &error);
    if (fd < 0) {
        warnOnce(error);
        return false;
    }
    // One write per line in append mode: lines of one process never interleave.
    const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    ::close(fd);
    // A short write counts as a failure just like -1, though the bytes already written stay in the
    // file.
    return written == bytes.size();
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
    // Defaults are kept beside the parameters, not merged, so a key present in both appears twice
    // with its own value.
    line["defaults"] = variantToJson(m_defaults);
    // With an empty folder name filePath() would be "/analytics.jsonl", in the root directory.
    if (m_directory.isEmpty())
        return false;
    // dump() without an indent escapes line breaks inside texts, so the newline added here is the
    // one that ends the record.
    return appendLine(QByteArray::fromStdString(line.dump()) + '\n');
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

bool FileAnalyticsRecorder::setSessionTimeout(std::chrono::minutes timeout)
{
    m_sessionTimeout = timeout;
    return true;
}

} // namespace corvalen::platform
