#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include "app/foundation/localization.h"
#include "toolkit/ui/model.h"

namespace corvalen::app {

// The app root's translations model: the screen tree's handle on the shared translation
// store. It notifies whenever the store's texts or language change, so that pages that
// watch it redraw in the new language. Main thread only.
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

private:
    TranslationStore *m_store;
};

} // namespace corvalen::app
