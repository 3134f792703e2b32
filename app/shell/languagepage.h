#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>

#include "toolkit/ui/page.h"

class QWidget;

namespace corvalen::app {

class LocaleModel;
class PageScaffold;
class SettingsListRow;

// The languages the app offers, in the order the language page lists them.
const QStringList &appLanguages();

// Switches the app to `code` ("en" or "zh_hans"; anything else, or the current language,
// does nothing): the model's and the app's language, the stored "langCode", window title
// and tray, `callback`, the configuration already fetched for the language, the model's
// listeners; then, without waiting, the service's translations, the configuration refresh
// (60 s at most old) and the region names of the language through the node model found
// from `context`. Main thread only.
void switchLanguage(LocaleModel &model, const QString &code, const QWidget *context,
                    const std::function<void(const QString &code)> &callback);
// switchLanguage with showLanguageSetMessage over `context`, then the event
// "lang_code_switch" {"type": code}, also when nothing changed.
void switchLanguageAndLog(const QString &code, const QWidget *context);
// The snack bar "language_set" with the language's own name, for 4 s, on the navigator of
// `context` (else the root navigator's).
void showLanguageSetMessage(const QString &code, const QWidget *context = nullptr);

// The route "languages": one card per language, each named in its own language, the
// current one in the accent; a tap switches. Main thread only.
class LanguagePage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit LanguagePage(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(LanguagePage)

    // Object names "language_en", "language_zh_hans".
    QList<SettingsListRow *> rows() const { return m_rows; }
    PageScaffold *scaffold() const { return m_scaffold; }

protected:
    void dependenciesChanged() override;
    void refresh() override;

private:
    void rebuild();

    PageScaffold *m_scaffold = nullptr;
    class SettingsCardList *m_list = nullptr;
    QList<SettingsListRow *> m_rows;
};

} // namespace corvalen::app
