/*
 * Connects the shared translation store and the country state to the widgets that watch this
 * model, and loads the FAQ per language. loadFaq asks the client whether a fetch is due, waits for
 * the records, and then files either the new FAQ or an error text under the language it started
 * with. Pages learn of both through notifyListeners.
 */
#include "app/content/state/localemodel.h"

#include <QPointer>

#include "app/content/state/webcontents.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/service/countrystate.h"

namespace corvalen::app {

LocaleModel::LocaleModel(QObject *parent)
    : toolkit::Model(parent)
    , m_store(&TranslationStore::shared())
{
    // Connected before the initial language is chosen below, so that a change made by that choice
    // is passed on as well.
    connect(m_store, &TranslationStore::changed, this, &LocaleModel::notifyListeners);
    // The pages that show the country watch this model.
    connect(&countryState(), &CountryState::changed, this, &LocaleModel::notifyListeners);
    // The language is chosen once, when the app-wide translations model first exists.
    m_store->chooseInitialLanguageOnce();
}

QStringList LocaleModel::supportedLocales() const
{
    return {QStringLiteral("en"), QStringLiteral("zh_Hans")};
}

QCoro::Task<void> LocaleModel::loadFaq(bool force)
{
    QPointer<LocaleModel> self(this);
    // Held for the whole coroutine, because the fetch options carry only a bare pointer to the
    // client.
    const std::shared_ptr<ApiClient> client = ApiClient::shared();
    if (!client)
        co_return;
    const QString key = QStringLiteral("faq");
    // Fixed before the wait: if the user switches language meanwhile, the records are still filed
    // under the language they were requested in.
    const QString language = currentLanguage();
    FetchDueOptions due;
    due.language = language;
    due.useServerStamp = !force;
    if (!client->isFetchDue(key, due))
        co_return;
    std::vector<nlohmann::ordered_json> records;
    QString error;
    try {
        WebContentsFetchOptions options;
        options.api = client.get();
        const QString type = QString::fromLatin1(kContentTypeFaq);
        records = co_await fetchThrottledWebContents(key, type, language, options);
    } catch (const ApiException &e) {
        // Its message is the app's text for the failure.
        error = e.message();
        if (error.isEmpty())
            error = translate(QStringLiteral("unexpected_error"));
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        if (error.isEmpty())
            error = translate(QStringLiteral("unexpected_error"));
    }
    if (!error.isEmpty()) {
        // Called even when the model is gone; only the stored error and the notification need it.
        handleLocaleModelError(error);
        // The page tells the user what failed (a revoked sign-in has its own dialog).
        if (self && error != QLatin1String("invalid token") &&
            error != QLatin1String("invalid user")) {
            // The FAQ filed earlier stays in m_faq, so a page can have both old content and an
            // error.
            self->m_faqErrors.insert(language, error);
            self->notifyListeners();
        }
        co_return;
    }
    if (!self)
        co_return;
    self->m_faqErrors.remove(language);
    // Filed into a fresh value that replaces the old one whole, so the "expanded" marks that pages
    // wrote into the old records are not carried over.
    FaqCategories filed;
    fileFaqRecords(filed, records);
    self->m_faq.insert(language, std::move(filed));
    self->notifyListeners();
}

} // namespace corvalen::app
