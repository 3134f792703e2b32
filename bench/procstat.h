#pragma once
// What a benchmark reads of a child process and of the machine from /proc.

#include <QDir>
#include <QFile>
#include <QString>

namespace corvalen::bench {

// A "Name: N kB" field of a /proc file, in KiB; -1 when it is missing.
inline qint64 procKiB(const QString &path, const QByteArray &field)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(QByteArray(field + ':')))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// CPU time (user and system) the process's threads have run so far, in ms: the scheduler's
// own count per thread, finer than the clock ticks of /proc/<pid>/stat. Less noisy than the
// wall time on a shared machine.
inline double cpuMs(qint64 pid)
{
    qint64 ns = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + u'/' + task + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            ns += f.readAll().split(' ').value(0).toLongLong();
    }
    return double(ns) / 1e6;
}

// The machine's load over the last minute, to read each figure against.
inline double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

} // namespace corvalen::bench
