#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

namespace corvalen::app {

class CountryPickerSheet;

// The flag of a country at `size` (device-independent pixels), the brand's alias flag
// when the flag set has none; kept for the process once drawn. Null when neither exists.
QPixmap phoneFlagPixmap(const QString &iso, QSize size);
// Tests and benchmarks: draw the flags again at their next use.
void resetPhoneFlagsForTesting();

// The picker of the phone input: the country sheet over only `countries` (every known
// country when empty), in their order, each row with its flag (drawn when it first
// shows), name in `language` and dial code; a search matches the name, the ISO code and
// the start of the dial code. Its search hint is "country_dial_code_search". It closes
// with the chosen code.
CountryPickerSheet *createPhonePicker(const QStringList &countries, const QString &language);

} // namespace corvalen::app
