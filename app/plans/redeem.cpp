/*
 * Redeems a store credit code: it shows the form, sends the code to the service and reports the
 * outcome in a dialog. The page checks sign-in and input, then runs redeemRequest inside
 * runAlwaysCompleting, which supplies the callbacks that end the busy state. From there the code
 * goes through redeemStoreCreditWithRefresh to fetchStoreCreditRedeem, and a success also
 * refreshes the user. Failures travel as exceptions up to redeemStoreCreditWithRefresh, which
 * turns them into a callback. Page, store model and user model can each disappear during a wait,
 * so they are held in QPointers and tested again afterwards.
 */
#include "app/plans/redeem.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/account/state/inputrules.h"
#include "app/account/state/usermodel.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/plans/state/storemodel.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"
#include "app/ui/accountprompt.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/busyscope.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/largescreen.h"
#include "app/ui/loadingpopup.h"
#include "app/ui/pagescaffold.h"
#include "app/ui/shareddialogs.h"
#include "toolkit/async/spawn.h"
#include "toolkit/json/membertext.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

constexpr QRgb kRedeemFailedRed = 0xFFF44336;
constexpr int kRedeemButtonWideWidth = 400;

// An error for which userModelErrorMessage has no text gives an empty string, so the failure
// dialog then carries only its title and image.
QString redeemErrorText(std::exception_ptr error)
{
    return userModelErrorMessage(error).value_or(QString());
}

AlertDialogBox *redeemErrorDialog(const QString &message)
{
    AlertDialogOptions o;
    o.header = themedErrorImage();
    o.title = translate(QStringLiteral("redeem_failed"));
    o.titleColor = QColor::fromRgba(kRedeemFailedRed);
    o.message = message;
    return new AlertDialogBox(std::move(o));
}

// Both the widget and the dialog options are set up before the wait; the task ends when showDialog
// does, which lets showRedeemed act after the dialog.
QCoro::Task<void> redeemShowDialog(QPointer<const QWidget> context, AlertDialogBox *dialog)
{
    toolkit::DialogOptions d;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    co_await toolkit::showDialog(context, dialog, d);
}

// The redemption as the store model offers it, adapted to the busy scope's callbacks.
QCoro::Task<void> redeemRequest(QPointer<StoreModel> store, QString code, QPointer<RedeemPage> page,
                                std::function<void(const Json &)> onRedeemed,
                                std::function<void(std::exception_ptr)> onFailed,
                                std::function<void()> onDone, std::function<void()> onError)
{
    if (!store)
        co_return;
    // The page handler runs first and only while the page exists; onError runs in either case, so
    // the surrounding operation learns of the end even when the page is gone.
    UserModelErrorHandler failed = [page, onFailed, onError](std::exception_ptr e) {
        if (page)
            onFailed(e);
        onError();
    };
    // Same order as for a failure: the page's handler if there is still a page, then onDone
    // unconditionally.
    std::function<void(const Json &)> redeemed = [page, onRedeemed, onDone](const Json &data) {
        if (page)
            onRedeemed(data);
        onDone();
    };
    // The null test above still holds here because nothing suspends in between.
    StoreModel *model = store.data();
    co_await redeemStoreCreditWithRefresh(*model, code, std::move(failed), std::move(redeemed));
}

} // namespace

// Returns the service's whole answer when its status is "ok" and throws UserModelError otherwise.
// A code of blanks only is trimmed to nothing and rejected before any request is made.
QCoro::Task<Json> fetchStoreCreditRedeem(ApiClient &api, QString token, QString code)
{
    code = code.trimmed();
    if (code.isEmpty())
        throw UserModelError(translate(QStringLiteral("redemption_code_required")));
    ApiRequestOptions options;
    options.params = Json{{"cardno", code.toStdString()}, {"token", token.toStdString()}};
    const Json data = co_await callEndpoint(api, endpoints::kStoreCreditRedeem, std::move(options));
    if (toolkit::memberText(data, "status") == QLatin1String("ok"))
        co_return data;
    // "not found" becomes a translated message, while another reason is passed on as the service
    // wrote it: a reason "expired" throws an error with the text "expired". A missing or empty
    // reason throws an error without text.
    const QString reason = toolkit::memberText(data, "reason");
    if (reason == QLatin1String("not found"))
        throw UserModelError(translate(QStringLiteral("redemption_code_invalid")));
    throw UserModelError(reason.isEmpty() ? std::nullopt : std::optional<QString>(reason));
}

