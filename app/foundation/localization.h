#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "toolkit/async/completer.h"

namespace corvalen::app {

// language -> key -> text
using TranslationMaps = QHash<QString, QHash<QString, QString>>;

inline const QString kLanguageEnglish = QStringLiteral("en");
inline const QString kLanguageChinese = QStringLiteral("zh_hans");

struct TranslateOptions {
    // Returned unchanged (placeholders unfilled) when the key has no text.
    std::optional<QString> defaultText{};
    // Empty: the current language. translateFirst ignores it.
    QString language{};
    // Maps to look in instead of the store's own.
    const TranslationMaps *data = nullptr;
    // Placeholder values that win over the app's own.
    QVariantMap params{};
};

// The translation store: the current language, the texts of the translation files among
// the app's assets overlaid by the texts the service sends, and the content records the
// content features keep per language. The app root's `LocaleModel` wraps the shared store;
// code outside the screen tree uses `TranslationStore::shared()`. `changed` fires whenever
// texts or the language change. Main thread only.
class TranslationStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranslationStore)

public:
    explicit TranslationStore(QObject *parent = nullptr);
    ~TranslationStore() override;

    // The process-wide store (created on first use, lives for the process).
    static TranslationStore &shared();

    const QString &currentLanguage() const { return m_currentLanguage; }
    // Picks the language at start-up (preset, stored "langCode", the platform's locale),
    // stores it when due, publishes it as the app-wide current language and loads the
    // asset file of it. `presetLanguage` is the "--lang=" value (empty: none);
    // `platformLocale` defaults to QLocale::system().name().
    void chooseInitialLanguage(const QString &presetLanguage = {},
                               std::optional<QString> platformLocale = std::nullopt);
    // chooseInitialLanguage with the command line's "--lang=" value, the first time only:
    // what the app root's LocaleModel runs when it is created.
    void chooseInitialLanguageOnce();
    // Sets the current language and the analytics default parameter "lang_code", loads the
    // language's translation file the first time, and makes Qt follow: QLocale's default
    // and Qt's own texts (qtbase_<lang> from Qt's translations folder, when installed). The
    // app-wide current language is set by the caller.
    void setLanguage(const QString &language);

    const TranslationMaps &translations() const { return m_translations; }
    const TranslationMaps &remoteTranslations() const { return m_remoteTranslations; }

    QString translate(const QString &key, const TranslateOptions &options = {}) const;
    QString translateFirst(const QStringList &keys, const TranslateOptions &options = {}) const;
    QString appDisplayName() const;
    QLocale currentLocale() const;
    QStringList appNameKeys() const;

    // File texts under the texts already held (the service's texts win).
    void mergeAssetTranslations(const QString &language, const QByteArray &fileText);
    // Loads lib/l10n/<language>.json from the app's assets; false when unreadable.
    bool loadAssetTranslations(const QString &language);
    // The service's texts of `language` over the texts held (loadRemoteTranslations,
    // app/service/translationfetch.h, fetches them).
    void mergeRemoteTranslations(const QString &language, const QHash<QString, QString> &texts);
    // Completes after the first remote attempt.
    toolkit::Completer<void> localeReady() const { return m_localeReady; }
    void markLocaleReady();

    // Content records per language and category, kept for the content features.
    QHash<QString, QHash<QString, QVariantList>> &contentRecords() { return m_contentRecords; }
    QHash<QString, QHash<QString, QVariantList>> &tourRecords() { return m_tourRecords; }

    // Tells the screens that content they show with these texts changed.
    void notifyListeners() { Q_EMIT changed(); }

    // Tests: forget every text and return to "en".
    void resetForTesting();

Q_SIGNALS:
    void changed();

private:
    void textsChanged(const QString &language);
    // Loads a language's translation file once, the first time the language is used.
    void ensureAssetTranslations(const QString &language);

    QString m_currentLanguage = kLanguageEnglish;
    bool m_languageChosen = false;
    TranslationMaps m_translations;
    QSet<QString> m_assetLanguages;
    TranslationMaps m_remoteTranslations;
    QHash<QString, QHash<QString, QVariantList>> m_contentRecords;
    QHash<QString, QHash<QString, QVariantList>> m_tourRecords;
    toolkit::Completer<void> m_localeReady;
};

// The language given on the command line; read once when the language is chosen.
std::optional<QString> presetLanguage();
void setPresetLanguage(std::optional<QString> language);

// translate / translateFirst / appDisplayName on the shared store.
QString translate(const QString &key, const TranslateOptions &options = {});
QString translateFirst(const QStringList &keys, const TranslateOptions &options = {});
QString appDisplayName();
// The privacy policy's text ("privacy_policy_contents") with the app's name of the brand in
// force filled in ("{{app_name}}").
QString privacyPolicyText();

// Fills every "{{name}}" with the app's values (app, source, clipboardSource, channel,
// platform, device, osVersion, lang, bundleID, version, build, officialWeb, token, name,
// uid; these three from currentUser()) and `params` on top; unknown names stay. A null
// text gives a null text.
QString fillPlaceholders(const QString &text, const QVariantMap &params = {});

// First "_" part of a locale or country text, lower-cased; with `mapTaiwan`, "tw" -> "cn".
QString languagePartOf(const QString &text, bool mapTaiwan = false);

// An empty message becomes the "unexpected_error" text. A message with "invalid token" or
// "invalid user" goes to handleRevokedSignIn while a screen tree exists
// (and nowhere otherwise); any other to `callback` when given.
void handleLocaleModelError(QString message,
                            const std::function<void(const QString &)> &callback = {});

} // namespace corvalen::app
