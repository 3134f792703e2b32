#pragma once

#include <QString>

namespace corvalen::app {

// Whether a message reads as HTML: the configuration's "html_check_regex", else a closing
// tag, found anywhere in it. An invalid pattern answers false.
bool isHtml(const QString &text);

} // namespace corvalen::app
