/*
 * Asks for a typed confirmation word, has the server delete the signed-in account and then clears
 * what the app holds about it. confirmAndDeleteAccount shows the dialog and, on a true answer,
 * spawns runAccountDeletion, which puts up the loading popup and drives deleteAccount through
 * deletionStep. Inside deleteAccount the order matters: the request comes first, then the success
 * callback, then clearDeletedAccount, so a failed request leaves local state alone. A shared flag
 * carries the success back and picks the outcome dialog. Contexts and the user model are held
 * through QPointer, because they can be destroyed while a coroutine is suspended.
 */
#include "app/account/accountdeletion.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include "app/account/revokedsignin.h"
#include "app/account/state/usermodel.h"
#include "app/connection/state/nodemodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/content/state/webcontents.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/plans/state/accessmodel.h"
#include "app/plans/state/storemodel.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/busyscope.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/gotoroute.h"
#include "app/ui/htmlview.h"
#include "app/ui/largescreen.h"
#include "app/ui/loadingpopup.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/route.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

constexpr QRgb kDeletionRed = 0xFFF44336;
constexpr QRgb kDeletionGrey = 0xFF9E9E9E;
constexpr char32_t kDeletionSuccessIcon = 0xE159;
constexpr int kDeletionSuccessIconSize = 60;

// The stored entries a deleted account leaves nothing of.
constexpr const char *kDeletionSecureKeys[] = {"user", "username", "password", "lastOid"};

// Dynamic property on the dialog that holds its form: written by buildAccountDeletionDialog, read
// by AccountDeletionForm::of.
const char kDeletionFormProperty[] = "corvalenDeletionForm";

// The red and the grey of the confirm button, shaded to read on the white dialog (they
// are 3.7:1 and 2.7:1 themselves).
QColor deletionButtonColor(QRgb color)
{
    return readableOn(QColor::fromRgba(color), Qt::white);
}

// A widget inside a page counts while that page is mounted; one outside every page while
// it lives.
bool deletionContextMounted(const QWidget *context)
{
    // A QPointer whose widget was destroyed arrives here as null, so a dead context counts as not
    // mounted.
    if (!context)
        return false;
    // The walk starts at the widget itself, so a page passed as the context is judged by its own
    // state. With nested pages the innermost one decides.
    for (const QWidget *w = context; w; w = w->parentWidget())
        if (const auto *page = qobject_cast<const toolkit::Page *>(w))
            return page->mounted();
    return true;
}

QString deletionOptionalText(const char *key)
{
    // The default is empty so that the dialog builder can test the result with isEmpty and leave
    // that paragraph out.
    TranslateOptions t;
    t.defaultText = QString();
    return translate(QLatin1String(key), t);
}

// The typed text and the translated word both pass through here before they are compared. If the
// word is "Delete", an input of " DELETE " matches, since both become "delete".
QString deletionWord(const QString &text)
{
    return text.trimmed().toLower();
}

// The message and the instruction: HTML through the HTML view with the given body style,
// else a plain label in the same size.
QWidget *deletionParagraph(const QString &text, const char *name, int px, bool bold,
                           Qt::Alignment align, std::optional<double> lineHeight)
{
    if (isHtml(text)) {
        HtmlStyle body;
        body.margin = HtmlBox{0, 0, 0, 0};
        body.color = QColor(Qt::black);
        // The style wants em, taken here as 16 px: 14 px gives 0.875 and 16 px gives 1.0, in step
        // with the pixel size the label below uses.
        body.fontSizeEm = px / 16.0;
        if (bold)
            body.fontWeight = 700;
        body.textAlign = align;
        body.lineHeight = lineHeight;
        auto *view = new HtmlView(text, HtmlStyleTable{{QStringLiteral("body"), body}}, true);
        view->setObjectName(QLatin1String(name));
        return view;
    }
    auto *label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    // Without this QLabel guesses the format itself and could render as rich text a string that
    // isHtml turned down. The lineHeight argument has no effect on this branch.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(align);
    label->setFont(appFont(px, bold));
    setTextColor(label, Qt::black);
    return label;
}

