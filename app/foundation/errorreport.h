#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <stdexcept>

#include <QCoro/QCoroTask>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringList>

namespace corvalen::app {

// The app's own error: a message and where it was raised. Its stack text has one frame
// line per location, in the app package's form
//   "#0      package:corvalen/foundation/startup.cpp:120:15"
// (the path below the app's source folder), so that the crash summary can name it.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString &message,
                      std::source_location where = std::source_location::current());

    const QString &message() const { return m_message; }
    const QStringList &frames() const { return m_frames; }
    // Adds the location of a caller that passes the error on.
    void addFrame(std::source_location where = std::source_location::current());

private:
    QString m_message;
    QStringList m_frames;
};

// "package:corvalen/<path below app/>:<line>:<column>".
QString packageFrame(const std::source_location &where);

// The error's text: an AppError's message, what() of other standard errors, else
// "unknown error".
QString errorText(std::exception_ptr error);
// The frame lines of an AppError (one per line); empty for other errors.
QString stackTraceText(std::exception_ptr error);

// One match of the app's stack-frame pattern to its short form: home_page.cpp:120:15 gives
// hp:120:15 (the source extension ".cpp" or ".h" is dropped; initials of the name's
// letter runs). Without a first group: the empty text.
QString formatStackFrame(const QRegularExpressionMatch &match);
// Every frame of the app's package in the stack text, in order, shortened and joined with
// ", "; the empty text when there is none or anything fails.
QString errorSummary(const QString &stackTrace);

// Writes the error (text and frames) to the debug and the production log; with a reason,
// and while the analytics service is registered and ready, logs the event named by the
// reason with {"reason": error text}. Never fails.
QCoro::Task<void> reportError(std::exception_ptr error,
                              std::optional<QString> reason = std::nullopt);

} // namespace corvalen::app
