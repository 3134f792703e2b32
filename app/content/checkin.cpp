/*
 * Shows a one-button check-in card and runs a check-in from tap to result dialog. A tap passes the
 * sign-in and busy guards, puts up a loading popup, refreshes the remote config, and only then
 * sends the request if the switch is on. The reply comes back through a success or a failure
 * handler, which copies it into the shared user model, ends the busy state, and opens a dialog.
 * The button's look is derived from the user record, so a change in the model or the language
 * rebuilds it. Because the card can be destroyed at any await, the coroutines hold guarded
 * pointers and test them after resuming.
 */
#include "app/content/checkin.h"

#include <algorithm>
#include <limits>

#include <QFontMetrics>
#include <QHBoxLayout>

#include "app/account/state/usermodel.h"
#include "app/content/state/actioncontentseams.h"
#include "app/content/state/configrefresh.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/servertime.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/service/endpoints.h"
#include "app/ui/accountprompt.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/busyscope.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/gotoroute.h"
#include "app/ui/largescreen.h"
#include "app/ui/loadingpopup.h"
#include "app/ui/plancardbutton.h"
#include "app/ui/shareddialogs.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

// rebuild() switches from the first icon to the second once the user's check-in count is at least
// 1.
constexpr char32_t kCheckinIconBefore = 0xE158;
constexpr char32_t kCheckinIconAfter = 0xEF46;
constexpr char32_t kCheckinSuccessIcon = 0xE159;
constexpr char32_t kCheckinWarningIcon = 0xE33C;
// Written as alpha, red, green, blue: 0xFFFBC02D is fully opaque with red FB, green C0 and blue
// 2D. QColor::fromRgba() keeps that alpha byte.
constexpr QRgb kCheckinWarningColor = 0xFFFBC02D;
constexpr QRgb kCheckinErrorColor = 0xFFF44336;

// A missing value gives an empty string, while 0 gives "0". onCheckInSucceeded() relies on this
// difference to choose its message.
QString checkinCountText(const std::optional<int> &value)
{
    return value ? QString::number(*value) : QString();
}

// Joins the model's check-in to both the card and the operation that waits for it. The card's
// handlers are skipped once the card is gone, but onDone or onError still runs, so the waiting
// side is told either way. The arguments are taken by value because the coroutine outlives the
// call that started it.
QCoro::Task<void> checkInCardRun(QPointer<UserModel> users, QPointer<CheckInCard> card,
                                 std::function<void(const Json &)> succeeded,
                                 std::function<void(std::exception_ptr)> failed,
                                 std::function<void()> onDone, std::function<void()> onError)
{
    if (!users)
        co_return;
    UserModelErrorHandler onFailure = [card, failed, onError](std::exception_ptr error) {
        if (card)
            failed(error);
        onError();
    };
    std::function<void(const Json &)> onSuccess = [card, succeeded, onDone](const Json &data) {
        if (card)
            succeeded(data);
        onDone();
    };
    UserModel *model = users.data();
    co_await checkInAndRefresh(*model, std::move(onFailure), std::move(onSuccess));
}

} // namespace

AlertDialogBox *checkInOffDialog()
{
    AlertDialogOptions o;
    o.header = themedErrorImage();
    o.title = translate(QStringLiteral("checkin_off_title"));
    o.titleColor = QColor::fromRgba(kCheckinErrorColor);
    // The remotely configured text wins; an empty one falls back to the translation of the same
    // key.
    const QString configured = remoteConfig().value(QStringLiteral("checkin_off_msg"));
    o.message = configured.isEmpty() ? translate(QStringLiteral("checkin_off_msg")) : configured;
    return new AlertDialogBox(std::move(o));
}

