#pragma once

#include <memory>

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "app/ui/countrypicker.h"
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