// Adapts deleteAccount to the two callbacks without arguments that a CallbackOperation gets. If
// the model is gone or already busy, the coroutine ends with neither callback run.
QCoro::Task<void> deletionStep(QPointer<UserModel> users, std::function<void()> onDone,
                               std::function<void()> onError, std::shared_ptr<bool> succeeded)
{
    if (!users)
        co_return;
    std::function<void(std::exception_ptr)> failed = [onError](std::exception_ptr) { onError(); };
    // The flag is set before onDone, so code that resumes from that callback already reads true.
    std::function<void(bool)> done = [onDone, succeeded](bool) {
        *succeeded = true;
        onDone();
    };
    co_await deleteAccount(*users, std::move(failed), std::move(done));
}

// Holds the one installed check. The static is made on first use, and the returned reference lets
// the setter assign to it and showDeletionSuccess read it.
std::function<QCoro::Task<void>()> &deletionUpdateCheck()
{
    static std::function<QCoro::Task<void>()> check;
    return check;
}

// Runs in sequence: the dialog is awaited, then the app goes home, and a pending update check
// comes last, so it starts once the user has left the dialog.
QCoro::Task<void> showDeletionSuccess(QPointer<const QWidget> context)
{
    AlertDialogOptions o;
    o.title = translate(QStringLiteral("acc_deletion_success_title"));
    o.header = new toolkit::IconView(kDeletionSuccessIcon, kDeletionSuccessIconSize,
                                     accentText(*brandTheme()));
    co_await showAlertDialog(context, std::move(o));
    // The page that asked may be gone; home is reached from the root navigator then.
    const QWidget *target =
        deletionContextMounted(context) ? context.data() : navigatorKey().currentContext();
    goToRoute(target, QStringLiteral("home"));
    QVariantMap &update = RemoteConfig::shared().updateMap();
    if (update.value(QStringLiteral("isUpdating")).toBool()) {
        // The map is a reference into the shared configuration, so the write is visible to its
        // other readers. It happens whether or not a check is installed.
        update.insert(QStringLiteral("isUpdating"), false);
        // Works on a copy: a coroutine lambda keeps its captures in the callable, and installing
        // another check during the await would otherwise destroy them under the running coroutine.
        const std::function<QCoro::Task<void>()> check = deletionUpdateCheck();
        if (check)
            co_await check();
    }
}

QCoro::Task<void> showDeletionError(QPointer<const QWidget> context)
{
    AlertDialogOptions o;
    o.header = themedErrorImage();
    o.title = translate(QStringLiteral("acc_deletion_error_title"));
    o.message = translate(QStringLiteral("acc_deletion_error_msg"));
    o.titleColor = QColor::fromRgba(kDeletionRed);
    co_await showAlertDialog(context, std::move(o));
}

// What a deletion the service accepted leaves of this app's account state.
QCoro::Task<void> clearDeletedAccount(QPointer<UserModel> users)
{
    // Runs after the server has accepted the deletion. User and points history go first, before
    // anything here can suspend, and the slower removals follow.
    const auto api = ApiClient::shared();
    if (!users || !api || !api->hostReady())
        co_return;
    users->pointsHistory().clear();
    users->clearUser();
    // The node, access and store models are looked up from the root navigator's context. Without
    // one the clean-up ends here, with the user already cleared.
    const QWidget *context = navigatorKey().currentContext();
    if (!context)
        co_return;
    // A QCoro task starts running when it is created, so the removals are all under way before the
    // first one is awaited further down. Writing std::nullopt is how an entry is removed.
    std::vector<QCoro::Task<bool>> removals;
    for (const char *key : kDeletionSecureKeys)
        removals.push_back(writeSecure(QLatin1String(key), std::nullopt));
    // Optional because there is nothing to await when the node model is not found. The tunnel task
    // below is likewise left empty when no tunnel is up.
    std::optional<QCoro::Task<void>> nodes;
    if (NodeModel *nodeModel = toolkit::readModel<NodeModel>(context))
        nodes.emplace(nodeModel->clearNodeSelection());
    std::optional<QCoro::Task<void>> tunnel;
    if (const auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
        vpn && vpn->isTunnelUp())
        tunnel.emplace(stopAccountTunnel());
    if (AccessModel *accesses = toolkit::readModel<AccessModel>(context))
        resetAccessModel(*accesses);
    if (StoreModel *store = toolkit::readModel<StoreModel>(context))
        resetStoreModel(*store);
    // Each removal has its own try block, so a failure on "user" does not keep "password" from
    // being awaited.
    for (auto &removal : removals) {
        try {
            co_await std::move(removal);
        } catch (...) {
        }
    }
    // Points at the tasks that were started, with null for one that was not. Both are awaited
    // separately, so a failed node reset does not cut short the wait for the tunnel to stop.
    for (auto *task : {nodes ? &*nodes : nullptr, tunnel ? &*tunnel : nullptr}) {
        if (!task)
            continue;
        try {
            co_await std::move(*task);
        } catch (...) {
        }
    }
}

} // namespace

