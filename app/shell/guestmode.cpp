/*
 * Carries the guest trial from the account button to a guest session. A tap leads to the status
 * dialog or to promptGuestMode, whose dialog result goes to startGuestMode or the account prompt;
 * startGuestMode runs guestSignIn with two callbacks that spawn the success or failure follow-up.
 * The steps share one busy popup and a stored flag saying the trial was used. The flow is built of
 * coroutines, so pages and models are held in QPointer and tested again after a wait, since they
 * can be destroyed meanwhile.
 */
#include "app/shell/guestmode.h"

#include <exception>
#include <memory>
#include <utility>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "app/account/state/deviceidentity.h"
#include "app/account/state/usermodel.h"
#include "app/connection/connectflow.h"
#include "app/connection/connecttoggle.h"
#include "app/connection/regionselection.h"
#include "app/connection/state/nodemodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/content/state/actioncontentseams.h"
#include "app/content/state/configrefresh.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"
#include "app/ui/accountprompt.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/homeactions.h"
#include "app/ui/loadingpopup.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

constexpr QRgb kGuestErrorRed = 0xFFF44336;
constexpr char32_t kGuestSuccessIcon = 0xE159;
// Set after a successful guest sign-in or when the server reports the limit reached;
// promptGuestMode reads it to decide whether to offer the trial.
const QString kGuestStoreKey = QStringLiteral("guest");

// The busy popup of the running guest sign-in; none between sign-ins.
QPointer<LoadingPopup> &guestModePopup()
{
    static QPointer<LoadingPopup> popup;
    return popup;
}

// Both follow-ups call this before they show anything of their own. With no popup it does nothing,
// and clearing the pointer lets the next startGuestMode through.
void guestModeDismissPopup()
{
    if (LoadingPopup *popup = guestModePopup()) {
        dismissLoadingPopup(*popup);
        // Deletion waits for the event loop, because the spawned showLoadingPopup was given a
        // reference to this object.
        popup->deleteLater();
    }
    guestModePopup() = nullptr;
}

// Null when no store is registered; the callers then count the trial as unused and skip recording
// it.
std::shared_ptr<KeyValueStore> guestModeStore()
{
    return toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
}

void guestModeMarkUsed()
{
    // The write is not awaited, so the sign-in's follow-up goes on before the flag is stored.
    if (const auto store = guestModeStore())
        toolkit::spawn(store->setBool(kGuestStoreKey, true));
}

// Reads the configuration at each call, so a decision made after a refresh sees the refreshed
// value.
bool guestModeSwitch(const char *key)
{
    return isSwitchOn(RemoteConfig::shared().value(QString::fromLatin1(key)));
}

QString guestModeRemoteText(const char *key)
{
    const QString remote = RemoteConfig::shared().value(QString::fromLatin1(key));
    // One key serves both sources: the remote text wins, and an empty one falls back to the
    // translation under the same key.
    return remote.isEmpty() ? translate(QString::fromLatin1(key)) : remote;
}

QLabel *guestModeText(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(0xFF6B7280));
    label->setPalette(pal);
    return label;
}

// A button of the trial dialog that closes it with `value`.
toolkit::StyledButton *guestModeChoice(const char *key, const char *value,
                                       const toolkit::ButtonStyle &style)
{
    auto *button = new toolkit::StyledButton(translate(QString::fromLatin1(key)));
    button->setObjectName(QString::fromLatin1(key));
    button->setButtonStyle(style);
    // This string becomes the dialog's result. promptGuestMode handles "guest" itself and passes
    // "login" and "code" on to onAccountPromptResult, so the spellings must agree on both sides.
    const QString result = QString::fromLatin1(value);
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [button, result]() { closeEnclosingDialog(button, result); });
    return button;
}

QWidget *guestModeLoginAction()
{
    const auto brand = brandTheme();
    auto *login = new toolkit::StyledButton(translate(QStringLiteral("login_existing_account")));
    login->setObjectName(QStringLiteral("login_existing_account"));
    // The accent itself is 1.8:1 (amber) or 2.5:1 (green) on the white dialog.
    login->setButtonStyle(
        textButtonStyle(*brand, readableOn(QColor::fromRgba(brand->accent()), Qt::white)));
    login->setLabelFont(16, QFont::Bold);
    QObject::connect(login, &QAbstractButton::clicked, login, [login]() { popWithLogin(login); });
    return login;
}

