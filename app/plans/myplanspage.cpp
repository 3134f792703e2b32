/*
 * Lists the user's orders, enabled ones first and disabled ones after, and lets the user move to
 * another enabled order. dependenciesChanged starts the loading of user and orders, and refresh
 * rebuilds the rows from AccessModel. A click leads to chooseAccess, which asks for confirmation,
 * and on to switchPlan, which sends the request and reports to onSwitchDone or onSwitchFailed. The
 * rows depend on m_currentOid, the order in use, and m_selectedOid, the one being switched to;
 * m_deviceCount decides whether the dialog carries a warning.
 */
#include "app/plans/myplanspage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/account/state/usermodel.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/state/accessmodel.h"
#include "app/plans/state/planswitch.h"
#include "app/service/apiexception.h"
#include "app/service/usermodelerror.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/busyscope.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/gotoroute.h"
#include "app/ui/loadingpopup.h"
#include "app/ui/pagescaffold.h"
#include "app/ui/pagetour.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/textlabel.h"

namespace corvalen::app {

namespace {

constexpr QRgb kMyPlansRed = 0xFFF44336;
constexpr char32_t kSwitchSuccessIcon = 0xE159;

// Rethrows the stored exception to find out its type. No error, another type or a missing message
// gives an empty text, and nothing is thrown to the caller.
QString myPlansErrorMessage(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return e.message();
    } catch (const UserModelError &e) {
        return e.message().value_or(QString());
    } catch (...) {
    }
    return {};
}

// The token is a value because the coroutine may outlive its caller. A destroyed model ends it
// without a load.
QCoro::Task<void> myPlansLoadAccesses(QPointer<AccessModel> accesses, QString token)
{
    if (accesses)
        co_await accesses->loadAccesses(token);
}

// The switch as the account model offers it, adapted to the busy scope's callbacks.
QCoro::Task<void> myPlansSwitchRequest(QPointer<UserModel> users, QString oid,
                                       QPointer<MyPlansPage> page,
                                       std::function<void(const UserRecord &)> onSwitched,
                                       std::function<void(std::exception_ptr)> onFailed,
                                       std::function<void()> onDone, std::function<void()> onError)
{
    // With the model gone no callback runs; the clean-up in switchPlan after its wait covers that
    // case.
    if (!users)
        co_return;
    // The page's handler is skipped when the page is gone, but onError still runs so that the busy
    // scope can end. The page is served first, before the scope is told.
    UserModelErrorHandler failed = [page, onFailed, onError](std::exception_ptr e) {
        if (page)
            onFailed(e);
        onError();
    };
    std::function<void(const UserRecord &)> switched = [page, onSwitched,
                                                        onDone](const UserRecord &r) {
        if (page)
            onSwitched(r);
        onDone();
    };
    UserModel *model = users.data();
    co_await requestPlanSwitch(model, oid, std::move(failed), std::move(switched));
}

} // namespace

// Gives whole days, with a "+" when part of a day is left over: 90000 seconds give 1 and "+",
// exactly 86400 give 1 without it, and 3600 give 0 and "+".
QString planSwitchDaysText(qint64 seconds)
{
    // A negative count is raised to 0, or the days and the remainder would turn negative too.
    const qint64 s = std::max<qint64>(seconds, 0);
    TranslateOptions o;
    o.params = {{QStringLiteral("days"), QString::number(s / 86400)},
                {QStringLiteral("day_unit"), translate(QStringLiteral("day_unit"))},
                {QStringLiteral("day_plus"), s % 86400 ? QStringLiteral("+") : QString()}};
    return translateFirst(
        {QStringLiteral("plan_switch_days_remain_plus"), QStringLiteral("plan_switch_days_remain")},
        o);
}