// The parent must be the dialog: it owns the form, and fieldChanged lays it out again through
// parent(). The direct call at the end settles the confirmed state and hides the error line for an
// empty field before any typing.
AccountDeletionForm::AccountDeletionForm(QLineEdit *field, QLabel *error, QObject *parent)
    : QObject(parent)
    , m_field(field)
    , m_error(error)
{
    connect(m_field, &QLineEdit::textChanged, this, &AccountDeletionForm::fieldChanged);
    fieldChanged(m_field->text());
}

// Runs the check again because the constructor's call came before there was a button to style.
void AccountDeletionForm::setConfirmButton(QWidget *button)
{
    m_confirm = button;
    fieldChanged(m_field->text());
}

QColor AccountDeletionForm::confirmColor() const
{
    return deletionButtonColor(m_confirmed ? kDeletionRed : kDeletionGrey);
}

// A dialog without the property yields an invalid QVariant, whose value is a null pointer, so any
// other widget safely gives nullptr.
AccountDeletionForm *AccountDeletionForm::of(const QWidget *dialog)
{
    return dialog ? dialog->property(kDeletionFormProperty).value<AccountDeletionForm *>()
                  : nullptr;
}

void AccountDeletionForm::fieldChanged(const QString &text)
{
    // The expected word is translated again on each change, so it follows the current language. If
    // it is "delete", an empty field gives grey and no error, "del" gives grey with the error, and
    // "Delete" gives red without it.
    m_confirmed =
        deletionWord(text) == deletionWord(translate(QStringLiteral("confirm_delete_account")));
    m_error->setVisible(!text.isEmpty() && !m_confirmed);
    // The button pointer is null until setConfirmButton and again once the button is destroyed;
    // the cast then gives null and styling is skipped. The layout step below is skipped in the
    // same way while the dialog has no route, as during construction.
    if (auto *button = qobject_cast<toolkit::StyledButton *>(m_confirm.data()))
        button->setButtonStyle(textButtonStyle(*brandTheme(), confirmColor()));
    // The error line changes the dialog's height: it is placed again so nothing is cut off.
    if (auto *dialog = qobject_cast<toolkit::Page *>(parent());
        dialog && dialog->route() && dialog->navigator())
        dialog->route()->layoutIn(dialog->navigator()->rect());
}

