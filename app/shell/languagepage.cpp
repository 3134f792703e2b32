/*
 * Switches the app's language and shows the page that offers the choice. A tap on a row runs
 * switchLanguageAndLog(), which looks up the locale model and passes it to switchLanguage(). That
 * applies the local changes in a fixed order, notifies the model's listeners and then starts the
 * slower loads as separate tasks. The page watches the same model, and its refresh() translates
 * the title again and builds new rows.
 */
#include "app/shell/languagepage.h"

#include <QPointer>

#include "app/connection/state/nodemodel.h"
#include "app/content/state/configrefresh.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/logservice.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/service/translationfetch.h"
#include "app/shell/menusection.h"
#include "app/shell/settingspage.h"
#include "app/shell/tray.h"
#include "app/ui/apptheme.h"
#include "app/ui/pagescaffold.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

const QString kLanguageKey = QStringLiteral("langCode");
constexpr std::chrono::milliseconds kLanguageConfigMaxAge{60'000};
constexpr std::chrono::milliseconds kLanguageMessageDuration{4000};

QCoro::Task<void> languageRefreshConfig(QPointer<LocaleModel> model, QString code)
{
    RefreshConfigOptions options;
    options.maxAge = kLanguageConfigMaxAge;
    // Not due: the configuration cached for the language applies instead.
    options.reapplyWhenNotDue = true;
    co_await refreshRemoteConfig(std::move(options));
    // The model may be gone, or the user may have switched again, while the refresh was awaited. A
    // refresh started for "en" must not notify once "zh_hans" is current.
    if (model && model->currentLanguage() == code)
        model->notifyListeners();
}

QCoro::Task<void> languageLoadRegions(QPointer<NodeModel> nodes, QString code)
{
    if (nodes)
        co_await nodes->loadRegions(std::move(code));
}

void languageStore(const QString &code)
{
    // With neither a registered nor an existing store, the choice is not written and the switch
    // still goes on.
    auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
    if (!store)
        store = existingKeyValueStore();
    if (store)
        toolkit::spawn(store->setString(kLanguageKey, code));
}

} // namespace

const QStringList &appLanguages()
{
    static const QStringList languages{kLanguageEnglish, kLanguageChinese};
    return languages;
}

void switchLanguage(LocaleModel &model, const QString &code, const QWidget *context,
                    const std::function<void(const QString &code)> &callback)
{
    // Also keeps codes the app does not offer out of the stored preference.
    if (code == model.currentLanguage() || !appLanguages().contains(code))
        return;
    // This call and afterAppIdentityChange() enclose the language change; a new step that alters
    // the app's language belongs between them.
    beforeAppIdentityChange();
    model.store().setLanguage(code);
    setCurrentLanguage(code);
    languageStore(code);
    afterAppIdentityChange();
    toolkit::spawn(updateWindowTitle(&model));
    refreshTrayMenu();
    if (callback)
        callback(code);
    // A configuration cached for the language applies at once and before the listeners run, so
    // they do not read the previous language's values. Without one, the present configuration
    // stays until the refresh below brings another.
    const auto &configs = RemoteConfig::shared().configByLanguage();
    if (const auto it = configs.constFind(code); it != configs.constEnd())
        RemoteConfig::shared().setRemoteConfig(*it, code);
    model.notifyListeners();

    // The spawned refresh can outlive the model, so it gets a guarded pointer.
    QPointer<LocaleModel> guarded(&model);
    toolkit::spawn(loadRemoteTranslations(model.store(), code));
    toolkit::spawn(languageRefreshConfig(guarded, code));
    NodeModel *nodes = context ? toolkit::readModel<NodeModel>(context) : nullptr;
    // Reached without a context and also when the context has no node model. If the root has none
    // either, languageLoadRegions() gets a null pointer and does nothing.
    if (!nodes)
        nodes = toolkit::readModel<NodeModel>(navigatorKey().currentContext());
    toolkit::spawn(languageLoadRegions(QPointer<NodeModel>(nodes), code));
}

void showLanguageSetMessage(const QString &code, const QWidget *context)
{
    TranslateOptions options;
    // The code is itself the translation key of the language's name. When called from
    // switchLanguage() the new language is already set, so the message appears in it.
    options.params = {{QStringLiteral("lang"), translate(code)}};
    const QString text = translate(QStringLiteral("language_set"), options);
    const QWidget *target = context ? context : navigatorKey().currentContext();
    if (target)
        toolkit::showSnackBar(target, text, kLanguageMessageDuration);
}

void switchLanguageAndLog(const QString &code, const QWidget *context)
{
    LocaleModel *model = context ? toolkit::readModel<LocaleModel>(context) : nullptr;
    if (!model)
        model = toolkit::readModel<LocaleModel>(navigatorKey().currentContext());
    if (model) {
        // If the widget is destroyed before the callback runs, the pointer turns null and the
        // message falls back to the root navigator.
        QPointer<const QWidget> where(context);
        switchLanguage(*model, code, context,
                       [where](const QString &c) { showLanguageSetMessage(c, where); });
    }
    logEvent(QStringLiteral("lang_code_switch"), {{QStringLiteral("type"), code}});
}

// ---- LanguagePage ----

LanguagePage::LanguagePage(QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("languages"));
    // Each row names its language in that language, so both files are needed.
    for (const QString &code : appLanguages())
        if (!TranslationStore::shared().translations().contains(code))
            TranslationStore::shared().loadAssetTranslations(code);
    m_list = new SettingsCardList;
    PageScaffoldOptions options;
    options.title = translate(QStringLiteral("languages_title"));
    m_scaffold = PageScaffold::fill(this, m_list, options);
    rebuild();
}

void LanguagePage::dependenciesChanged()
{
    watch<LocaleModel>();
}

void LanguagePage::refresh()
{
    m_scaffold->setTitle(translate(QStringLiteral("languages_title")));
    rebuild();
}

void LanguagePage::rebuild()
{
    QPointer<LanguagePage> self(this);
    const QString current = TranslationStore::shared().currentLanguage();
    // m_rows holds the same widgets that go to the card list, so both are replaced together;
    // otherwise rows() would return rows of an earlier build.
    m_rows.clear();
    QList<QWidget *> widgets;
    for (const QString &code : appLanguages()) {
        SettingsRowOptions row;
        // Looks the name up in the row's own language: the key "zh_hans" is read from the
        // "zh_hans" texts, whatever language is current.
        TranslateOptions own;
        own.language = code;
        row.title = translate(code, own);
        // The accent for the current language, shaded where it would not read on the row's
        // card (the second brand's amber on white).
        row.titleColor = code == current
                             ? readableOn(QColor::fromRgba(brandTheme()->accent()), menuCardColor())
                             : settingsTextColor();
        row.arrow = false;
        // The handler holds a guarded pointer, so a tap that arrives after the page is gone does
        // nothing.
        row.onTap = [self, code]() {
            if (self)
                switchLanguageAndLog(code, self);
        };
        auto *widget = new SettingsListRow(std::move(row));
        widget->setObjectName(QStringLiteral("language_") + code);
        m_rows << widget;
        widgets << widget;
    }
    m_list->setRows(widgets);
}

} // namespace corvalen::app
