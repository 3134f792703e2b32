/*
 * Turns a failed request into an error map for the caller, and reports the failure to analytics
 * and the log service on the way. mapRequestError drives the rest: requestErrorCode picks the code
 * that names the event and the translated message, and requestErrorEvent builds the analytics
 * fields with address, host and secrets taken out of the text. One process-wide flag makes the
 * move to custom-protocol hosts happen a single time.
 */
#include "app/service/apierrors.h"

#include <QUrlQuery>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/applog.h"
#include "app/foundation/localization.h"
#include "app/foundation/logservice.h"
#include "app/service/apiclient.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

// The reference lets mapRequestError set the flag and the test reset clear it, with no variable
// open to other code.
bool &timeoutSwitchDone()
{
    static bool done = false;
    return done;
}

QString eventUrl(const QUrl &address)
{
    // The path as it went over the wire, so that reports of one endpoint group together.
    QString url = address.path(QUrl::FullyEncoded);
    // Of the query only "cmd" is kept, so "/api/run?cmd=list&page=2" is reported as
    // "/api/run?cmd=list".
    const QUrlQuery query(address);
    if (query.hasQueryItem(QStringLiteral("cmd")))
        url += QStringLiteral("?cmd=") +
               query.queryItemValue(QStringLiteral("cmd"), QUrl::FullyDecoded);
    return url;
}

QString eventHost(const QUrl &address)
{
    QString host = address.scheme() + QStringLiteral("://") + address.host();
    const int port = address.port();
    // port() is -1 when the address names none. Ports 443 and 80 are left out whatever the scheme,
    // while 8443 is appended.
    if (port > 0 && port != 443 && port != 80)
        host += QLatin1Char(':') + QString::number(port);
    return host;
}

bool isSecretQueryKey(const QString &key)
{
    const QString lower = key.toLower();
    // Long words match anywhere in the name, so "access_token" and also "countryCode" count. "pwd"
    // and "pass" must be the whole name, otherwise "compass" would match.
    return isSecretKey(key) || lower.contains(QLatin1String("password")) ||
           lower.contains(QLatin1String("token")) || lower.contains(QLatin1String("code")) ||
           lower == QLatin1String("pwd") || lower == QLatin1String("pass");
}

} // namespace

void resetRequestErrorStateForTesting()
{
    timeoutSwitchDone() = false;
}

QString redactAddressSecrets(const QString &text, const QUrl &address)
{
    QString out = text;
    const QUrlQuery query(address);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyEncoded)) {
        // With an empty value the search text would be just "token=", which also matches in front
        // of other values.
        if (value.isEmpty() || !isSecretQueryKey(key))
            continue;
        const QString decoded = QUrl::fromPercentEncoding(value.toUtf8());
        // The key is part of the search text: for token=1, replacing the value alone would star
        // every 1 in the message. The text may quote the address encoded or decoded, so a%20b is
        // looked for as "a b" too.
        out.replace(key + QLatin1Char('=') + value, key + QStringLiteral("=***"));
        if (decoded != value)
            out.replace(key + QLatin1Char('=') + decoded, key + QStringLiteral("=***"));
    }
    return redactSecrets(out);
}

QString requestErrorCode(const RequestFailure &failure)
{
    // There is no default case, so that compilers can warn when a kind is added without a code.
    switch (failure.kind) {
    case RequestFailure::Kind::Client:
        return failure.text.toLower().contains(QLatin1String("timed out")) ? QStringLiteral("7408")
                                                                           : QStringLiteral("7400");
    case RequestFailure::Kind::Timeout:
        return QStringLiteral("9408");
    case RequestFailure::Kind::Tls:
        return QStringLiteral("9502");
    case RequestFailure::Kind::Custom:
        return failure.customCode.value_or(QStringLiteral("6000"));
    case RequestFailure::Kind::Other:
        break;
    }
    return QStringLiteral("9500");
}