ConfirmDialog *buildAccountDeletionDialog()
{
    QList<QWidget *> content;
    const QString message = deletionOptionalText("acc_deletion_msg");
    if (!message.isEmpty())
        content << deletionParagraph(message, "delete_account_message", 16, true, Qt::AlignHCenter,
                                     1.15);
    const QString instruction = deletionOptionalText("confirm_delete_account_instruction");
    if (!instruction.isEmpty()) {
        // The gap belongs between two paragraphs, so an instruction without a message above it
        // starts at the top.
        if (!content.isEmpty()) {
            auto *gap = new QWidget;
            gap->setFixedHeight(12);
            content << gap;
        }
        content << deletionParagraph(instruction, "delete_account_instruction", 14, false,
                                     Qt::AlignLeft, std::nullopt);
    }
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("delete_confirmation_field"));
    field->setEchoMode(QLineEdit::Normal);
    // No autofill group and no prediction: the word is typed, never remembered.
    field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                               Qt::ImhSensitiveData);
    field->setFont(appFont(16));
    field->setMinimumHeight(44);
    // Screen readers need a name for the field even when the instruction has no text, hence the
    // fallback to the title.
    field->setAccessibleName(instruction.isEmpty() ? translate(QStringLiteral("acc_deletion_title"))
                                                   : instruction);
    auto *fieldGap = new QWidget;
    fieldGap->setFixedHeight(12);
    content << fieldGap << field;
    // Whether this label shows is decided by the form, whose constructor hides it while the field
    // is empty.
    auto *error = new QLabel(translate(QStringLiteral("confirm_delete_account_error_msg")));
    error->setObjectName(QStringLiteral("delete_confirmation_error"));
    error->setWordWrap(true);
    error->setFont(appFont(13));
    error->setContentsMargins(0, 6, 0, 0);
    setTextColor(error, QColor::fromRgba(kDeletionRed));
    content << error;

    // The form is made once the dialog exists; the check reads it through this slot.
    auto formSlot = std::make_shared<QPointer<AccountDeletionForm>>();
    ConfirmDialogOptions o;
    o.title = translate(QStringLiteral("acc_deletion_title"));
    o.content = content;
    // Answers false both before the form is put into the slot and after it has been destroyed, so
    // the dialog cannot be confirmed without a live form.
    o.confirmCheck = [formSlot]() { return *formSlot && (*formSlot)->deletionConfirmed(); };
    o.confirmText = translate(QStringLiteral("delete"));
    // Grey matches what the form works out for a field that does not hold the word yet.
    o.confirmColor = deletionButtonColor(kDeletionGrey);
    o.showCancel = true;
    // The dialog has to exist before the form, which takes it as parent and gets its confirm
    // button. The slot and the property are filled in after that.
    auto *dialog = new ConfirmDialog(std::move(o));
    dialog->setObjectName(QStringLiteral("account_deletion_dialog"));
    auto *form = new AccountDeletionForm(field, error, dialog);
    form->setConfirmButton(dialog->confirmButton());
    *formSlot = form;
    dialog->setProperty(kDeletionFormProperty, QVariant::fromValue(form));
    return dialog;
}

QCoro::Task<QVariant> confirmAndDeleteAccount(QPointer<const QWidget> context)
{
    ConfirmDialog *dialog = buildAccountDeletionDialog();
    toolkit::DialogOptions d;
    // The dialog's own height is capped along with the route's width; smaller screens keep the
    // default options.
    if (isLargeScreen()) {
        d.maxWidth = kAccountDeletionDialogMaxSize;
        dialog->setMaximumHeight(kAccountDeletionDialogMaxSize);
    }
    const QVariant answer = co_await toolkit::showDialog(context, dialog, d);
    // Only a real boolean true counts. A dialog closed without a value gives an invalid QVariant,
    // which is logged as false and returned unchanged.
    const bool confirmed = answer.typeId() == QMetaType::Bool && answer.toBool();
    logEvent(QStringLiteral("delete_acc"), {{QStringLiteral("value"), confirmed}});
    // Checked again here because the page may have gone while the dialog was open.
    if (confirmed && deletionContextMounted(context))
        toolkit::spawn(runAccountDeletion(context));
    co_return answer;
}

// Replaces any check installed earlier; an empty function turns it off again.
void setDeletionUpdateCheck(std::function<QCoro::Task<void>()> check)
{
    deletionUpdateCheck() = std::move(check);
}

void startAccountDeletionRoute(const QWidget *context)
{
    const QWidget *root = navigatorKey().currentContext();
    toolkit::spawn(confirmAndDeleteAccount(QPointer<const QWidget>(root ? root : context)));
}