CheckInCard::CheckInCard(QWidget *parent)
    : QWidget(parent)
    , m_button(new PlanCardButton(this))
{
    setObjectName(QStringLiteral("check_in_card"));
    m_button->setObjectName(QStringLiteral("check_in_button"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    connect(m_button, &QAbstractButton::clicked, this, &CheckInCard::onTapped);
    // No model has been set yet, so this first build reads currentUser().
    rebuild();
}

CheckInCard::~CheckInCard()
{
    // A popup left up by a card that is gone could never be closed.
    if (m_popup)
        dismissLoadingPopup(*m_popup);
}

// Passing null is allowed: the card then falls back to currentUser().
void CheckInCard::setUserModel(UserModel *users)
{
    // Returning early for the same model keeps the changed signal from being connected twice,
    // which would rebuild the card twice per change.
    if (m_users == users)
        return;
    if (m_users)
        disconnect(m_users, nullptr, this, nullptr);
    m_users = users;
    if (m_users)
        connect(m_users, &toolkit::Model::changed, this, &CheckInCard::rebuild);
    // The connection reports only later changes, so the new model's present state is drawn here.
    rebuild();
}

void CheckInCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A model already given through setUserModel() is kept; the lookup only fills the gap.
    if (!m_users)
        setUserModel(toolkit::readModel<UserModel>(this));
    // The home page outlives a language switch: the card follows the translations.
    if (!m_locale && (m_locale = toolkit::readModel<LocaleModel>(this)))
        connect(m_locale, &toolkit::Model::changed, this, &CheckInCard::rebuild);
}

// Empty unless both numbers are at least 1. A count of 3 with a limit of 7 has the default text
// "3/7"; a count of 0, or a missing limit, leaves the card without a status line.
QString CheckInCard::statusText() const
{
    const std::optional<UserRecord> &user = m_users ? m_users->user() : currentUser();
    const int count = user && user->checkedInCount ? *user->checkedInCount : -1;
    const int limit = user && user->checkInLimit ? *user->checkInLimit : -1;
    if (count < 1 || limit < 1)
        return {};
    TranslateOptions t;
    t.defaultText = QString::number(count) + QLatin1Char('/') + QString::number(limit);
    t.params = {{QStringLiteral("checkedin_count"), count},
                {QStringLiteral("checkin_limit"), limit}};
    return translate(QStringLiteral("checkin_count_status"), t);
}

void CheckInCard::rebuild()
{
    const auto brand = brandTheme();
    const std::optional<UserRecord> &user = m_users ? m_users->user() : currentUser();
    // Only the count matters here, unlike in statusText(): a count of 3 without a limit gives the
    // checked-in look but no status line.
    const bool checkedIn = user && user->checkedInCount && *user->checkedInCount >= 1;
    toolkit::ButtonStyle style =
        checkedIn ? primaryButtonStyle(*brand) : secondaryButtonStyle(*brand);
    // The home row sets the card's height; its shape is that of the cells beside it.
    style.minimumSize = QSize(0, 0);
    style.shape = toolkit::BoxShape::rounded(kHomeCellRadius);
    const bool second = brand->isSecondBrand();
    // Stacked, the icon and two lines need no more height than the cells of the stack
    // (every cell takes the tallest one's height, and the home must fit its window).
    if (second)
        style.padding = QMargins(10, 2, 10, 2);
    PlanCardButton::Content c;
    c.icon = checkedIn ? kCheckinIconAfter : kCheckinIconBefore;
    c.label = translate(QStringLiteral("check_in"));
    c.value = statusText();
    // Must be read before the style is moved into the button below.
    c.textColor = style.foreground({});
    // The brand's layout: the product's icon and texts in a row at 10, the second brand's
    // stacked at 8.
    c.labelSize = second ? 8 : 10;
    c.valueSize = c.labelSize;
    c.iconSize = second ? 16 : 20;
    c.iconAbove = second;
    // Room for the whole label: the row's cells are narrow.
    c.minTextWidth = QFontMetrics(appFont(QFont(), c.labelSize)).horizontalAdvance(c.label) + 4;
    // The style is set again only when the checked-in state flips. m_styled forces the first pass,
    // when m_primary may already equal checkedIn though nothing has been applied. The content is
    // replaced on every rebuild.
    if (checkedIn != m_primary || !m_styled) {
        m_button->setButtonStyle(std::move(style));
        m_primary = checkedIn;
        m_styled = true;
    }
    m_button->setContent(std::move(c));
    Q_EMIT rebuilt();
}

void CheckInCard::onTapped()
{
    showActionContent(QStringLiteral("checkin"));
    toolkit::spawn(onCheckInTap());
}

QCoro::Task<void> CheckInCard::onCheckInTap()
{
    QPointer<CheckInCard> self(this);
    QPointer<UserModel> users = toolkit::readModel<UserModel>(this);
    if (!users || !isSignedIn(*users)) {
        co_await promptAccountRequired(this);
        if (self)
            Q_EMIT tapEnded();
        co_return;
    }
    // A tap during a running check-in leaves without tapEnded; the running one emits it when it
    // finishes.
    if (m_busy)
        co_return;
    // From here on the handlers and rebuild() work on the same model as the request.
    if (!m_users)
        setUserModel(users);
    // Set before the first wait of the check-in, so a second tap during the config refresh is
    // already turned away.
    m_busy = true;
    if (m_popup)
        m_popup->deleteLater();
    m_popup = new LoadingPopup(this);
    QPointer<LoadingPopup> popup = m_popup;
    toolkit::spawn(showLoadingPopup(*m_popup, this));

    RefreshConfigOptions config;
    co_await refreshRemoteConfig(std::move(config));
    // The card may have been destroyed during the refresh, so no member may be touched before this
    // test.
    if (!self)
        co_return;
    // Read after the refresh, so a switch changed remotely since the last load takes effect on
    // this tap.
    const bool open = isSwitchOn(remoteConfig().value(QStringLiteral("checkin_status")));
    if (open && users) {
        // self is used unchecked here because checkInCardRun() calls the handler only while the
        // card exists.
        std::function<void(const Json &)> succeeded = [self](const Json &data) {
            self->onCheckInSucceeded(data);
        };
        std::function<void(std::exception_ptr)> failed = [self](std::exception_ptr e) {
            self->onCheckInFailed(e);
        };
        CallbackOperation request = [users, self, succeeded,
                                     failed](std::function<void()> onDone,
                                             std::function<void()> onError) {
            return checkInCardRun(users, self, succeeded, failed, std::move(onDone),
                                  std::move(onError));
        };
        // Whatever the model does (also nothing: a revoked sign-in, a dropped refresh), the
        // popup and the busy flag end with the check-in.
        co_await runAlwaysCompleting(request, popup, &m_busy, this);
    } else {
        // The loading popup goes before the dialog opens. If the switch is on but the model has
        // vanished, the tap ends with no dialog.
        endBusy();
        if (!open)
            toolkit::spawn(showCheckInOutcome(checkInOffDialog(), false));
    }
    if (!self)
        co_return;
    endBusy();
    Q_EMIT tapEnded();
}

// One tap can come through here twice, first from a result handler and again at the end of
// onCheckInTap(), so it has to stay harmless when repeated.
void CheckInCard::endBusy()
{
    m_busy = false;
    if (m_popup)
        dismissLoadingPopup(*m_popup);
}

void CheckInCard::onCheckInSucceeded(const Json &data)
{
    UserModel *users = m_users ? m_users.data() : toolkit::readModel<UserModel>(this);
    if (users && users->isNewUser())
        users->setIsNewUser(false);
    if (users)
        applyCheckinStatus(*users, data);
    endBusy();
    rebuild();

    // Read after applyCheckinStatus(), so the dialog's numbers reflect the reply and not the state
    // before the tap.
    const std::optional<UserRecord> &user = users ? users->user() : currentUser();
    const QString count = checkinCountText(user ? user->checkedInCount : std::nullopt);
    const QString limit = checkinCountText(user ? user->checkInLimit : std::nullopt);
    TranslateOptions t;
    t.params = {{QStringLiteral("checkedInCount"), count}, {QStringLiteral("checkInLimit"), limit}};
    AlertDialogOptions o;
    o.header =
        new toolkit::IconView(kCheckinSuccessIcon, 60, QColor::fromRgba(brandTheme()->accent()));
    o.title = translate(QStringLiteral("checkin_success_title"));
    // Without a known count the message that mentions it is avoided.
    o.message = translate(count.isEmpty() ? QStringLiteral("checkin_success_msg")
                                          : QStringLiteral("checkin_success_with_count_msg"),
                          t);
    toolkit::spawn(showCheckInOutcome(new AlertDialogBox(std::move(o)), false));
    logEvent(QStringLiteral("check_in"), {{QStringLiteral("value"), 1}});
}

// Sorts the failure into three outcomes by the reply's reason: no check-in needed, already checked
// in, or a real failure. The first two are shown as warnings, the last as an error.
void CheckInCard::onCheckInFailed(std::exception_ptr error)
{
    endBusy();
    UserModel *users = m_users ? m_users.data() : toolkit::readModel<UserModel>(this);

    std::optional<Json> data;
    std::optional<QString> plainMessage;
    // Rethrowing is how the stored exception's type is found. A null error throws nothing and
    // leaves both data and plainMessage unset.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &e) {
        data = e.errorMap();
    } catch (...) {
        // No reply data: the failure's own message is all there is to show.
        plainMessage = userModelErrorMessage(error);
    }
    QString reason;
    QString errorKey;
    std::optional<QDateTime> next;
    if (data && data->is_object()) {
        reason = checkinText(*data, "reason");
        errorKey = checkinText(*data, "error_key");
        next = checkinTime(*data, "next_available_checkin_time");
        if (users)
            applyCheckinStatus(*users, *data);
    }
    const QString nextText =
        next ? next->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
    // The text specific to the error key is used only when the next check-in time is known. With
    // the key "abc" and a time, "abc_checked_in_title" is tried before "checked_in_title"; without
    // a time the prefix is empty.
    if (!next)
        errorKey.clear();

    const std::optional<UserRecord> &user = users ? users->user() : currentUser();
    bool warning = true;
    QStringList titleKeys;
    QString message;
    QVariant type;
    if (reason == QLatin1String("not access")) {
        titleKeys = {QStringLiteral("checkin_not_needed_title")};
        message = translate(QStringLiteral("checkin_not_needed_msg"));
        type = QStringLiteral("not needed");
    } else if (reason == QLatin1String("already checkin")) {
        titleKeys = {errorKey + QStringLiteral("_checked_in_title"),
                     QStringLiteral("checked_in_title")};
        TranslateOptions t;
        t.params = {{QStringLiteral("next_available_checkin_time"), nextText},
                    {QStringLiteral("checkedInCount"),
                     checkinCountText(user ? user->checkedInCount : std::nullopt)},
                    {QStringLiteral("checkInLimit"),
                     checkinCountText(user ? user->checkInLimit : std::nullopt)}};
        message = translateFirst(
            {errorKey + QStringLiteral("_checked_in_msg"), QStringLiteral("checked_in_msg")}, t);
        type = QStringLiteral("checked in");
        // The reply may have changed the count, so the card is redrawn to match the dialog.
        rebuild();
    } else {
        // Also reached when the reason is empty or unknown. plainMessage exists only for errors
        // other than ApiException; otherwise the server's reason is shown as it came, even if
        // empty.
        warning = false;
        titleKeys = {QStringLiteral("checkin_failed_title")};
        message = plainMessage.value_or(reason);
    }
    const QColor accent = QColor::fromRgba(warning ? kCheckinWarningColor : kCheckinErrorColor);
    QWidget *header =
        warning ? static_cast<QWidget *>(new toolkit::IconView(kCheckinWarningIcon, 60, accent))
                : themedErrorImage();
    AlertDialogBox *dialog = buildShareAndEarnDialog(header, accent, translateFirst(titleKeys),
                                                     message, QStringLiteral("menu_plan"));
    // True lets the user's choice in this dialog lead on to the store or sharing; the success and
    // switched-off dialogs pass false.
    toolkit::spawn(showCheckInOutcome(dialog, true));
    logEvent(QStringLiteral("check_in"),
             {{QStringLiteral("value"), 0}, {QStringLiteral("type"), type}});
}

QCoro::Task<void> CheckInCard::showCheckInOutcome(AlertDialogBox *dialog, bool storeOrShare)
{
    QPointer<CheckInCard> self(this);
    toolkit::DialogOptions d;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    const QVariant result = co_await toolkit::showDialog(this, dialog, d);
    // The dialog can stay open longer than the card lives, so the card is tested before it is used
    // for navigation.
    if (self && storeOrShare)
        openStoreOrShare(this, result);
}

} // namespace corvalen::app
