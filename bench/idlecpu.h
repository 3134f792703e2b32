#pragma once

// What the idle benchmarks measure: the process's CPU time across a stretch of event loop.
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

namespace corvalen::bench {

inline double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `ms` without adding wake-ups of its own but the one that ends it.
inline void runIdle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace corvalen::bench
