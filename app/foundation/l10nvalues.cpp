/*
 * Connects the translation code with the build values, the remote configuration, analytics,
 * logging and the settings store. Placeholder values are gathered afresh on each call, so a
 * changed channel or language shows in the next table. The language goes out by separate routes:
 * to event parameters and log context, to the current-language value, and to the settings store.
 * The store functions work with an existing store and do not create one.
 */
#include "app/foundation/analyticsservice.h"
#include "app/foundation/assets.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/l10nvalues_p.h"
#include "app/foundation/localization.h"
#include "app/foundation/logservice.h"
#include "app/foundation/remoteconfig.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app::detail {

namespace {
// Shared by the check and the publishing below, which must use the same name; the stored setting
// has its own key, "langCode".
const QString kLangCode = QStringLiteral("lang_code");
} // namespace

QVariantMap appPlaceholderValues()
{
    return {
        {QStringLiteral("app"), appKey()},
        {QStringLiteral("source"), QStringLiteral("corvalen")},
        {QStringLiteral("clipboardSource"), appSource()},
        {QStringLiteral("channel"), appChannel()},
        {QStringLiteral("platform"), QStringLiteral("macos")},
        {QStringLiteral("device"), deviceId()},
        {QStringLiteral("osVersion"), osVersion()},
        {QStringLiteral("lang"), currentLanguage()},
        {QStringLiteral("bundleID"), bundleId()},
        {QStringLiteral("version"), appVersion()},
        {QStringLiteral("build"), buildNumber()},
        {QStringLiteral("officialWeb"), RemoteConfig::shared().officialWebDomain()},
    };
}

QString appSourceValue()
{
    // The app's name follows the brand while no special source is set.
    return brandSource();
}

bool hasDefaultLanguageParameter()
{
    const auto analytics = toolkit::ServiceLocator::instance().maybeGet<AnalyticsService>();
    // Without a registered analytics service the answer is false, the same as for a parameter not
    // yet set.
    return analytics && analytics->defaultParameters().contains(kLangCode);
}

void publishLanguageParameter(const QString &language)
{
    setDefaultEventParameters({{kLangCode, language}});
    addLogContext({{kLangCode, language}});
}

void publishCurrentLanguage(const QString &language)
{
    setCurrentLanguage(language);
}

std::optional<QString> storedLanguage()
{
    const auto store = existingKeyValueStore();
    if (!store)
        return std::nullopt;
    return store->getString(QStringLiteral("langCode"));
}

void storeLanguage(const QString &language)
{
    // The save runs on its own and its result is not reported; with no store yet, the language is
    // not kept.
    if (const auto store = existingKeyValueStore())
        toolkit::spawn(store->setString(QStringLiteral("langCode"), language));
}

QString translationFilePath(const QString &language)
{
    // For "de" this gives the assets root followed by /lib/l10n/de.json.
    return assetsRoot() + QStringLiteral("/lib/l10n/") + language + QStringLiteral(".json");
}

} // namespace corvalen::app::detail
