#pragma once

#include <functional>

#include <QCoro/QCoroTask>

class QObject;

namespace corvalen::app {

class LoadingPopup;

// A model operation in callback style: it reports its end through onDone or onError, or
// (a revoked sign-in, a load skipped because one runs) through neither.
using CallbackOperation =
    std::function<QCoro::Task<void>(std::function<void()> onDone, std::function<void()> onError)>;

// Runs `operation` and completes as soon as it calls back, or when its task ends without
// calling back; true only when onDone came first. Whatever happens (also an exception of
// the operation, which is passed on), `popup` is dismissed and `*busy` is cleared on
// completion, the latter only while `owner` (the object holding the flag) still lives.
// Callbacks that come after completion do nothing here. Main thread only.
QCoro::Task<bool> runAlwaysCompleting(CallbackOperation operation, LoadingPopup *popup = nullptr,
                                      bool *busy = nullptr, const QObject *owner = nullptr);

} // namespace corvalen::app
