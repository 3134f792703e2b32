/*
 * Turns exceptions into log text and short crash summaries. AppError gathers one line per source
 * location through packageFrame(), and stackTraceText() joins them. errorSummary() finds such
 * lines again with framePattern() and shortens each through formatStackFrame(), so the written
 * form and the pattern must change together.
 */
#include "app/foundation/errorreport.h"

#include <QRegularExpression>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/applog.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

const QRegularExpression &framePattern()
{
    // The greedy part runs to the last slash, so the group holds the file name and position alone:
    // "package:corvalen/foundation/startup.cpp:120:15" gives "startup.cpp:120:15".
    static const QRegularExpression re(QStringLiteral("package:corvalen(?:.*/)?([^/]+:\\d+:\\d+)"));
    return re;
}

// The app's sources end in ".cpp" (or ".h" for inline code): the frame's file name without
// it is what the initials are built from.
const QRegularExpression &sourceExtension()
{
    static const QRegularExpression re(QStringLiteral("\\.(?:cpp|h)$"));
    return re;
}

QString frameLine(int index, const std::source_location &where)
{
    // The index is padded to seven characters, so paths line up for indexes of up to seven digits.
    return u'#' + QString::number(index).leftJustified(7, u' ') + packageFrame(where);
}

} // namespace

AppError::AppError(const QString &message, std::source_location where)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
    m_frames.append(frameLine(0, where));
}

void AppError::addFrame(std::source_location where)
{
    // The present frame count is the next index: the raising place is #0, the first caller added
    // is #1.
    m_frames.append(frameLine(int(m_frames.size()), where));
}

QString packageFrame(const std::source_location &where)
{
    QString path = QString::fromUtf8(where.file_name());
    // The path below the app's source folder, as a package path (the build names sources
    // relative to the checkout).
    if (path.startsWith(QLatin1String("app/"))) {
        path = path.mid(4);
    } else {
        const qsizetype at = path.lastIndexOf(QStringLiteral("/app/"));
        // The last "/app/" counts: "/src/app/foundation/startup.cpp" becomes
        // "foundation/startup.cpp". A path without that folder is cut to its file name.
        path = at >= 0 ? path.mid(at + 5) : path.section(u'/', -1);
    }
    return QStringLiteral("package:corvalen/%1:%2:%3")
        .arg(path)
        .arg(where.line())
        .arg(where.column());
}

QString errorText(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("unknown error");
    try {
        // An exception_ptr can be inspected only by rethrowing it. AppError derives from
        // std::exception, so its handler has to come first.
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString stackTraceText(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.frames().join(u'\n');
    } catch (...) {
        return {};
    }
}

QString formatStackFrame(const QRegularExpressionMatch &match)
{
    const QString group = match.hasCaptured(1) ? match.captured(1) : QString();
    const QStringList parts = group.split(u':');
    // Text without name, line and column is returned unshortened, which keeps the indexing below
    // in range.
    if (parts.size() < 3)
        return group;
    QString name = parts.at(0);
    name.remove(sourceExtension());
    static const QRegularExpression nonLetters(QStringLiteral("[^A-Za-z]+"));
    QString initials;
    // Digits separate words just as underscores do, so "page2view" gives "pv".
    for (const QString &word : name.split(nonLetters, Qt::SkipEmptyParts))
        initials += word.front();
    return initials + u':' + parts.at(1) + u':' + parts.at(2);
}

QString errorSummary(const QString &stackTrace)
{
    try {
        QStringList frames;
        for (const QString &line : stackTrace.split(u'\n')) {
            auto it = framePattern().globalMatch(line);
            while (it.hasNext())
                frames.append(formatStackFrame(it.next()));
        }
        return frames.join(QStringLiteral(", "));
    } catch (...) {
        return {};
    }
}

QCoro::Task<void> reportError(std::exception_ptr error, std::optional<QString> reason)
{
    const QString text = errorText(error);
    const QString stack = stackTraceText(error);
    const QString entry = stack.isEmpty() ? text : text + u'\n' + stack;
    debugLog(entry);
    prodLog(entry);
    // Logging is already done here, so a missing reason or an analytics service that is not ready
    // costs just the event.
    if (!reason)
        co_return;
    auto &locator = toolkit::ServiceLocator::instance();
    if (!locator.isRegistered<AnalyticsService>() || !locator.isReadySync<AnalyticsService>())
        co_return;
    if (auto analytics = locator.maybeGet<AnalyticsService>())
        analytics->logEvent(*reason, {{QStringLiteral("reason"), text}});
}

} // namespace corvalen::app
