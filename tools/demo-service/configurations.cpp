// The remote configuration the demo hands out: a few values every screen reads.
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signature.h"
#include "tools/demo-service/updatepackage.h"
#include "tools/demo-service/webcontents.h"

namespace {

QJsonObject demoConfiguration(const QString &language, const QString &base)
{
    const bool chinese = language == QLatin1String("zh_hans");
    return {
        {QStringLiteral("api_version"), QStringLiteral("3")},
        {QStringLiteral("config_update_interval"), QStringLiteral("15")},
        {QStringLiteral("popup_display_limit"), QStringLiteral("3")},
        {QStringLiteral("official_web_domain"), QStringLiteral("corvalen.example")},
        {QStringLiteral("enable_coupon"), QStringLiteral("on")},
        {QStringLiteral("top_sites"), QStringLiteral("https://corvalen.example/top-sites")},
        // FAQ: the outside help site behind the page's "more" button.
        {QStringLiteral("faq_link"), QStringLiteral("https://corvalen.example/help")},
        {QStringLiteral("app_review_switch"), QStringLiteral(R"({"status":"off"})")},
        {QStringLiteral("node_region_masking"), QStringLiteral(R"({"corvalen":"off"})")},
        {QStringLiteral("anonymous_start_page"), QStringLiteral(R"({"corvalen":"login"})")},
        {QStringLiteral("session_timeout_duration"), QStringLiteral("30")},
        {QStringLiteral("guest_mode_status"), QStringLiteral("on")},
        // Account input: what the account screens accept and how a phone number is sent.
        {QStringLiteral("invalid_input_regex"), QStringLiteral("[#&;]")},
        {QStringLiteral("email_regex"),
         QStringLiteral(R"(^\w+(?:[-+.]\w+)*@\w+(?:[-.]\w+)*\.\w+(?:[-.]\w+)*$)")},
        {QStringLiteral("phone_regex"), QStringLiteral(R"(^(?:\+\s*)?(?:\d\s*){1,16}$)")},
        {QStringLiteral("phone_formatting_regex"), QStringLiteral(R"(^(?:\D*8\D*6)|\D)")},
        {QStringLiteral("phone_prepend"), QStringLiteral("86")},
        {QStringLiteral("email_whitelist"),
         QStringLiteral("@(gmail.com|outlook.com|qq.com|163.com|corvalen.example)")},
        // Ads: how often a popup asks the picture cache, and a banner unit in seconds.
        {QStringLiteral("ads_cache_attempts"), QStringLiteral("4")},
        {QStringLiteral("ads_banner_time_multiplier"), QStringLiteral("20")},
        {QStringLiteral("default_routing_mode"), QStringLiteral("Split")},
        {QStringLiteral("internet_test_status"),
         QStringLiteral(R"({"domains":["%1/check"],"status":"on","on_fail_action":"none"})")
             .arg(base)},
        // Routing: user rules in both split modes, the built-in rule texts, the popular sites.
        {QStringLiteral("routing_modes"),
         QStringLiteral(R"({"split_app":false,"split_domain":"dynamic"})")},
        {QStringLiteral("split_routing_domain_included_rules"),
         QStringLiteral(R"((?:^|.*\.)corvalen\.example$)")},
        {QStringLiteral("split_routing_domain_excluded_rules"),
         QStringLiteral(R"((?!(?:^|.*\.)lan$))")},
        {QStringLiteral("split_tunnel_rules"), QStringLiteral(R"((?:^|.*\.)corvalen\.example$)")},
        {QStringLiteral("routing_mode_read_more_link"),
         QStringLiteral("https://corvalen.example/help/routing")},
        {QStringLiteral("split_routing_popular_sites"),
         QStringLiteral(
             R"([{"name":"Google","aliasURL":["google.com","googleapis.com","gstatic.com"],"matchType":"contains"},)"
             R"({"name":"YouTube","aliasURL":["youtube.com","googlevideo.com"],"matchType":"contains"},)"
             R"({"name":"Facebook","aliasURL":["facebook.com","fbcdn.net"],"matchType":"contains"},)"
             R"({"name":"Wikipedia","aliasURL":["wikipedia.org"],"matchType":"wildcard","desc":"wikipedia.org and its language sites"},)"
             R"({"name":"GitHub","aliasURL":["github.com","githubusercontent.com"],"matchType":"wildcard"}])")},
        // Start page (second brand): the search box and the bookmarks; "url_regex" is left
        // to the app's own pattern.
        {QStringLiteral("bookmark_section_status"), QStringLiteral("on")},
        {QStringLiteral("search_bar_status"), QStringLiteral("on")},
        // Checkout: the methods offered and the inquiry page of an order.
        {QStringLiteral("payment_methods"), QStringLiteral("creditcard|alipay|usdt")},
        {QStringLiteral("rec_payment_methods"), QStringLiteral("usdt")},
        {QStringLiteral("payment_inquiry_link"),
         QString(base + QStringLiteral("/demo/pay/inquiry?oid={{oid}}"))},
        // Store: devices above a plan's own, the store's notice dialog (none) and its link.
        {QStringLiteral("max_extra_devices"), QStringLiteral("20")},
        {QStringLiteral("shop_popup"), QString()},
        {QStringLiteral("shop_popup_link"), QString()},
        // Sharing: the referral link, the app's download link and the backup address.
        {QStringLiteral("backup_domain"), QStringLiteral("https://backup.corvalen.example")},
        {QStringLiteral("refer_app_link"), QStringLiteral("https://corvalen.example/download")},
        {QStringLiteral("referral_link"), QStringLiteral("https://corvalen.example/r")},
        // Account deletion: offered on this platform in every version.
        {QStringLiteral("acc_deletion_status"), QStringLiteral(R"({"status":"on","macos":"all"})")},
        // Daily check-in: open.
        {QStringLiteral("checkin_status"), QStringLiteral("1")},
        {QStringLiteral("demo_notice"), chinese
                                            ? QStringLiteral("这是本地演示服务。")
                                            : QStringLiteral("This is the local demo service.")},
    };
}

// "--config FILE": a JSON object whose values replace or add configuration values. Read at
// every request, so a test or a person may change it while the service runs.
QString configFileOption(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--config") && i + 1 < arguments.size())
            return arguments[i + 1];
        if (arguments[i].startsWith(QLatin1String("--config=")))
            return arguments[i].mid(9);
    }
    return {};
}

