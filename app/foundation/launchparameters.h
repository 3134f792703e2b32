#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

namespace corvalen::app {

// Where the installation came from. At start-up the clipboard's text (a download page may
// have copied its link there) gives the launch parameters: the key=value pairs of its
// query. Their "source" is this run's source; requests carry the pairs the configuration
// names. Later the configuration may move the installation to another channel and source
// for good. Main thread only.

// The launch parameters read at start-up; empty before (and when the clipboard had none).
const QHash<QString, QString> &launchParameters();
// False when the last read's clipboard text was not percent-encoded UTF-8 (it was then
// read as it is).
bool launchTextDecoded();

// Percent-decodes `text` as UTF-8; a "+" stays a "+". None for an escape that is not "%"
// and two hex digits, or bytes that are not UTF-8.
std::optional<QString> percentDecodeUtf8(const QString &text);
// The pairs of a decoded clipboard text: what follows the last "?" before the first "=",
// split at "&", whitespace removed; pieces without a key are skipped, a later key wins.
QHash<QString, QString> parseLaunchParameterText(QString text);

// Fills launchParameters() from the clipboard's plain text once, and lets the requests
// find them. Never throws; a failure is logged and leaves what was read so far.
QCoro::Task<void> readLaunchParameters();

// A name a source may take: 1 to 64 letters, digits, "_" or "-". The source flows into
// asset paths, placeholders and analytics, so nothing else is taken from outside.
bool isPlainSourceName(const QString &source);
// The launch parameter "source", when it is a plain name, becomes appSource() for this run
// (not stored); any other value is ignored with a log line.
void applyLaunchSource();

// A non-empty channel becomes appChannel() and is stored as "resetChannel"; a non-empty
// source becomes appSource() and is stored as "resetSource".
QCoro::Task<void> setChannelAndSource(QString channel, QString source);

void resetLaunchParametersForTesting();

} // namespace corvalen::app
