/*
 * Shows the country setting and the helpers that put a country name into a message. The page holds
 * no copy of the setting: each rebuild reads the shared country state and creates fresh rows, and
 * user actions write to that state. Switching to automatic is refused while the tunnel is up;
 * otherwise the mode is stored, a refresh is requested and detection is started. With automatic
 * off, the country row opens a picker sheet whose result becomes the chosen country.
 */
#include "app/shell/countrypage.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QScroller>
#include <QVBoxLayout>

#include "app/connection/state/vpnservice.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/countrynames.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/service/countrystate.h"
#include "app/shell/menusection.h"
#include "app/shell/settingspage.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/pagescaffold.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

const QString kCountryPlaceholder = QStringLiteral("{{country}}");
constexpr QRgb kCountryWarning = 0xFFFBC02D;
constexpr char32_t kCountryWarningIcon = 0xE33C;

QString countryLanguageOf(const LocaleModel *locale)
{
    return locale ? locale->currentLanguage() : TranslationStore::shared().currentLanguage();
}

} // namespace

QString countryDisplayName(const LocaleModel *locale)
{
    const QString name = countryNameOf(countryState().chosenCode(), countryLanguageOf(locale));
    return name.isEmpty() ? translate(QStringLiteral("not_applicable")) : name;
}

QList<CountryTextSpan> insertCountryName(const QString &message, const QString &countryName)
{
    QList<CountryTextSpan> out;
    // Splitting at n placeholders gives n + 1 parts, so the name goes before every part but the
    // first. "To {{country}}!" yields "To ", the bold name and "!". With an empty name the
    // placeholders simply vanish, and an empty message yields no spans.
    const QStringList parts = message.split(kCountryPlaceholder);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0 && !countryName.isEmpty())
            out.append({countryName, true});
        if (!parts[i].isEmpty())
            out.append({parts[i], false});
    }
    return out;
}

QString countrySpansHtml(const QList<CountryTextSpan> &spans)
{
    QString html;
    for (const CountryTextSpan &span : spans) {
        // Escaped before the bold wrapper is added, so an angle bracket or ampersand in a message
        // or name shows as text and only the wrapper acts as markup.
        const QString text = span.text.toHtmlEscaped();
        html += span.bold ? QStringLiteral("<span style=\"font-weight:700\">") + text +
                                QStringLiteral("</span>")
                          : text;
    }
    return html;
}

// ---- CountrySwitch ----

CountrySwitch::CountrySwitch(bool on, QWidget *parent)
    : QAbstractButton(parent)
{
    // Has to come before setChecked(), which has no effect on a button that is not checkable.
    setCheckable(true);
    setChecked(on);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

QColor CountrySwitch::trackColor() const
{
    // On the white card the second brand's amber is 1.8:1: the knob and track take a shade that
    // reads.
    return isChecked() ? readableOn(QColor::fromRgba(brandTheme()->accent()), menuCardColor(), 3.0)
                       : QColor::fromRgba(0xFF9E9E9E);
}

void CountrySwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At 52 by 32 the track is 44 by 20 and the knob 24 across, so the knob stands 2 pixels above
    // and below the track. Its left edge is at 2 when off and at 52 - 24 - 2 = 26 when on.
    const QRectF track(4, 6, width() - 8, height() - 12);
    p.setPen(Qt::NoPen);
    QColor fill = trackColor();
    fill.setAlphaF(isChecked() ? 0.55 : 0.45);
    p.setBrush(fill);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = height() - 8;
    const qreal x = isChecked() ? width() - knob - 2 : 2;
    p.setBrush(isChecked() ? trackColor() : QColor(0xF5, 0xF5, 0xF5));
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.drawEllipse(QRectF(x, 4, knob, knob));
    // The outline is pulled in by one pixel so that its 1.5 pixel stroke is not cut at the
    // widget's edge.
    if (hasFocus()) {
        p.setPen(QPen(trackColor(), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), height() / 2.0, height() / 2.0);
    }
}

// ---- CountryPage ----

CountryPage::CountryPage(QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("country"));
    // The service may be absent; onAutomaticChanged() then treats the tunnel as down.
    m_vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
    m_list = new SettingsCardList;
    PageScaffoldOptions options;
    options.title = translate(QStringLiteral("country_title"));
    m_scaffold = PageScaffold::fill(this, m_list, options);
    // Needs m_list, which it fills, so it comes after the list is created.
    rebuild();
}

void CountryPage::dependenciesChanged()
{
    // Subscribes the page to the locale model, whose changes lead to refresh() and so to new texts
    // and rows.
    watch<LocaleModel>();
}