QJsonObject withFileValues(QJsonObject config, const QString &file)
{
    if (file.isEmpty())
        return config;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly) || in.size() > 1024 * 1024)
        return config;
    const QJsonObject values = QJsonDocument::fromJson(in.readAll()).object();
    for (auto it = values.begin(); it != values.end(); ++it)
        config.insert(it.key(), it.value());
    return config;
}

} // namespace

CORVALEN_DEMO_ROUTES(configurations)
{
    const QString configFile = configFileOption(service.arguments());
    const QString contents = corvalen::demo::webContentsFolder(service.arguments());
    service.http().route(
        QStringLiteral("/api/v3/configurations"),
        [configFile, contents, arguments = service.arguments()](const QHttpServerRequest &request) {
            if (auto rejected = corvalen::demo::rejectUnsigned(request))
                return std::move(*rejected);
            const QString language = corvalen::demo::requestParameter(request, "lang");
            // The check address is on this service, as the app reached it.
            const QString base =
                request.url().adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString();
            // Stamps of the last change, in milliseconds; the demo's data never changes.
            static const qint64 changed = QDateTime::currentMSecsSinceEpoch();
            QJsonObject stamps{{QStringLiteral("config"), changed},
                               {QStringLiteral("translation"), changed}};
            // Content stamps follow the files, under the app's throttle keys.
            const std::pair<const char *, const char *> contentKeys[] = {
                {"ads", "ads"}, {"tour", "tour"}, {"faq", "faq"}, {"top-sites", "top_sites"}};
            for (const auto &[type, key] : contentKeys)
                if (const qint64 stamp = corvalen::demo::webContentsLastModified(
                        contents, QString::fromLatin1(type)))
                    stamps.insert(QString::fromLatin1(key), stamp);
            return QHttpServerResponse(QJsonObject{
                {QStringLiteral("data"),
                 QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                             {QStringLiteral("config"),
                              withFileValues(demoConfiguration(language, base), configFile)},
                             {QStringLiteral("app_update"),
                              corvalen::demo::demoUpdateDescription(base, arguments)},
                             {QStringLiteral("last_modified"), stamps}}}});
        });
}
