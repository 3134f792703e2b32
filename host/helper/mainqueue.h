#pragma once

#include <chrono>
#include <functional>

#include <QString>

namespace corvalen::host {

// Runs `action` on the main thread's event loop after `delay`; callable from any thread.
// The action runs even when the caller is gone: it must hold what it needs itself.
void runOnMainQueue(std::chrono::milliseconds delay, std::function<void()> action);

// One diagnostic line on the host's standard output (the host never writes its own
// diagnostics to a file). Thread-safe.
void writeHostLine(const QString &line);

} // namespace corvalen::host
