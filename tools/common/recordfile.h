#pragma once

// What every stand-in writes of what it receives: one JSON object a line, stamped with the
// time and the process id, appended to the file named on its command line.
#include <QDateTime>
#include <QFile>
#include <QString>

#include <nlohmann/json.hpp>

#include <unistd.h>

namespace corvalen::tools {

inline void appendRecord(const QString &path, const nlohmann::json &entry)
{
    if (path.isEmpty())
        return;
    nlohmann::json line = {{"t", QDateTime::currentMSecsSinceEpoch()}, {"pid", ::getpid()}};
    for (const auto &[key, value] : entry.items())
        line[key] = value;
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(QByteArray::fromStdString(line.dump() + '\n'));
}

} // namespace corvalen::tools
