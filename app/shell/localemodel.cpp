#include "app/shell/localemodel.h"

namespace corvalen::app {

LocaleModel::LocaleModel(QObject *parent) : toolkit::Model(parent), m_store(&TranslationStore::shared())
{
    connect(m_store, &TranslationStore::changed, this, &LocaleModel::notifyListeners);
    // The language is chosen once, when the app-wide translations model first exists.
    m_store->chooseInitialLanguageOnce();
}

QStringList LocaleModel::supportedLocales() const
{
    return {QStringLiteral("en"), QStringLiteral("zh_Hans")};
}

} // namespace corvalen::app