// The pointer is taken by value and lives in the coroutine's frame, so it turns null if the page
// goes while the dialog is open.
QCoro::Task<void> guestModeDialogThenPrompt(QPointer<const QWidget> home, AlertDialogBox *dialog)
{
    const QVariant result = co_await toolkit::showDialog(home, dialog);
    co_await onAccountPromptResult(result, home, false);
}

QCoro::Task<void> onGuestSignInFailed(QPointer<const QWidget> home, std::exception_ptr error)
{
    guestModeDismissPopup();
    // An error that carries no message gives an empty reason, which is logged and shown as such.
    const QString reason = userModelErrorMessage(error).value_or(QString());
    // The server counts this device's trial as spent, so the local flag is brought in line; the
    // next prompt then offers no trial unless repeats are on.
    if (reason == QLatin1String("over limit guest"))
        guestModeMarkUsed();
    // Logged before the page is tested, so a failure counts even when nobody is left to see the
    // dialog. Value 0 marks a failure, 1 a success.
    logEvent(QStringLiteral("guest_mode"),
             {{QStringLiteral("value"), 0}, {QStringLiteral("type"), reason}});
    if (contextUsable(home))
        co_await guestModeDialogThenPrompt(home,
                                           buildGuestFailedDialog(guestFailureMessage(reason)));
}

QCoro::Task<void> guestModeLoadNodes(QPointer<NodeModel> nodes, QPointer<const QWidget> home)
{
    if (!nodes)
        co_return;
    co_await nodes->loadNodeList(true);
    // The model can be destroyed during the reload, hence the second test.
    if (nodes)
        co_await selectFreeRegionForGuest(*nodes, home);
}

QCoro::Task<void> onGuestSignInDone(QPointer<const QWidget> home, bool fromConnect)
{
    QPointer<NodeModel> nodes(home ? toolkit::readModel<NodeModel>(home) : nullptr);
    // QCoro tasks start at once, so the reload is already under way here; the branch below decides
    // whether to wait for it.
    QCoro::Task<void> loading = guestModeLoadNodes(nodes, home);
    guestModeMarkUsed();
    // Connecting must wait for the reload and the region choice that follows it. The success
    // dialog needs neither, so that path lets them run on in the background.
    if (fromConnect)
        co_await std::move(loading);
    else
        toolkit::spawn(std::move(loading));
    guestModeDismissPopup();
    if (contextUsable(home)) {
        if (fromConnect) {
            // The connection is started through the page's own toggle; a page without one is left
            // unconnected.
            if (auto *toggle = home->findChild<ConnectToggle *>())
                co_await toggleConnection(*toggle, home);
        } else {
            toolkit::spawn(toolkit::showDialog(home, buildGuestSuccessDialog()));
        }
    }
    logEvent(QStringLiteral("guest_mode"), {{QStringLiteral("value"), 1}});
}

// guestSignIn takes plain callbacks, so this and guestModeDone spawn the coroutines that do the
// waiting.
void guestModeFailed(QPointer<const QWidget> home, std::exception_ptr error)
{
    toolkit::spawn(onGuestSignInFailed(home, error));
}

void guestModeDone(QPointer<const QWidget> home, bool fromConnect)
{
    toolkit::spawn(onGuestSignInDone(home, fromConnect));
}

} // namespace

void onAccountIconTap(const QWidget *home)
{
    const UserModel *users = home ? toolkit::readModel<UserModel>(home) : nullptr;
    // The tests run left to right, so remainingTime is asked just when there is a model with a
    // current user. A record whose time ran out is prompted like no record at all.
    if (!users || !users->user() || remainingTime(*users).count() == 0)
        toolkit::spawn(promptGuestMode(home));
    else
        toolkit::spawn(showGuestStatusDialog(home));
}

