#pragma once

#include <memory>

#include <QAbstractButton>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include "toolkit/ui/page.h"

class QLineEdit;
class QListWidget;

namespace corvalen::app {

class LocaleModel;
class PageScaffold;
class SettingsCardList;
class SettingsListRow;
class VpnService;

// The name of the chosen country in the UI language (of `locale`, else the shared
// store's); the translation of "not_applicable" when the code names no listed country.
QString countryDisplayName(const LocaleModel *locale = nullptr);

// A piece of a message built around a country name.
struct CountryTextSpan {
    QString text;
    bool bold = false;
    friend bool operator==(const CountryTextSpan &, const CountryTextSpan &) = default;
};
// The message split at every "{{country}}", the name (bold) in place of each; empty
// pieces are left out.
QList<CountryTextSpan> insertCountryName(const QString &message, const QString &countryName);
// The spans as rich text for a label: escaped, the bold ones at weight 700.
QString countrySpansHtml(const QList<CountryTextSpan> &spans);

// An on/off switch drawn as a track and knob: the accent when on, grey when off. Clicks
// toggle it and emit toggled(); the owner may set it back.
class CountrySwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit CountrySwitch(bool on, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(CountrySwitch)

    QSize sizeHint() const override { return {52, 32}; }
    QColor trackColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// One row of a country picker: the code it closes with, the name shown and searched, and
// further texts a search matches by their start (a dial code, say), kept as the row's
// Qt::UserRole + 1 data.
struct CountryPickerEntry {
    QString code;
    QString name;
    QStringList searchKeys;
};

// The country picker of the country page, shown in the root navigator's bottom sheet:
// a search field over the list of countries in the UI language. It closes with the
// chosen code, or with no value when dismissed.
class CountryPickerSheet final : public toolkit::Page {
    Q_OBJECT
public:
    explicit CountryPickerSheet(const QString &language, QWidget *parent = nullptr);
    // Only these rows, in this order.
    explicit CountryPickerSheet(const QList<CountryPickerEntry> &entries, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(CountryPickerSheet)

    QLineEdit *searchField() const { return m_search; }
    QListWidget *list() const { return m_list; }
    // The codes the list shows now, in order.
    QStringList visibleCodes() const;
    void choose(const QString &code);
    void applyFilter(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLineEdit *m_search = nullptr;
    QListWidget *m_list = nullptr;
    QList<QString> m_folded; // the names folded for matching, by row
    QList<QStringList> m_keys; // the further search texts folded, by row
};

// The route "country": whether the country is detected automatically (refused while the
// tunnel is up) and, when not, the picker for the chosen one. Rebuilds on every change of
// the locale model, which the country operations notify. Main thread only.
class CountryPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit CountryPage(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(CountryPage)

    CountrySwitch *automaticSwitch() const { return m_switch; }
    SettingsListRow *countryRow() const { return m_countryRow; }
    PageScaffold *scaffold() const { return m_scaffold; }

    // What a change of the switch does.
    void onAutomaticChanged(bool on);
    // Opens the picker and applies its choice; completes when the sheet closed.
    QCoro::Task<void> pickCountry();

protected:
    void dependenciesChanged() override;
    void refresh() override;

private:
    void rebuild();
    QCoro::Task<void> refuseDetectionWhileConnected();

    std::shared_ptr<VpnService> m_vpn;
    PageScaffold *m_scaffold = nullptr;
    SettingsCardList *m_list = nullptr;
    CountrySwitch *m_switch = nullptr;
    SettingsListRow *m_countryRow = nullptr;
};

} // namespace corvalen::app