QCoro::Task<void> runAccountDeletion(QPointer<const QWidget> context)
{
    // The page that asked is preferred for finding the model, with the root navigator as the
    // fallback once it is gone.
    const QWidget *lookup = context ? context.data() : navigatorKey().currentContext();
    QPointer<UserModel> users = toolkit::readModel<UserModel>(lookup);
    if (!users)
        co_return;
    auto *popup = new LoadingPopup(users);
    // The popup can be destroyed while the request runs, so the later deleteLater goes through
    // this guard instead of the raw pointer.
    QPointer<LoadingPopup> popupGuard(popup);
    // Spawned rather than awaited, because the request has to run while the popup is on screen.
    toolkit::spawn(
        showLoadingPopup(*popup, context ? context.data() : navigatorKey().currentContext()));
    // Shared with the operation's callback, which sets it once the server has accepted. It is kept
    // apart from the result of runAlwaysCompleting below, which decides whether the attempt counts
    // as failed.
    auto succeeded = std::make_shared<bool>(false);
    CallbackOperation operation = [users, succeeded](std::function<void()> onDone,
                                                     std::function<void()> onError) {
        return deletionStep(users, std::move(onDone), std::move(onError), succeeded);
    };
    bool failed = false;
    try {
        const bool done = co_await runAlwaysCompleting(operation, popup);
        failed = !done;
    } catch (...) {
        // An exception is treated like a result of false, so the popup is removed in either case.
        failed = true;
    }
    if (popupGuard)
        popupGuard->deleteLater();
    // A revoked sign-in went to its own dialog and sign-out: nothing more to say here.
    const bool revoked = users && users->revokedDialogShown();
    // The context may have died during the wait. The deletion itself stands; just the dialogs are
    // dropped.
    if (!deletionContextMounted(context))
        co_return;
    // Success is tested first, so an exception raised after the server accepted still leads to the
    // success dialog.
    if (*succeeded)
        co_await showDeletionSuccess(context);
    else if (failed && !revoked)
        co_await showDeletionError(context);
}

QCoro::Task<void> deleteAccount(UserModel &model, std::function<void(std::exception_ptr)> onError,
                                std::function<void(bool)> onDone)
{
    if (model.busy())
        co_return;
    // The reference cannot tell whether the model still exists after the await; this pointer can.
    QPointer<UserModel> self(&model);
    const auto api = ApiClient::shared();
    // A reference into the model, so token and uid are copied out now and do not depend on the
    // user record staying unchanged during the request.
    const std::optional<UserRecord> &user = model.user();
    const QString token = user ? user->token : QString();
    const QString uid = user ? user->uid.value_or(QString()) : QString();
    model.setBusy(true);
    // The exception is kept and handled after the try block, so success and failure both pass the
    // same check that the model is alive and the same release of the busy flag.
    std::exception_ptr failure;
    try {
        // A missing client takes the same path as a failed request, so onError handling is shared.
        if (!api)
            throw UserModelError();
        co_await requestAccountDeletion(*api, token, uid);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    model.setBusy(false);
    if (failure) {
        handleUserModelError(model, failure, onError);
        co_return;
    }
    // The caller hears of the success before the clean-up starts, so its callback does not depend
    // on how the removals go.
    if (onDone)
        onDone(true);
    co_await clearDeletedAccount(self);
}

// Token and uid are taken by value because the coroutine frame must own them while the request is
// suspended.
QCoro::Task<void> requestAccountDeletion(ApiClient &api, QString token, QString uid)
{
    ApiRequestOptions request;
    // A braced list of pairs that start with a string becomes a JSON object, and the ordered type
    // keeps "uid" ahead of "token". The texts are sent as UTF-8.
    request.params =
        nlohmann::ordered_json{{"uid", uid.toStdString()}, {"token", token.toStdString()}};
    co_await callEndpoint(api, endpoints::kUserDelete, std::move(request), EndpointReply::Status);
}

} // namespace corvalen::app