QCoro::Task<void> promptGuestMode(const QWidget *home, bool fromConnect)
{
    // The raw pointer is good until the first wait; after it the code uses this guarded copy.
    QPointer<const QWidget> page(home);
    auto *popup = new LoadingPopup;
    toolkit::spawn(showLoadingPopup(*popup, home));
    co_await refreshRemoteConfig();
    // The popup is closed before the page is tested, so the early return below leaves none behind.
    dismissLoadingPopup(*popup);
    popup->deleteLater();

    const bool guestOn = guestModeSwitch("guest_mode_status");
    const bool repeatOn = guestModeSwitch("guest_mode_repeat_status");
    const auto store = guestModeStore();
    // A missing store or a flag never written both count as not used.
    const bool used = store && store->getBool(kGuestStoreKey).value_or(false);
    if (!contextUsable(page))
        co_return;

    // With guest mode on, a used trial blocks the offer while repeats are off and lets it through
    // while they are on. With guest mode off nothing is offered, whatever the flag says.
    if (!guestOn || (used && !repeatOn)) {
        const UserModel *users = toolkit::readModel<UserModel>(page);
        // The status dialog is for a guest record that is not signed in, reached by a tap and with
        // repeats off. A connect attempt gets the account prompt instead.
        if (!repeatOn && !fromConnect && users && users->user() && !isSignedIn(*users))
            co_await showGuestStatusDialog(page);
        else
            co_await promptAccountRequired(page);
        co_return;
    }

    // "guest" starts the trial, another valid result goes to the account prompt's handling, and an
    // invalid one ends the flow.
    const QVariant choice = co_await toolkit::showDialog(page, buildGuestTrialDialog());
    if (choice.toString() == QLatin1String("guest"))
        co_await startGuestMode(page, fromConnect);
    else if (choice.isValid())
        co_await onAccountPromptResult(choice, page, false);
}

QCoro::Task<void> startGuestMode(const QWidget *home, bool fromConnect)
{
    QPointer<const QWidget> page(home);
    // The guest ad greets a guest: it waits behind the sign-in's popups and is dropped when
    // the trial was refused.
    auto refused = std::make_shared<bool>(false);
    // The condition holds its own share of the flag, since it can be asked after this coroutine
    // has ended; the error callback holds another.
    showActionContent(QStringLiteral("guest"), [refused]() { return !*refused; });
    // The popup pointer doubles as the running mark: a popup that exists and is not done means a
    // sign-in is still in progress.
    if (!contextUsable(page) || (guestModePopup() && !guestModePopup()->done()))
        co_return;
    // Asked again because the configuration can change while the trial dialog is open.
    if (!guestModeSwitch("guest_mode_status")) {
        *refused = true;
        co_await toolkit::showDialog(page, buildGuestOffDialog());
        co_return;
    }
    UserModel *users = toolkit::readModel<UserModel>(page);
    if (!users)
        co_return;
    auto *popup = new LoadingPopup;
    guestModePopup() = popup;
    toolkit::spawn(showLoadingPopup(*popup, page));
    // The flag is set before the failure dialog is spawned, so the guest ad is already ruled out
    // when that dialog appears.
    std::function<void(std::exception_ptr)> onError = [page, refused](std::exception_ptr e) {
        *refused = true;
        guestModeFailed(page, e);
    };
    std::function<void()> onDone = [page, fromConnect]() { guestModeDone(page, fromConnect); };
    co_await guestSignIn(*users, std::move(onError), std::move(onDone));
}