// Builds the fixed parts once; the order rows are added to m_rows later by rebuildRows. A framed
// page gets a scaffold and a scrolling body, an unframed one only the content, with no scrolling
// of its own.
MyPlansPage::MyPlansPage(bool framed, QWidget *parent)
    : toolkit::Page(parent)
    , m_framed(framed)
{
    setObjectName(QStringLiteral("my_plans_page"));
    const bool second = brandTheme()->isSecondBrand();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("my_plans_content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(8);
    // The second brand has its title in the scaffold instead, so an unframed page of that brand
    // shows none.
    if (!second) {
        auto *heading =
            toolkit::makeTextLabel(translate(QStringLiteral("my_plan")), 26, true,
                                   accentText(*brandTheme()), content, {.wordWrap = false});
        heading->setObjectName(QStringLiteral("my_plans_heading"));
        heading->setAlignment(Qt::AlignHCenter);
        column->addWidget(heading);
    }
    m_progress = new QProgressBar(content);
    // A range from 0 to 0 makes Qt show a running bar without a value, as the load has no measured
    // progress.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->hide();
    // As high as the bar and shown in its place, so the rows do not jump when loading starts or
    // ends.
    m_gap = new QWidget(content);
    m_gap->setFixedHeight(4);
    column->addWidget(m_progress);
    column->addWidget(m_gap);
    const QColor text = second ? QColor(Qt::black) : QColor(Qt::white);
    auto *header = new QWidget(content);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addWidget(toolkit::makeTextLabel(translate(QStringLiteral("plan")), 16, true, text,
                                                header, {.wordWrap = false}));
    headerRow->addStretch();
    headerRow->addWidget(toolkit::makeTextLabel(translate(QStringLiteral("pay_time")), 16, true,
                                                text, header, {.wordWrap = false}));
    column->addWidget(header);
    auto *rows = new QWidget(content);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(12);
    column->addWidget(rows);
    column->addStretch();

    if (m_framed) {
        PageScaffoldOptions o;
        if (second)
            o.title = translate(QStringLiteral("my_plan"));
        PageScaffold::fill(this, scrollingPageBody(content), o);
    } else {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }
}

MyPlansPage::~MyPlansPage() = default;

void MyPlansPage::setUp()
{
    watch<LocaleModel>();
    if (brandTheme()->isSecondBrand())
        showPageTour(this, QStringLiteral("myPlans"));
}

// Starts one reload of the user and the orders once both models are idle. Until then the early
// return leaves m_needsRefresh set, and a later run picks it up.
void MyPlansPage::dependenciesChanged()
{
    UserModel *users = watch<UserModel>();
    AccessModel *accesses = watch<AccessModel>();
    const bool signedIn = users && isSignedIn(*users);
    // Only the step from signed out to signed in asks for a reload. Being signed in is not enough,
    // or the changes a reload makes to the models would start the next one.
    m_needsRefresh = m_needsRefresh || (!m_wasSignedIn && signedIn);
    m_wasSignedIn = signedIn;
    // Taken before the early return, so the marked order follows the user even when nothing is
    // loaded.
    m_currentOid = users && users->user() ? users->user()->oid : std::nullopt;
    if (!m_needsRefresh || !users || users->busy() || !accesses || accesses->busy())
        return;
    QPointer<MyPlansPage> self(this);
    RefreshUserOptions options;
    options.withDevices = true;
    // The page may be gone when this runs. A value other than a UserRecord brings no new data, so
    // the old order and device count stay.
    options.onDone = [self](const RefreshDoneValue &value) {
        if (!self || !std::holds_alternative<UserRecord>(value))
            return;
        const UserRecord &record = std::get<UserRecord>(value);
        // The device count is the number of tokens; anything but an array counts as 0.
        self->m_deviceCount = int(record.tokens.is_array() ? record.tokens.size() : 0);
        self->m_currentOid = record.oid;
        self->markNeedsRefresh();
    };
    toolkit::spawn(users->refreshUserStatus(std::move(options)));
    // The orders do not wait for the refreshed user, so they are loaded with the token known now.
    const QString token = users->user() ? users->user()->token : QString();
    toolkit::spawn(reloadAccesses(token));
    m_needsRefresh = false;
}

QCoro::Task<void> MyPlansPage::reloadAccesses(QString token)
{
    QPointer<MyPlansPage> self(this);
    QPointer<AccessModel> accesses = read<AccessModel>();
    if (!accesses)
        co_return;
    // Set before the refresh is asked for, so the bar can show even before the model reports
    // itself busy.
    m_reloading = true;
    markNeedsRefresh();
    // The load reports through the model, not through callbacks: the scope ends with it.
    CallbackOperation load = [accesses, token](std::function<void()>, std::function<void()>) {
        return myPlansLoadAccesses(accesses, token);
    };
    co_await runAlwaysCompleting(load, nullptr, &m_reloading, this);
    // A last refresh after the load, to hide the bar and show the loaded orders.
    if (self)
        self->markNeedsRefresh();
}

// Shows either the bar or the gap and rebuilds the rows from scratch, so no state may be kept in a
// row widget between refreshes.
void MyPlansPage::refresh()
{
    const AccessModel *accesses = read<AccessModel>();
    const bool busy = m_reloading || (accesses && accesses->busy());
    m_progress->setVisible(busy);
    m_gap->setVisible(!busy);
    rebuildRows();
}

void MyPlansPage::rebuildRows()
{
    // takeAt hands over the layout item but not its widget, so both have to be removed. The widget
    // is hidden at once and deleted later, which lets a signal handler of the old row finish
    // first.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // These point to or describe the rows just removed and must not outlive them.
    m_choices.clear();
    m_rowTexts.clear();
    m_upgrade = nullptr;
    const AccessModel *accesses = read<AccessModel>();
    if (!accesses)
        return;
    // The sequence of these two loops sets the index that rowTexts takes: enabled orders, then
    // disabled ones.
    for (const AccessRecord &a : accesses->enabled())
        addRow(a, true);
    for (const AccessRecord &a : accesses->disabled())
        addRow(a, false);
}

// Adds one order at the end of the list. Its colour tells its state: accent for the one in use,
// red for a disabled one, otherwise the plain text colour of the brand.
void MyPlansPage::addRow(const AccessRecord &access, bool enabled)
{
    const auto brand = brandTheme();
    const bool second = brand->isSecondBrand();
    const QString oid = access.oid.value_or(QString());
    // The oid is tested first because two empty optionals compare equal: without that test an
    // order with no oid would pass as current for a user who has none.
    const bool current = enabled && access.oid && access.oid == m_currentOid;
    // While a switch runs the confirmed order is marked; once m_selectedOid is reset the mark
    // falls back to the current one.
    const QString group = m_selectedOid ? *m_selectedOid : m_currentOid.value_or(QString());
    QColor color = second ? QColor(Qt::black) : QColor(Qt::white);
    if (current)
        color = accentText(*brand);
    // Red for an ended order, shaded where it would not read on the page.
    if (!enabled)
        color = readableOnPage(QColor::fromRgba(kMyPlansRed), *brand);

    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("my_plans_row"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto *choice = new QRadioButton(row);
    // Qt's own exclusion works among buttons of one parent, and each button here sits in its own
    // row. The mark is set by comparing order ids instead.
    choice->setAutoExclusive(false);
    choice->setChecked(oid == group);
    // The order in use needs no switch, and a disabled one cannot be chosen.
    choice->setEnabled(enabled && !current);
    choice->setProperty("oid", oid);
    choice->setAccessibleName(access.name);
    line->addWidget(choice, 0, Qt::AlignTop);
    m_choices.append(choice);

    // The order in use and disabled ones show the seconds left; an enabled order not in use shows
    // its `time` value.
    const qint64 seconds = (current || !enabled) ? access.secondsLeft : access.time;
    const QString days = planSwitchDaysText(seconds);
    TranslateOptions devicesOptions;
    devicesOptions.params = {{QStringLiteral("count"), QString::number(access.link)}};
    const QString devices = translate(access.link == 1 ? QStringLiteral("plan_device")
                                                       : QStringLiteral("plan_device_plural"),
                                      devicesOptions);
    const QString date = access.payTime ? access.payTime->toString(QStringLiteral("yyyy/MM/dd"))
                                        : translate(QStringLiteral("not_applicable"));
    // The same texts as on the labels, in the sequence name, days, devices, date.
    m_rowTexts.append({access.name, days, devices, date});

    auto *left = new QVBoxLayout;
    left->setSpacing(2);
    left->addWidget(toolkit::makeTextLabel(access.name, 14, true, color, row, {.wordWrap = false}));
    left->addWidget(toolkit::makeTextLabel(days, 12, false, color, row, {.wordWrap = false}));
    left->addWidget(toolkit::makeTextLabel(devices, 12, false, color, row, {.wordWrap = false}));
    line->addLayout(left, 1);
    auto *right = new QVBoxLayout;
    right->setSpacing(4);
    auto *dateLabel = toolkit::makeTextLabel(date, 14, true, color, row, {.wordWrap = false});
    dateLabel->setAlignment(Qt::AlignRight);
    right->addWidget(dateLabel);
    const bool upgradeOn = isSwitchOn(RemoteConfig::shared().value(
        QStringLiteral("plan_upgrade_status"), QStringLiteral("true")));
    // The upgrade is offered on the current order only, if it belongs to this app and the remote
    // switch is on. Otherwise m_upgrade stays null, so it must be tested before use.
    if (current && access.app == appKey() && upgradeOn) {
        m_upgrade = new toolkit::StyledButton(
            translateFirst({QStringLiteral("plan_upgrade_navigate_button"),
                            QStringLiteral("plan_upgrade_button"), QStringLiteral("upgrade")}),
            row);
        m_upgrade->setObjectName(QStringLiteral("plan_upgrade_button"));
        toolkit::ButtonStyle style = primaryButtonStyle(*brand);
        style.minimumSize = QSize(85, 32);
        style.padding = QMargins(12, 4, 12, 4);
        m_upgrade->setButtonStyle(style);
        m_upgrade->setLabelFont(12);
        connect(m_upgrade, &QAbstractButton::clicked, this,
                [this]() { goToRoute(this, QStringLiteral("planUpgrade")); });
        right->addWidget(m_upgrade, 0, Qt::AlignRight);
    }
    right->addStretch();
    line->addLayout(right);
    m_rows->addWidget(row);

    if (enabled && !current) {
        // The order is copied into the handler, because the model may replace its list before the
        // click.
        connect(choice, &QAbstractButton::clicked, this, [this, access, choice]() {
            // The marker stays where it was until a switch is confirmed.
            choice->setChecked(false);
            toolkit::spawn(chooseAccess(access));
        });
    }
}

QStringList MyPlansPage::rowTexts(int index) const
{
    // value() gives an empty list for an index out of range, where at() would not be allowed.
    return m_rowTexts.value(index);
}

// Asks before it switches. The order is taken by value, as the row and its handler can be gone by
// the time the dialog is answered.
QCoro::Task<void> MyPlansPage::chooseAccess(AccessRecord access)
{
    QPointer<MyPlansPage> self(this);
    ConfirmDialogOptions o;
    o.title = translate(QStringLiteral("plan_switch_title"));
    o.showCancel = true;
    // Warns when the chosen order allows fewer devices than are counted now: 2 allowed with 3
    // counted shows the warning, 3 with 3 does not.
    if (access.link < m_deviceCount) {
        auto *warning =
            toolkit::makeTextLabel(translate(QStringLiteral("switch_plan_confirm_body")), 12, false,
                                   Qt::black, nullptr, {.wordWrap = false});
        warning->setObjectName(QStringLiteral("switch_plan_warning"));
        warning->setWordWrap(true);
        o.content = {warning};
    }
    auto *dialog = new ConfirmDialog(std::move(o));
    const QVariant result = co_await toolkit::showDialog(this, dialog);
    // Only an explicit true goes on; an empty value or one of another type counts as a no.
    if (!self || !(result.typeId() == QMetaType::Bool && result.toBool()))
        co_return;
    // Set only after the confirmation, since from here on the rows mark this order and switchPlan
    // sends its id.
    m_selectedOid = access.oid.value_or(QString());
    markNeedsRefresh();
    co_await switchPlan();
}

// Expects m_selectedOid to be set, and drops the call while another switch is running. The two
// outcomes are handled in the callbacks; what is left is tidied up after the wait.
QCoro::Task<void> MyPlansPage::switchPlan()
{
    if (m_switching)
        co_return;
    m_switching = true;
    QPointer<MyPlansPage> self(this);
    // A popup left from an earlier switch is removed before its pointer is overwritten.
    if (m_popup)
        m_popup->deleteLater();
    m_popup = new LoadingPopup(this);
    toolkit::spawn(showLoadingPopup(*m_popup, this));
    QPointer<UserModel> users = read<UserModel>();
    // Copied, because the callbacks reset m_selectedOid.
    const QString oid = m_selectedOid.value_or(QString());
    // `self` is not tested here or in `failed`: myPlansSwitchRequest calls them only after its own
    // test of the page.
    std::function<void(const UserRecord &)> switched = [self](const UserRecord &r) {
        self->onSwitchDone(r);
    };
    std::function<void(std::exception_ptr)> failed = [self](std::exception_ptr e) {
        self->onSwitchFailed(e);
    };
    CallbackOperation request = [users, oid, self, switched, failed](
                                    std::function<void()> onDone, std::function<void()> onError) {
        return myPlansSwitchRequest(users, oid, self, switched, failed, std::move(onDone),
                                    std::move(onError));
    };
    co_await runAlwaysCompleting(request, m_popup, &m_switching, this);
    // Logged once the request has ended, whether it succeeded or failed. It comes before the test
    // of `self`, so nothing on this line may use the page.
    logEvent(QStringLiteral("switch_plan"));
    if (!self)
        co_return;
    // Also when neither callback ran (a revoked sign-in): the choice ends with the request.
    m_selectedOid.reset();
    markNeedsRefresh();
}

// Takes the current order and the device count from the reply, so the mark moves without waiting
// for the orders to be loaded again.
void MyPlansPage::onSwitchDone(const UserRecord &record)
{
    m_switching = false;
    m_selectedOid.reset();
    m_deviceCount = int(record.tokens.is_array() ? record.tokens.size() : 0);
    m_currentOid = record.oid;
    markNeedsRefresh();
    // The popup is dismissed before the alert opens, so the two do not compete for the screen.
    if (m_popup)
        dismissLoadingPopup(*m_popup);
    AlertDialogOptions o;
    o.header = new toolkit::IconView(kSwitchSuccessIcon, 60, accentText(*brandTheme()));
    o.title = translate(QStringLiteral("plan_switch_success_title"));
    toolkit::spawn(showAlertDialog(this, std::move(o)));
}

// m_currentOid is left alone, so dropping the selection puts the mark back on the order still in
// use.
void MyPlansPage::onSwitchFailed(std::exception_ptr error)
{
    m_switching = false;
    m_selectedOid.reset();
    markNeedsRefresh();
    if (m_popup)
        dismissLoadingPopup(*m_popup);
    AlertDialogOptions o;
    o.header = themedErrorImage();
    o.title = translate(QStringLiteral("plan_switch_failed_title"));
    // Empty for error types that myPlansErrorMessage does not know; the title then has to stand
    // alone.
    o.message = myPlansErrorMessage(error);
    o.titleColor = QColor::fromRgba(kMyPlansRed);
    toolkit::spawn(showAlertDialog(this, std::move(o)));
}

} // namespace corvalen::app
