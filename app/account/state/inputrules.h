#pragma once

#include <QString>
#include <QStringList>

namespace corvalen::app {

// The rules by which the account screens and requests judge what the user typed. Each
// reads its value from the remote configuration at the moment it is applied (a key that is
// absent or null takes the built-in default), so the service can change them at any time.
// Stateless; main thread only; nothing here throws.
//
// Configured patterns are ECMAScript regular expressions, compiled here as
// QRegularExpression (PCRE2) without Unicode properties, case-sensitive, not multi-line,
// without dot-all. The built-in patterns mean the same in both dialects: \w and \d are
// ASCII-only in each, and "$" is taken as the end of the text (PCRE2 alone would also
// accept it before a final line break). \s differs only on non-ASCII spaces (no-break
// space and the like), which ECMAScript counts as white space and PCRE2 does not. A test
// succeeds when the pattern matches anywhere in the text. A configured empty pattern
// switches its test off; a configured pattern that does not compile counts as the built-in
// one (logged once per pattern text).

// Account types: sent as the request parameter "type" and part of message keys.
inline constexpr auto kAccountTypePhone = "phone";
inline constexpr auto kAccountTypeEmail = "email";
inline constexpr auto kAccountTypeUsername = "username";

// Bounds of the length rule, in UTF-16 code units, both included.
inline constexpr int kMinCredentialLength = 6;
inline constexpr int kMaxCredentialLength = 32;

// The built-in values of "invalid_input_regex", "email_regex", "phone_regex",
// "phone_formatting_regex" and "phone_prepend".
inline constexpr auto kDefaultInvalidInputPattern = "[#&;]";
inline constexpr auto kDefaultEmailPattern =
    R"(^\w+(?:[-+.]\w+)*@\w+(?:[-.]\w+)*\.\w+(?:[-.]\w+)*$)";
inline constexpr auto kDefaultPhonePattern = R"(^(?:\+\s*)?(?:\d\s*){1,16}$)";
// A leading country code 86 (non-digits before or between its digits allowed), or any
// single non-digit.
inline constexpr auto kDefaultPhoneFormattingPattern = R"(^(?:\D*8\D*6)|\D)";
inline constexpr auto kDefaultPhonePrepend = "86";

// The suggestions used when "email_whitelist" is absent.
QStringList defaultEmailDomainSuggestions();

// True when the text is non-empty and "invalid_input_regex" matches in it.
bool isInvalidInput(const QString &text);
// True when the text is non-empty and "email_regex" matches in it.
bool isValidEmail(const QString &text);
// True when the text is non-empty and "phone_regex" matches in it.
bool isValidPhone(const QString &text);
// The text with every match of "phone_formatting_regex" removed, scanning from the start;
// unchanged when the text or the pattern is empty.
QString normalizePhone(const QString &text);
// "phone_prepend" (even a configured empty text replaces the default) followed by
// normalizePhone of the text.
QString prependPhoneCode(const QString &text);

struct AccountClassification {
    QString type;    // kAccountTypePhone, kAccountTypeEmail or kAccountTypeUsername
    QString account; // the account as sent
};

// A phone account when isValidPhone holds (sent through prependPhoneCode), else an e-mail
// account when isValidEmail holds, else a username; the last two are sent as typed.
// Requests also send the typed text as "original_username" when it differs from `account`.
AccountClassification classifyAccount(const QString &typed);

// The length rule of accounts as sent and of passwords.
bool hasValidCredentialLength(const QString &text);

// The e-mail domains offered for completion, each beginning with "@": the built-in list
// when "email_whitelist" is absent; otherwise its value in lower case without "@(" and
// ")", split at "|", each piece after an "@", repeats dropped (the first kept).
QStringList emailDomainSuggestions();

// Configured patterns are written for a JavaScript-style engine: the same pattern for
// QRegularExpression. There "$" outside a class is the end of the text only (PCRE would
// also accept a final newline), "\s" and "\S" know the Unicode spaces, "." takes no line
// terminator ("\r", U+2028 and U+2029 besides "\n"), and "\uXXXX" is the code unit XXXX
// (a "\u" without four hexadecimal digits is the letter u).
QString javaScriptPatternDialect(const QString &pattern);

} // namespace corvalen::app
