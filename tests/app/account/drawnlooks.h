#pragma once
// What the drawn-screen tests share: the four looks (two brands, two languages), the live
// language switch as the language page makes it, and no page tours over the grabs (the
// tours are screens of their own).
#include <chrono>
#include <optional>
#include <string>

#include <QString>

#include "app/content/state/contenthooks.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/languagepage.h"
#include "tests/app/shell/shellfixture.h"

namespace corvalen::testing {

struct Look {
    const char *brand;
    const char *language;
    std::string name() const { return std::string(brand) + "_" + language; }
    QString brandKey() const { return QString::fromLatin1(brand); }
    QString languageCode() const { return QString::fromLatin1(language); }
};

inline const Look kDrawnLooks[] = {
    {"corvalen", "en"}, {"corvalen", "zh_hans"}, {"ruvo", "en"}, {"ruvo", "zh_hans"}};

inline QCoro::Task<void> loadNoToursInDrawnTests(QString, std::optional<std::chrono::milliseconds>)
{
    co_return;
}

inline void drawnSetUp()
{
    app::ContentLoaders loaders;
    loaders.loadTours = loadNoToursInDrawnTests;
    app::setContentLoaders(std::move(loaders));
}

inline void drawnTearDown()
{
    app::setCurrentLanguage(QStringLiteral("en"));
    app::setContentLoaders({});
}

// Switches the running app to `language` as the language page does, and waits for the
// language's configuration that the switch fetches.
inline void switchLanguageLive(AppRootFixture &ui, const QString &language)
{
    app::LocaleModel *locale = ui.root->models()->lookup<app::LocaleModel>();
    if (!locale || locale->currentLanguage() == language)
        return;
    app::switchLanguage(*locale, language, ui.root, {});
    waitUntil([&]() { return app::RemoteConfig::shared().configByLanguage().contains(language); });
    processEvents();
}

} // namespace corvalen::testing
