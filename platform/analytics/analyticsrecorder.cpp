/*
 * Looks up the analytics identifiers for a bundle id and picks the recorder that events go to.
 * Rows are read from the settings at each lookup, with built-in rows as the fallback, so a lookup
 * has at least one row to return. The recorder comes from a factory slot shared by the whole
 * process when one is set, else it is the file recorder.
 */
#include "platform/analytics/analyticsrecorder.h"

#include "platform/analytics/fileanalyticsrecorder.h"
#include "platform/settings/settings.h"

namespace corvalen::platform {

namespace {

AnalyticsRecorderFactory &factoryOverride()
{
    static AnalyticsRecorderFactory factory;
    return factory;
}

QString member(const nlohmann::ordered_json &row, const char *key)
{
    // A missing key and a value of another type both give an empty text: {"app_id": 7} must not
    // reach get<std::string>(), which would throw.
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

std::vector<AnalyticsOptions> analyticsOptionRows()
{
    // The project's identifiers are deployment values; only the bundle ids are built in.
    std::vector<AnalyticsOptions> rows{
        {QStringLiteral("com.corvalen.mac"), {}, {}, {}, {}, {}},
        {QStringLiteral("com.corvalen.macos"), {}, {}, {}, {}, {}},
        {QStringLiteral("com.tessaroll.app"), {}, {}, {}, {}, {}},
    };
    const auto configured = Settings::instance().value("analytics_options");
    if (!configured || !configured->is_array() || configured->empty())
        return rows;
    std::vector<AnalyticsOptions> fromSettings;
    for (const auto &row : *configured) {
        if (!row.is_object())
            continue;
        fromSettings.push_back({member(row, "bundle_id"), member(row, "api_key"),
                                member(row, "app_id"), member(row, "sender_id"),
                                member(row, "project_id"), member(row, "storage_bucket")});
    }
    // Configured rows replace the built-in ones as a whole, but a list without objects, such as
    // [1, 2], falls back to them.
    return fromSettings.empty() ? rows : fromSettings;
}

AnalyticsOptions analyticsOptionsFor(const QString &bundleId)
{
    const auto rows = analyticsOptionRows();
    for (const auto &row : rows)
        if (row.bundleId == bundleId)
            return row;
    // front() needs a non-empty vector, which both outcomes of analyticsOptionRows() give.
    return rows.front();
}

std::shared_ptr<AnalyticsRecorder> makeAnalyticsRecorder(const QString &directory)
{
    if (factoryOverride())
        return factoryOverride()(directory);
    return std::make_shared<FileAnalyticsRecorder>(directory);
}

void setAnalyticsRecorderFactory(AnalyticsRecorderFactory factory)
{
    factoryOverride() = std::move(factory);
}

} // namespace corvalen::platform