void CountryPage::refresh()
{
    m_scaffold->setTitle(translate(QStringLiteral("country_title")));
    rebuild();
}

void CountryPage::rebuild()
{
    // The callbacks outlive this call, so they hold a guarded pointer and do nothing once the page
    // is gone.
    QPointer<CountryPage> self(this);
    const bool automatic = countryState().isAutomatic();

    // Every rebuild replaces the switch and both rows, so a pointer obtained from
    // automaticSwitch() or countryRow() should be fetched again after a refresh.
    m_switch = new CountrySwitch(automatic);
    m_switch->setObjectName(QStringLiteral("country_auto_switch"));
    // clicked() is emitted for user actions but not by setChecked(), so putting the switch back in
    // code does not call onAutomaticChanged() again.
    connect(m_switch, &QAbstractButton::clicked, this, [self](bool on) {
        if (self)
            self->onAutomaticChanged(on);
    });
    SettingsRowOptions switchRow;
    switchRow.title = translate(QStringLiteral("country_set_automatically"));
    switchRow.titleColor =
        automatic ? QColor::fromRgba(brandTheme()->accent()) : QColor::fromRgba(0xFF9E9E9E);
    switchRow.trailing = m_switch;
    auto *first = new SettingsListRow(std::move(switchRow));
    first->setObjectName(QStringLiteral("country_auto_row"));

    SettingsRowOptions countryRow;
    countryRow.title =
        translateFirst({QStringLiteral("setting_country"), QStringLiteral("menu_country")});
    countryRow.subtitle = countryDisplayName(read<LocaleModel>());
    countryRow.subtitleColor = settingsSubtitleColor();
    // The arrow and the tap handler go together: in automatic mode the row only displays the
    // country.
    countryRow.arrow = !automatic;
    if (!automatic) {
        countryRow.onTap = [self]() {
            if (self)
                toolkit::spawn(self->pickCountry());
        };
    }
    m_countryRow = new SettingsListRow(std::move(countryRow));
    m_countryRow->setObjectName(QStringLiteral("country_row"));
    m_list->setRows({first, m_countryRow});
}

void CountryPage::onAutomaticChanged(bool on)
{
    // The state is written before the refresh is requested, because rebuild() takes the switch
    // position and the row's behaviour from it.
    if (!on) {
        countryState().setAutomatic(false);
        markNeedsRefresh();
        return;
    }
    // Checked before anything is stored, so a refusal leaves the mode as it was. Only the switch,
    // already moved by the click, has to be set back.
    if (m_vpn && m_vpn->isTunnelUp()) {
        // Detection through the tunnel would find the tunnel's country.
        m_switch->setChecked(false);
        toolkit::spawn(refuseDetectionWhileConnected());
        return;
    }
    // Detection runs as a separate task and is not awaited, so the page shows automatic mode at
    // once, with the previous country until a result arrives.
    countryState().setAutomatic(true);
    markNeedsRefresh();
    toolkit::spawn(countryState().detectCountry());
}

QCoro::Task<void> CountryPage::refuseDetectionWhileConnected()
{
    AlertDialogOptions options;
    const QColor warning = QColor::fromRgba(kCountryWarning);
    auto *header = new toolkit::IconView(kCountryWarningIcon, 60, warning);
    header->setObjectName(QStringLiteral("country_warning_icon"));
    options.header = header;
    options.title = translate(QStringLiteral("country_fetch_failed"));
    options.titleColor = warning;
    options.message = translate(QStringLiteral("country_vpn_connected"));
    // Nothing follows this await, so no member is touched if the page goes away while the dialog
    // is open.
    co_await showAlertDialog(this, std::move(options));
}

QCoro::Task<void> CountryPage::pickCountry()
{
    // The page can be destroyed while the sheet is open, so the guard is taken before the await
    // and tested right after it.
    QPointer<CountryPage> self(this);
    toolkit::Navigator *navigator = toolkit::Navigator::of(this, true);
    if (!navigator)
        co_return;
    toolkit::RouteOptions options;
    options.name = QStringLiteral("countryPicker");
    options.kind = toolkit::RouteKind::BottomSheet;
    // Created only once a navigator is known to exist, so the early return leaves no sheet without
    // an owner.
    auto *sheet = new CountryPickerSheet(countryLanguageOf(read<LocaleModel>()));
    const QVariant result = co_await navigator->push(sheet, std::move(options));
    if (!self)
        co_return;
    const QString code = result.toString();
    // A sheet closed without a choice gives an empty code, which keeps the current country.
    if (!code.isEmpty())
        countryState().setCountry(code);
}

} // namespace corvalen::app
