#include "app/content/state/htmlcheck.h"

#include <QRegularExpression>

#include "app/foundation/remoteconfig.h"

namespace corvalen::app {

namespace {
// A closing tag: "</", then quoted runs or single characters other than quotes and ">".
const QString kHtmlCheck = QStringLiteral(R"(</("[^"]*"|'[^']*'|[^'">])*>)");
} // namespace

bool isHtml(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QString pattern =
        RemoteConfig::shared().value(QStringLiteral("html_check_regex"), kHtmlCheck);
    if (pattern.isEmpty())
        return false;
    const QRegularExpression re(pattern);
    return re.isValid() && re.match(text).hasMatch();
}

} // namespace corvalen::app