// Calls onError through handleStoreModelError, or hands onSuccess to the user refresh. It ends
// without calling either when there is no navigator context or user model at the start, or when a
// needed model is destroyed during the request, so callers must not rely on a callback to clean
// up.
QCoro::Task<void> redeemStoreCreditWithRefresh(StoreModel &model, QString code,
                                               UserModelErrorHandler onError,
                                               std::function<void(const Json &data)> onSuccess)
{
    QPointer<StoreModel> self(&model);
    QPointer<UserModel> users = toolkit::readModel<UserModel>(navigatorKey().currentContext());
    if (!navigatorKey().currentContext() || !users)
        co_return;
    const QString token = users->user() ? users->user()->token : QString();
    // This shared pointer keeps the client alive across the wait, since fetchStoreCreditRedeem
    // takes it only by reference.
    const std::shared_ptr<ApiClient> api = model.api();
    std::optional<Json> data;
    std::exception_ptr failure;
    try {
        if (!api)
            throw UserModelError();
        data = co_await fetchStoreCreditRedeem(*api, token, code);
    } catch (...) {
        // The exception is kept and handled below, after the test that the store model still
        // exists, because the handler needs that model. With no failure stored, data is sure to
        // hold a value.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        handleStoreModelError(*self, failure, onError);
        co_return;
    }
    if (!users)
        co_return;
    // Copied into the callback, so the answer stays valid however long the refresh holds on to it.
    const Json redeemed = *data;
    std::function<void()> reportSuccess = [onSuccess, redeemed]() {
        // onSuccess may be empty, and calling an empty std::function would throw.
        if (onSuccess)
            onSuccess(redeemed);
    };
    co_await refreshUserAfterAppliedChange(*users, std::move(reportSuccess));
}

AlertDialogBox *redeemFailedDialog(std::exception_ptr error)
{
    return redeemErrorDialog(redeemErrorText(error));
}

AlertDialogBox *redeemInvalidCharacterDialog()
{
    return redeemErrorDialog(translate(QStringLiteral("invalid_character")));
}

// A code passed in only prefills the field; sending still takes the Return key or the button,
// which both start redeemStoreCredit.
RedeemPage::RedeemPage(std::optional<QString> code, QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("redeem_page"));
    const auto brand = brandTheme();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("redeem_content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto *label = new QLabel(translate(QStringLiteral("redeem_code")), content);
    label->setObjectName(QStringLiteral("redeem_code_label"));
    QFont bold = label->font();
    bold.setPixelSize(16);
    bold.setBold(true);
    label->setFont(bold);
    column->addWidget(label);

    m_field = new QLineEdit(code.value_or(QString()), content);
    m_field->setObjectName(QStringLiteral("redeem_code_field"));
    m_field->setAccessibleName(label->text());
    TranslateOptions hint;
    hint.defaultText = QString();
    m_field->setPlaceholderText(translate(QStringLiteral("placeholder_redeem_code"), hint));
    m_field->setMinimumHeight(48);
    m_field->setStyleSheet(
        QStringLiteral("QLineEdit { background: white; color: black; border: 1px solid #9E9E9E;"
                       " border-radius: 4px; padding: 0 12px; }"
                       " QLineEdit:focus { border: 2px solid %1; }")
            .arg(QColor::fromRgba(brand->accent()).name()));
    connect(m_field, &QLineEdit::returnPressed, this,
            [this]() { toolkit::spawn(redeemStoreCredit()); });
    column->addWidget(m_field);

    m_note = new QLabel(translate(QStringLiteral("redeem_desc")), content);
    m_note->setObjectName(QStringLiteral("redeem_desc"));
    m_note->setWordWrap(true);
    // Hidden until dependenciesChanged has looked at the user's plan.
    m_note->hide();
    column->addWidget(m_note);

    m_button = new toolkit::StyledButton(translate(QStringLiteral("redeem_button")), content);
    m_button->setObjectName(QStringLiteral("redeem_button"));
    toolkit::ButtonStyle style = primaryButtonStyle(*brand);
    if (isLargeScreen())
        style.minimumSize.setWidth(kRedeemButtonWideWidth);
    m_button->setButtonStyle(style);
    connect(m_button, &QAbstractButton::clicked, this,
            [this]() { toolkit::spawn(redeemStoreCredit()); });
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addStretch();

    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("redeem_title"));
    PageScaffold::fill(this, scrollingPageBody(content), o);
}

