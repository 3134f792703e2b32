#pragma once

#include <chrono>

#include <QProcess>
#include <QStringList>

#include "tests/support/runtask.h"

namespace corvalen::testing {

// How long a probe may take to start, hand over or end.
inline constexpr std::chrono::milliseconds kProbeLimit{10000};

// The probe process of the app-framework tests, with its output collected line by line.
class ProbeProcess {
public:
    ProbeProcess() { m_process.setProcessChannelMode(QProcess::SeparateChannels); }
    ~ProbeProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(int(kProbeLimit.count()));
        }
    }
    ProbeProcess(const ProbeProcess &) = delete;
    ProbeProcess &operator=(const ProbeProcess &) = delete;

    void start(const QString &socketPath, const QStringList &arguments)
    {
        m_process.start(QStringLiteral(APPFRAMEWORK_PROBE), QStringList{socketPath} + arguments);
    }

    // Output so far, as lines.
    QStringList lines()
    {
        m_output += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_output).split(u'\n', Qt::SkipEmptyParts);
    }

    bool waitForLine(const QString &line, std::chrono::milliseconds limit = kProbeLimit)
    {
        return waitUntil([&]() { return lines().contains(line); }, limit);
    }

    bool waitForExit(std::chrono::milliseconds limit = kProbeLimit)
    {
        return waitUntil([&]() { return m_process.state() == QProcess::NotRunning; }, limit);
    }

    QProcess &process() { return m_process; }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace corvalen::testing
