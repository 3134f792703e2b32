#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>

#include "app/content/state/faq.h"
#include "app/foundation/localization.h"
#include "toolkit/model/model.h"

namespace corvalen::app {

// The app root's translations model: the screen tree's handle on the shared translation
// store. It notifies whenever the store's texts or language change, so that pages that
// watch it redraw in the new language, and when the chosen country changes. Main thread
// only.
class LocaleModel final : public toolkit::Model {
    Q_OBJECT
public:
    explicit LocaleModel(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(LocaleModel)

    TranslationStore &store() const { return *m_store; }
    QString currentLanguage() const { return m_store->currentLanguage(); }
    QString appDisplayName() const { return m_store->appDisplayName(); }
    QLocale currentLocale() const { return m_store->currentLocale(); }
    // "en", and "zh" with the subtag "hans".
    QStringList supportedLocales() const;
    QString translate(const QString &key, const TranslateOptions &options = {}) const
    {
        return m_store->translate(key, options);
    }

    // The FAQ of `language` as the last successful loadFaq filed it; empty before. Pages
    // write "expanded" into its records.
    FaqCategories &faq(const QString &language) { return m_faq[language]; }
    // Fetches and files the FAQ of the current language when isFetchDue says so for "faq"
    // (server stamps unless `force`; never while a fetch runs), then notifies. A failure
    // keeps what was filed and goes to handleLocaleModelError. Never raises.
    QCoro::Task<void> loadFaq(bool force = false);
    // Why the last loadFaq of `language` failed, in the app's words; none after one that
    // filed the FAQ (or before any).
    std::optional<QString> faqLoadError(const QString &language) const
    {
        return m_faqErrors.value(language);
    }

private:
    TranslationStore *m_store;
    QHash<QString, FaqCategories> m_faq;
    QHash<QString, std::optional<QString>> m_faqErrors;
};

} // namespace corvalen::app