void RedeemPage::setUp()
{
    watch<LocaleModel>();
}

// The note shows only for a signed-in user of type "vip" or "regular". Without a user the type
// counts as "free", which hides it.
void RedeemPage::dependenciesChanged()
{
    const UserModel *users = watch<UserModel>();
    const QString type = users && users->user() ? users->user()->type : QStringLiteral("free");
    const bool paying = type == QLatin1String("vip") || type == QLatin1String("regular");
    m_note->setVisible(users && isSignedIn(*users) && paying);
}

// The checks run in order: sign-in, characters, then the busy flag. The flag is set before the
// request is first awaited, so a second click or Return during a redemption stops at the busy test
// and sends nothing.
QCoro::Task<void> RedeemPage::redeemStoreCredit()
{
    QPointer<RedeemPage> self(this);
    const UserModel *users = read<UserModel>();
    if (!users || !isSignedIn(*users)) {
        co_await promptAccountRequired(this);
        co_return;
    }
    // Answered even while a redemption runs: nothing of this text is ever sent.
    if (isInvalidInput(m_field->text())) {
        const QPointer<const QWidget> context(this);
        co_await redeemShowDialog(context, redeemInvalidCharacterDialog());
        co_return;
    }
    if (m_busy)
        co_return;
    m_busy = true;
    // A popup remaining from an earlier run is deleted through the event loop before the member
    // takes the new one.
    if (m_popup)
        m_popup->deleteLater();
    m_popup = new LoadingPopup(this);
    // Spawned instead of awaited, so the request goes ahead while the popup is showing.
    toolkit::spawn(showLoadingPopup(*m_popup, this));
    QPointer<StoreModel> store = read<StoreModel>();
    // Read before the request is awaited, so editing the field meanwhile does not change the code
    // being sent.
    const QString code = m_field->text().trimmed();
    // These two callbacks use self without a test; redeemRequest calls them only after finding the
    // page alive.
    std::function<void(const Json &)> redeemed = [self](const Json &) { self->onRedeemed(); };
    std::function<void(std::exception_ptr)> failed = [self](std::exception_ptr e) {
        self->onRedeemFailed(e);
    };
    // Not a coroutine itself: it returns the task of redeemRequest, whose parameters are taken by
    // value and so live in that task and not in this lambda's captures.
    CallbackOperation request = [store, code, self, redeemed, failed](
                                    std::function<void()> onDone, std::function<void()> onError) {
        return redeemRequest(store, code, self, redeemed, failed, std::move(onDone),
                             std::move(onError));
    };
    // Whatever the model does (also nothing: busy, no context, a revoked sign-in), the
    // popup and the busy flag end with the request.
    co_await runAlwaysCompleting(request, m_popup, &m_busy, this);
}

// Frees the page and dismisses the popup before the success dialog appears. The dialog is spawned,
// so this returns without waiting for it to close and onDone can follow.
void RedeemPage::onRedeemed()
{
    m_busy = false;
    if (m_popup)
        dismissLoadingPopup(*m_popup);
    toolkit::spawn(showRedeemed());
}

QCoro::Task<void> RedeemPage::showRedeemed()
{
    QPointer<RedeemPage> self(this);
    const QPointer<const QWidget> context(this);
    co_await redeemShowDialog(context, redeemSuccessDialog());
    // The page may have been closed while the dialog was open, so it is tested before the field is
    // touched.
    if (self)
        m_field->clear();
}

void RedeemPage::onRedeemFailed(std::exception_ptr error)
{
    m_busy = false;
    if (m_popup)
        dismissLoadingPopup(*m_popup);
    toolkit::spawn(showRedeemFailed(error));
}

// Leaves the code in the field so that it can be corrected. Nothing of the page is used after the
// wait, hence no test as in showRedeemed.
QCoro::Task<void> RedeemPage::showRedeemFailed(std::exception_ptr error)
{
    const QPointer<const QWidget> context(this);
    co_await redeemShowDialog(context, redeemFailedDialog(error));
}

} // namespace corvalen::app