QCoro::Task<void> guestSignIn(UserModel &model, UserModelErrorHandler onError,
                              std::function<void()> onDone)
{
    QPointer<UserModel> self(&model);
    // The error is kept here and handled after the catch block, once the model is known to exist
    // still.
    std::exception_ptr failure;
    try {
        const auto api = ApiClient::shared();
        if (!api)
            throw UserModelError();
        UserRecord record = co_await fetchGuestUser(*api);
        if (!self)
            co_return;
        // The record becomes current before it is saved. A save that throws still reaches onError,
        // with the new user already set in the model.
        self->setUser(record);
        co_await self->saveUser(record);
        if (!self)
            co_return;
        // This runs inside the try block, so an exception from onDone is reported as a failed
        // sign-in.
        if (onDone)
            onDone();
        self->notifyListeners();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        handleUserModelError(*self, failure, onError, false);
}

QCoro::Task<UserRecord> fetchGuestUser(ApiClient &api)
{
    const auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
    // One missing value is enough to fetch the pair. Without a VPN service both are sent as empty
    // strings.
    if (vpn && (vpn->guestSign().isEmpty() || vpn->guestSecurityVersion().isEmpty()))
        co_await vpn->fetchGuestTunnelProperties();
    const DeviceIdentity &device = deviceIdentity();
    Json body = {
        {"security_version", vpn ? vpn->guestSecurityVersion().toStdString() : std::string()},
        {"device_name", device.deviceName.toLower().toStdString()},
        {"device_brand", device.deviceBrand.toLower().toStdString()},
        {"device_model", device.deviceModel.toLower().toStdString()},
        {"device_os_version", osVersion().toLower().toStdString()},
        {"sign", vpn ? vpn->guestSign().toStdString() : std::string()},
    };
    ApiRequestOptions request;
    request.params = std::move(body);
    const Json data = co_await callEndpoint(api, endpoints::kGuestGet, std::move(request));
    // The type checks come first because reading a missing key from a const object is undefined in
    // nlohmann::json. A reply of {"status":"error","reason":"over limit guest"} falls through and
    // throws UserModelError with that reason; a missing or non-string reason leaves it empty.
    if (data.is_object() && data.value("status", Json()).is_string() && data["status"] == "ok")
        co_return guestUserFromJson(data);
    QString reason;
    if (data.is_object() && data.contains("reason") && data["reason"].is_string())
        reason = QString::fromStdString(data["reason"].get<std::string>());
    throw UserModelError(reason);
}

QCoro::Task<void> selectFreeRegionForGuest(NodeModel &nodes, const QWidget *context)
{
    // A choice already made, or one the user is making now, is never overridden.
    if (nodes.nodeSelection() || visibleRegionSelectionRunning())
        co_return;
    const NodesByRegion freeNodes = nodes.enabledNodes().value(QStringLiteral("free"));
    if (freeNodes.isEmpty())
        co_return;
    // The regions in the order the service listed their nodes.
    QString first;
    // If the raw list names regions B, A, B and both are free, B is chosen. Entries without a
    // region string are skipped.
    for (const Json &node : nodes.rawNodes()) {
        if (!node.is_object() || !node.contains("region") || !node["region"].is_string())
            continue;
        const QString region = QString::fromStdString(node["region"].get<std::string>());
        if (freeNodes.contains(region)) {
            first = region;
            break;
        }
    }
    // No listed node named a free region, so any key will do; freeNodes is not empty here, so one
    // exists.
    if (first.isEmpty())
        first = freeNodes.keys().value(0);
    co_await selectRegion(QStringLiteral("free"), first, freeNodes.value(first), context, true);
}

QCoro::Task<void> showGuestStatusDialog(const QWidget *home)
{
    co_await guestModeDialogThenPrompt(QPointer<const QWidget>(home), buildGuestStatusDialog());
}

// Reasons are compared exactly. "record not found" gives the guest-mode-off text and "invalid
// client ip" the limit text, while an unknown reason is shown untranslated as the server sent it.
// "over limit guest" is also tested in onGuestSignInFailed, so both places must change together.
QString guestFailureMessage(const QString &reason)
{
    if (reason == QLatin1String("not connect redis") || reason == QLatin1String("not found pid") ||
        reason == QLatin1String("record not found"))
        return translate(QStringLiteral("guest_mode_off_msg"));
    if (reason == QLatin1String("invalid client ip") ||
        reason == QLatin1String("invalid request") || reason == QLatin1String("over limit guest"))
        return translate(QStringLiteral("guest_mode_limit_reached"));
    return reason;
}

// Stacks the three ways on: the trial, an existing account, and registering. Each button closes
// the dialog with its own result string, which promptGuestMode reads.
AlertDialogBox *buildGuestTrialDialog()
{
    const auto brand = brandTheme();
    QList<QWidget *> children;
    children << guestModeChoice("guest_trial", "guest", filledButtonStyle(*brand, true));
    children << guestModeText(translate(QStringLiteral("guest_trial_desc")));

    auto *divider = new QWidget;
    divider->setObjectName(QStringLiteral("guest_trial_divider"));
    auto *dividerRow = new QHBoxLayout(divider);
    dividerRow->setContentsMargins(0, 14, 0, 14);
    // The label is added after the first rule, giving rule, label, rule; equal stretch on the
    // rules keeps it in the middle.
    for (int side = 0; side < 2; ++side) {
        auto *rule = new QFrame(divider);
        rule->setFrameShape(QFrame::HLine);
        rule->setStyleSheet(QStringLiteral("color: #D1D5DB;"));
        dividerRow->addWidget(rule, 1);
        if (side == 0)
            dividerRow->addWidget(
                guestModeText(translate(QStringLiteral("connect_or_label")), divider));
    }
    children << divider;

    children << guestModeChoice("login_existing_account", "login", secondaryButtonStyle(*brand));
    children << guestModeText(translate(QStringLiteral("login_existing_account_desc")));

    auto *registerRow = new QWidget;
    registerRow->setObjectName(QStringLiteral("guest_trial_register_row"));
    auto *row = new QHBoxLayout(registerRow);
    row->setContentsMargins(0, 10, 0, 0);
    row->addStretch();
    // Centred on the button's line: top-aligned it sat above the link's text.
    QLabel *noAccount = guestModeText(translate(QStringLiteral("have_no_account")), registerRow);
    noAccount->setAlignment(Qt::AlignCenter);
    row->addWidget(noAccount);
    row->addWidget(guestModeChoice(
        "login_register", "code",
        textButtonStyle(*brand, readableOn(QColor::fromRgba(brand->accent()), Qt::white))));
    row->addStretch();
    children << registerRow;

    AlertDialogOptions o;
    o.children = children;
    // The choices above close the dialog themselves, so the box's own button is hidden.
    o.hideButton = true;
    auto *dialog = new AlertDialogBox(std::move(o));
    dialog->setObjectName(QStringLiteral("guest_trial_dialog"));
    return dialog;
}

AlertDialogBox *buildGuestStatusDialog()
{
    AlertDialogOptions o;
    o.title = translate(QStringLiteral("guest_status_title"));
    o.message = translate(QStringLiteral("guest_status_msg"));
    o.buttonText = translateFirst({QStringLiteral("no_account_signup_button")});
    o.fullWidthButton = true;
    // Whether the main button or this login link is used, the result reaches onAccountPromptResult
    // through guestModeDialogThenPrompt.
    o.extraAction = guestModeLoginAction();
    auto *dialog = new AlertDialogBox(std::move(o));
    dialog->setObjectName(QStringLiteral("guest_status_dialog"));
    return dialog;
}

// Shows the message as given, so the caller passes it through guestFailureMessage first.
AlertDialogBox *buildGuestFailedDialog(const QString &message)
{
    AlertDialogOptions o;
    o.header = themedErrorImage();
    o.titleColor = QColor::fromRgba(kGuestErrorRed);
    o.title = translate(QStringLiteral("guest_mode_failed_title"));
    o.message = message;
    o.buttonText = translate(QStringLiteral("no_account_signup_button"));
    o.fullWidthButton = true;
    o.extraAction = guestModeLoginAction();
    auto *dialog = new AlertDialogBox(std::move(o));
    dialog->setObjectName(QStringLiteral("guest_failed_dialog"));
    return dialog;
}

AlertDialogBox *buildGuestOffDialog()
{
    AlertDialogOptions o;
    o.header = themedErrorImage();
    o.titleColor = QColor::fromRgba(kGuestErrorRed);
    o.title = translate(QStringLiteral("guest_mode_off_title"));
    // The remote configuration can reword this text, whereas guestFailureMessage uses the
    // translation alone for the same key.
    o.message = guestModeRemoteText("guest_mode_off_msg");
    auto *dialog = new AlertDialogBox(std::move(o));
    dialog->setObjectName(QStringLiteral("guest_off_dialog"));
    return dialog;
}

// Shown after a sign-in that did not come from a connect attempt; that path goes straight on to
// connecting.
AlertDialogBox *buildGuestSuccessDialog()
{
    AlertDialogOptions o;
    o.header =
        new toolkit::IconView(kGuestSuccessIcon, 60, QColor::fromRgba(brandTheme()->accent()));
    o.title = translate(QStringLiteral("guest_mode_success_title"));
    o.message = guestModeRemoteText("guest_mode_success_msg");
    auto *dialog = new AlertDialogBox(std::move(o));
    dialog->setObjectName(QStringLiteral("guest_success_dialog"));
    return dialog;
}

} // namespace corvalen::app
