#pragma once

#include <QString>

namespace corvalen::app {

// The address pattern used while the configuration has no "url_regex".
inline constexpr char kDefaultUrlPattern[] =
    R"(^(?:(?:[a-zA-Z0-9-]+\.)+[a-zA-Z]{2,}|(?:\d{1,3}\.){3}\d{1,3})(?::[0-9]{1,5})?(?:\/[^\s]*)?(?:\?[^\s]*)?(?:#[^\s]*)?$)";

// Whether `text` reads as a web address without a scheme: the configured "url_regex" (else
// kDefaultUrlPattern) finds a match in it, case-sensitive. False for an empty text or an
// empty pattern; a configured pattern that does not compile counts as the default. Main
// thread only (reads the remote configuration).
bool looksLikeUrl(const QString &text);

} // namespace corvalen::app