QVariantMap requestErrorEvent(const RequestFailure &failure, const QUrl &address)
{
    const QString full = QString::fromUtf8(address.toEncoded());
    QString reason = failure.text;
    // Replacing an empty string would insert the mark between all characters, hence this test and
    // the one for the host.
    if (!full.isEmpty())
        reason.replace(full, QStringLiteral("[URL]"));
    // The order matters: this piece exists only after the address was replaced, and replacing the
    // host first would keep the full address from matching.
    reason.remove(QStringLiteral(", uri=[URL]"));
    if (!address.host().isEmpty())
        reason.replace(address.host(), QStringLiteral("HOST"));
    // Handles query values left in the text where the address was quoted in a form other than the
    // fully encoded one.
    reason = redactAddressSecrets(reason, address);

    QString type = failure.typeName;
    if (failure.isException) {
        // "SocketException: Connection refused" is split into prefix and reason. The search starts
        // at 1, so a text that opens with ": " gets no empty prefix.
        const qsizetype colon = reason.indexOf(QLatin1String(": "), 1);
        if (colon > 0) {
            const QString prefix = reason.left(colon);
            reason = reason.mid(colon + 2);
            QString lower = prefix.toLower();
            const qsizetype first = lower.indexOf(QLatin1String("exception"));
            // One "exception" is cut out to see whether a second remains. "ClientException with
            // SocketException" still has one, so the prefix is added to the type; a plain
            // "SocketException" has none and adds nothing.
            if (first >= 0)
                lower.remove(first, 9);
            if (lower.contains(QLatin1String("exception")))
                type = type + QStringLiteral(": ") + prefix;
        }
    }
    return {
        {QStringLiteral("url"), eventUrl(address)},
        {QStringLiteral("host"), eventHost(address)},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("type"), type},
        {QStringLiteral("code"), QString(QStringLiteral("error_") + requestErrorCode(failure))},
    };
}

Json mapRequestError(ApiClient &client, const RequestFailure &failure, const QUrl &address,
                     bool skipLogReport)
{
    const QString code = requestErrorCode(failure);

    // The flag is set before the switch, so later time-outs leave the host alone. The preference
    // is kept even when no custom-protocol host is known yet.
    if (code == QLatin1String("9408") && !timeoutSwitchDone()) {
        timeoutSwitchDone() = true;
        client.hostState().preferCustomProtocol = true;
        if (const auto host = client.fastestCustomProtocolHost())
            client.setCurrentHost(*host);
    }

    QVariantMap event = requestErrorEvent(failure, address);
    const bool probe = address.path() == QLatin1String("/light/link");
    // A copy is trimmed because the log report below still needs the "url" of the full event.
    QVariantMap eventParams = event;
    if (probe)
        eventParams.remove(QStringLiteral("url"));
    logEvent(probe ? QStringLiteral("invalid_domain") : QStringLiteral("error_app_api"),
             eventParams);

    // The code's own key is listed ahead of the general one, and both can use the code and the
    // failure's text.
    const QString message = translateFirst(
        {QStringLiteral("error_") + code, QStringLiteral("error_503_with_code")},
        {.params = {{QStringLiteral("code"), code}, {QStringLiteral("phrase"), failure.text}}});
    Json error = Json::object();
    error["raw"] = failure.toJson();
    // The caller gets the failure's own text; the "[URL]" and "HOST" marks are made for the
    // analytics event only.
    error["reason"] = failure.text.toStdString();
    error["message"] = message.toStdString();
    error["error_code"] = code.toStdString();

    if (!skipLogReport) {
        // Without a log service, or with its switch off, nothing is sent and the caller's result
        // stays the same.
        if (auto logService = toolkit::ServiceLocator::instance().maybeGet<LogService>();
            logService && logService->isReportOn(QStringLiteral("api_error"))) {
            const QString url = event.value(QStringLiteral("url")).toString();
            logService->reportToLogService({
                {QStringLiteral("reason"), redactAddressSecrets(failure.text, address)},
                {QStringLiteral("url"), url},
                {QStringLiteral("message"),
                 QString(QStringLiteral("Error: API failed with url: ") +
                         event.value(QStringLiteral("host")).toString() + url)},
            });
        }
    }
    return Json{{"error", std::move(error)}};
}

} // namespace corvalen::app
