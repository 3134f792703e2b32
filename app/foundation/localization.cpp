/*
 * Keeps the app's texts per language and turns keys into texts with their placeholders filled.
 * Choosing a language ends in setLanguage, which loads that language's file, records and publishes
 * the language, moves Qt along and only then signals the change. File texts go beneath and service
 * texts above what m_translations already holds, so the two sources may arrive in either order.
 * Lookups read that merged map, and the free functions near the end work on the shared store.
 */
#include "app/foundation/localization.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QTranslator>

#include <nlohmann/json.hpp>

#include "app/foundation/currentuser.h"
#include "app/foundation/l10nvalues_p.h"
#include "app/foundation/remoteconfig.h"
#include "toolkit/json/boundedjson.h"

namespace corvalen::app {

namespace {

Q_LOGGING_CATEGORY(lcTranslations, "corvalen.app.l10n")

const QRegularExpression &placeholderPattern()
{
    // The braces are matched as whole runs and the part between them as short as possible, so
    // "{{a}} {{b}}" gives two matches. "{{{a}}}" is a single match whose name comes out as "{a}".
    static const QRegularExpression pattern(QStringLiteral("\\{{2,}.*?\\}{2,}"));
    return pattern;
}

// A JSON null becomes a null text that is still held under its key, so translate returns it
// instead of the default text. Numbers, flags and lists keep their JSON form: 5 becomes "5".
QString textOf(const nlohmann::ordered_json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    return QString::fromStdString(value.dump());
}

// The toolkit's own texts (standard buttons, context menus) and number and date formats
// follow the app's language. Installing or removing the translator sends every widget
// QEvent::LanguageChange.
void followInQt(const QLocale &locale)
{
    QLocale::setDefault(locale);
    auto *app = QCoreApplication::instance();
    if (!app)
        return;
    // The application object owns the translator. Should that object be destroyed, the QPointer
    // turns null and the next call makes a new translator for the new application.
    static QPointer<QTranslator> qtTexts;
    if (!qtTexts)
        qtTexts = new QTranslator(app);
    QCoreApplication::removeTranslator(qtTexts);
    // Qt's built-in texts are English already, so taking the previous translator out is enough.
    if (locale.language() == QLocale::English)
        return;
    if (qtTexts->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTexts);
}

std::optional<QString> &presetLanguageValue()
{
    static std::optional<QString> language;
    return language;
}

} // namespace

std::optional<QString> presetLanguage()
{
    return presetLanguageValue();
}

void setPresetLanguage(std::optional<QString> language)
{
    presetLanguageValue() = std::move(language);
}

void handleLocaleModelError(QString message, const std::function<void(const QString &)> &callback)
{
    // The replacement text goes through the same checks below as a message that was passed in.
    if (message.isEmpty())
        message = translate(QStringLiteral("unexpected_error"));
    if (message.contains(QLatin1String("invalid token")) ||
        message.contains(QLatin1String("invalid user"))) {
        // Only a screen tree can show the account's dialog.
        const auto &hasContext = RemoteConfig::shared().hooks().hasNavigatorContext;
        if (hasContext && hasContext())
            handleRevokedSignIn(message, callback);
        return;
    }
    if (callback)
        callback(message);
}

QString fillPlaceholders(const QString &text, const QVariantMap &params)
{
    if (text.isNull())
        return text;
    // Texts without a placeholder skip gathering the values and running the pattern.
    if (!text.contains(QLatin1String("{{")))
        return text;
    const auto &user = currentUser();
    QVariantMap values = detail::appPlaceholderValues();
    // Without a user these three are empty texts, not missing values, so "{{name}}" disappears
    // from the result, whereas an unknown placeholder stays visible.
    values.insert(QStringLiteral("token"), user ? user->token : QString());
    values.insert(QStringLiteral("name"), user ? user->name.value_or(QString()) : QString());
    values.insert(QStringLiteral("uid"), user ? user->uid.value_or(QString()) : QString());
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        values.insert(it.key(), it.value());

    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    auto matches = placeholderPattern().globalMatch(text);
    // Copies the stretch before each match, then the value. For "Hi {{name}}!" the match starts at
    // 3, so "Hi " is copied; the name is the 4 characters after the first two braces; last becomes
    // 11 and the "!" is added after the loop. Matching runs over the input, not the result, so
    // braces inside a filled-in value are not expanded.
    while (matches.hasNext()) {
        const auto match = matches.next();
        out += QStringView(text).mid(last, match.capturedStart() - last);
        const QString whole = match.captured();
        const QString name = whole.mid(2, whole.size() - 4);
        const auto found = values.constFind(name);
        if (found != values.cend() && !found->isNull())
            out += found->toString();
        else
            out += whole;
        last = match.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// "zh_hans" gives "zh", and "TW" gives "cn" with mapTaiwan or "tw" without it.
QString languagePartOf(const QString &text, bool mapTaiwan)
{
    const QString first = text.split(QLatin1Char('_')).value(0).toLower();
    if (mapTaiwan && first == QLatin1String("tw"))
        return QStringLiteral("cn");
    return first;
}

TranslationStore::TranslationStore(QObject *parent)
    : QObject(parent)
{}
TranslationStore::~TranslationStore() = default;

TranslationStore &TranslationStore::shared()
{
    // The object is never deleted, so code that runs during the process's exit can still reach it.
    static auto *store = new TranslationStore;
    return *store;
}

// Looks the key up in one language only; there is no fall back to another language's text. A null
// key gives a null text, while an empty key is looked up like others.
QString TranslationStore::translate(const QString &key, const TranslateOptions &options) const
{
    if (key.isNull())
        return QString();
    const QString language = options.language.isEmpty() ? m_currentLanguage : options.language;
    // Given maps replace the store's own for this call; the two are not combined.
    const TranslationMaps &maps = options.data ? *options.data : m_translations;
    const auto byLanguage = maps.constFind(language);
    if (byLanguage != maps.cend()) {
        const auto text = byLanguage->constFind(key);
        if (text != byLanguage->cend())
            return fillPlaceholders(*text, options.params);
    }
    if (options.defaultText)
        return *options.defaultText;
    // A key without a text stands in for the text, and placeholders in the key itself are filled.
    return fillPlaceholders(key, options.params);
}

// The first key that has a text in the current language wins. With keys a and b, where only b has
// a text, the result is b's text; where neither has one and no default is given, it is the plain
// key "b", with its placeholders left unfilled.
QString TranslationStore::translateFirst(const QStringList &keys,
                                         const TranslateOptions &options) const
{
    const TranslationMaps &maps = options.data ? *options.data : m_translations;
    const auto byLanguage = maps.constFind(m_currentLanguage);
    TranslateOptions current = options;
    current.language = m_currentLanguage;
    if (byLanguage != maps.cend()) {
        for (const QString &key : keys) {
            if (byLanguage->contains(key))
                return translate(key, current);
        }
    }
    if (options.defaultText)
        return *options.defaultText;
    // An empty list gives an empty text that is not null.
    return keys.isEmpty() ? QString(QLatin1String("")) : keys.last();
}

// Goes from the most specific name to the general one. A source of "x|y" gives app_name_x|y,
// app_name_x, app_name_y and app_name_corvalen. A source without a bar is its own only part, which
// is why add drops duplicates.
QStringList TranslationStore::appNameKeys() const
{
    const QString source = detail::appSourceValue();
    QStringList keys;
    auto add = [&keys](const QString &key) {
        if (!keys.contains(key))
            keys.append(key);
    };
    add(QStringLiteral("app_name_") + source);
    for (const QString &part : source.split(QLatin1Char('|')))
        add(QStringLiteral("app_name_") + part);
    add(QStringLiteral("app_name_corvalen"));
    return keys;
}

// The built-in name is only the default: a text under one of the appNameKeys in the current
// language replaces it.
QString TranslationStore::appDisplayName() const
{
    QString base;
    if (m_currentLanguage == kLanguageEnglish)
        base = QStringLiteral("Corvalen");
    else if (m_currentLanguage == kLanguageChinese)
        base = QStringLiteral("科瓦伦");
    else
        base = translate(QStringLiteral("app_name"));
    return translateFirst(appNameKeys(), {.defaultText = base});
}

// QLocale falls back to the C locale for a name it does not know, and that is turned into English
// here. Apart from "zh_hans", only the first part of a longer name counts, so the country in it
// has no effect on formats.
QLocale TranslationStore::currentLocale() const
{
    const QStringList parts = m_currentLanguage.split(QLatin1Char('_'));
    if (parts.size() == 1) {
        const QLocale locale(parts.first());
        return locale.language() == QLocale::C ? QLocale(QLocale::English) : locale;
    }
    if (parts.size() >= 2 && parts.first() == QLatin1String("zh") &&
        parts.at(1) == QLatin1String("hans"))
        return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
    const QLocale locale(parts.first());
    return locale.language() == QLocale::C ? QLocale(QLocale::English) : locale;
}

void TranslationStore::setLanguage(const QString &language)
{
    // The store starts out with "en" as its language, so a first call with "en" must still run
    // through to publish the parameter and set up Qt. Only after that is the same language a
    // reason to stop.
    if (language == m_currentLanguage && detail::hasDefaultLanguageParameter())
        return;
    // The file's texts are in place before anyone hears of the change.
    ensureAssetTranslations(language);
    m_currentLanguage = language;
    detail::publishLanguageParameter(language);
    followInQt(currentLocale());
    Q_EMIT changed();
}

void TranslationStore::chooseInitialLanguageOnce()
{
    // The flag is set inside chooseInitialLanguage, so an earlier direct call of that method also
    // makes this one do nothing.
    if (m_languageChosen)
        return;
    chooseInitialLanguage(presetLanguage().value_or(QString()));
}

void TranslationStore::chooseInitialLanguage(const QString &presetLanguage,
                                             std::optional<QString> platformLocale)
{
    m_languageChosen = true;
    const std::optional<QString> stored = detail::storedLanguage();
    // A preset hides the stored language even when the preset is unsupported; the choice then goes
    // straight on to the platform's locale.
    QString candidate = !presetLanguage.isEmpty() ? presetLanguage : stored.value_or(QString());
    const auto supported = [](const QString &l) {
        return l == kLanguageEnglish || l == kLanguageChinese;
    };
    // With nothing usable preset or stored, "en_GB" gives "en". "zh_TW" gives "zh", which is not
    // supported by itself, then "zh_tw", which is not either, and so ends as "zh_hans". "de_DE"
    // leaves the candidate empty, which becomes English below.
    if (candidate.isEmpty() || !supported(candidate)) {
        candidate.clear();
        const QString name = platformLocale.value_or(QLocale::system().name());
        const QStringList parts = name.split(QLatin1Char('_'));
        const QString first = parts.value(0).toLower();
        if (supported(first)) {
            candidate = first;
        } else if (first == QLatin1String("zh")) {
            const QString both =
                parts.size() > 1 ? (first + QLatin1Char('_') + parts.at(1)).toLower() : QString();
            candidate = supported(both) ? both : kLanguageChinese;
        }
    }
    setLanguage(candidate.isEmpty() ? kLanguageEnglish : candidate);
    // A language taken from the platform while nothing is stored is not written, so the next start
    // follows the platform again. A stored value that lost to another choice is overwritten.
    if ((stored && *stored != m_currentLanguage) || (!stored && !presetLanguage.isEmpty()))
        detail::storeLanguage(m_currentLanguage);
    detail::publishCurrentLanguage(m_currentLanguage);
    // setLanguage may have returned early for an unchanged language, so the file is asked for here
    // as well; if it is already loaded this costs one lookup.
    ensureAssetTranslations(m_currentLanguage);
}

void TranslationStore::ensureAssetTranslations(const QString &language)
{
    if (language != kLanguageEnglish && language != kLanguageChinese)
        return;
    if (m_assetLanguages.contains(language))
        return;
    // Only a success is remembered, so a file that could not be opened is tried again the next
    // time the language is used.
    if (loadAssetTranslations(language))
        m_assetLanguages.insert(language);
}

// Starts from the file's texts and lays the held ones over them: a file with a=1 and b=2 under a
// held b=9 gives a=1 and b=9. Text that is not a JSON object adds nothing and leaves the held
// texts as they were.
void TranslationStore::mergeAssetTranslations(const QString &language, const QByteArray &fileText)
{
    const auto bounded = toolkit::parseBoundedJson(
        std::string_view(fileText.constData(), std::size_t(fileText.size())));
    QHash<QString, QString> merged;
    if (bounded && bounded.value->is_object()) {
        const nlohmann::ordered_json &parsed = *bounded.value;
        for (auto it = parsed.begin(); it != parsed.end(); ++it)
            merged.insert(QString::fromStdString(it.key()), textOf(it.value()));
    }
    const QHash<QString, QString> held = m_translations.value(language);
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        merged.insert(it.key(), it.value());
    m_translations.insert(language, merged);
    // When setLanguage moves to another language, m_currentLanguage still names the old one here,
    // so this stays quiet and listeners hear once, after the switch is complete.
    if (language == m_currentLanguage)
        Q_EMIT changed();
}

bool TranslationStore::loadAssetTranslations(const QString &language)
{
    const QString path = detail::translationFilePath(language);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Without its file the app shows keys in place of texts: say where it looked.
        qCWarning(lcTranslations, "no translation file for %s at %s", qPrintable(language),
                  qPrintable(path));
        return false;
    }
    mergeAssetTranslations(language, file.readAll());
    qCInfo(lcTranslations, "%lld texts for %s from %s",
           qint64(m_translations.value(language).size()), qPrintable(language), qPrintable(path));
    return true;
}

// The latest batch is kept apart in m_remoteTranslations, replacing the one before. In
// m_translations it is laid over the held texts, so a key absent from this batch keeps the text it
// had.
void TranslationStore::mergeRemoteTranslations(const QString &language,
                                               const QHash<QString, QString> &texts)
{
    m_remoteTranslations.insert(language, texts);
    QHash<QString, QString> merged = m_translations.value(language);
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        merged.insert(it.key(), it.value());
    m_translations.insert(language, merged);
    Q_EMIT changed();
}

void TranslationStore::markLocaleReady()
{
    // Later remote attempts may call this again; the completer is completed only once.
    if (!m_localeReady.isCompleted())
        m_localeReady.complete();
}

void TranslationStore::resetForTesting()
{
    m_currentLanguage = kLanguageEnglish;
    m_languageChosen = false;
    m_translations.clear();
    m_assetLanguages.clear();
    m_remoteTranslations.clear();
    m_contentRecords.clear();
    m_tourRecords.clear();
    // A fresh completer lets the next test wait for readiness again; one already completed cannot
    // be reused. No change is signalled, and the preset language is left as it is.
    m_localeReady = toolkit::Completer<void>();
}

QString translate(const QString &key, const TranslateOptions &options)
{
    return TranslationStore::shared().translate(key, options);
}

QString translateFirst(const QStringList &keys, const TranslateOptions &options)
{
    return TranslationStore::shared().translateFirst(keys, options);
}

QString privacyPolicyText()
{
    TranslateOptions options;
    options.params = {{QStringLiteral("app_name"), appDisplayName()}};
    return translate(QStringLiteral("privacy_policy_contents"), options);
}

QString appDisplayName()
{
    return TranslationStore::shared().appDisplayName();
}

} // namespace corvalen::app
