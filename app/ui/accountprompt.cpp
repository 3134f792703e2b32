/*
 * Shows the account-required dialog over a blurred backdrop and turns its answer into navigation.
 * promptAccountRequired() awaits the dialog; onAccountPromptResult() then opens a route or, for
 * any other answer, closes the asking page if the caller wanted that. The asking widget may be
 * destroyed meanwhile, so it is held in a QPointer and tested again after each wait.
 */
#include "app/ui/accountprompt.h"

#include <algorithm>
#include <utility>

#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QList>
#include <QWidget>

#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/gotoroute.h"
#include "app/ui/largescreen.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/route.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

// The page that holds `context`; nullptr outside every page.
toolkit::Page *promptPageOf(const QWidget *context)
{
    // Starts at `context` itself, so a page passed in finds itself, and the nearest page wins.
    for (const QWidget *w = context; w; w = w->parentWidget())
        if (auto *page = qobject_cast<const toolkit::Page *>(w))
            return const_cast<toolkit::Page *>(page);
    return nullptr;
}

// A context outside every page (a navigator itself) counts as mounted while it exists.
bool promptContextMounted(const QWidget *context)
{
    // A QPointer whose widget was destroyed arrives here as null.
    if (!context)
        return false;
    const toolkit::Page *page = promptPageOf(context);
    return !page || page->mounted();
}

// Blurs what the root navigator shows below the dialog, from the topmost page up, for as
// long as it lives (or until clear()).
class AccountPromptBackdrop final {
public:
    explicit AccountPromptBackdrop(const QWidget *context)
    {
        toolkit::Navigator *navigator = toolkit::Navigator::of(context, true);
        if (!navigator)
            return;
        const QList<toolkit::Route *> routes = navigator->routes();
        // indexOf() gives -1 when the page route is not in the list; max() makes that 0, so
        // everything is blurred. With routes home, page, menu and page on top of the pages,
        // `first` is 1 and home is left alone.
        const qsizetype first =
            std::max<qsizetype>(0, routes.indexOf(navigator->currentPageRoute()));
        for (qsizetype i = first; i < routes.size(); ++i) {
            QWidget *shown = routes[i] ? routes[i]->container() : nullptr;
            // An effect of the page's own stays.
            if (!shown || shown->graphicsEffect())
                continue;
            auto *blur = new QGraphicsBlurEffect;
            blur->setBlurRadius(kAccountPromptBlurRadius);
            // The widget takes ownership of the effect and deletes it when it is replaced or the
            // widget goes.
            shown->setGraphicsEffect(blur);
            m_blurred.append({shown, blur});
        }
    }
    // Covers a coroutine destroyed while the dialog is still open; after an explicit clear() the
    // list is empty and nothing happens.
    ~AccountPromptBackdrop() { clear(); }
    Q_DISABLE_COPY_MOVE(AccountPromptBackdrop)

    void clear()
    {
        // Either pointer may be null by now, and an effect set by someone else in the meantime is
        // left in place.
        for (const auto &[widget, effect] : std::as_const(m_blurred))
            if (widget && effect && widget->graphicsEffect() == effect)
                widget->setGraphicsEffect(nullptr);
        m_blurred.clear();
    }

private:
    QList<std::pair<QPointer<QWidget>, QPointer<QGraphicsEffect>>> m_blurred;
};

void closeAfterPrompt(const QWidget *context)
{
    toolkit::Page *page = promptPageOf(context);
    toolkit::Navigator *navigator = page ? page->navigator() : nullptr;
    if (!navigator || !page->route() || !navigator->canPop())
        return;
    // Removes the page's own route instead of popping, so a route that has come to lie above it is
    // not closed by mistake. The canPop() test keeps the last page.
    navigator->removeRoute(page->route());
}

} // namespace

AlertDialogBox *buildAccountRequiredDialog()
{
    const auto brand = brandTheme();
    auto *login = new toolkit::StyledButton(translateFirst(
        {QStringLiteral("account_required_login"), QStringLiteral("login_existing_account")}));
    login->setObjectName(QStringLiteral("account_required_login"));
    // The accent itself is 1.8:1 (amber) or 2.5:1 (green) on the white dialog.
    login->setButtonStyle(
        textButtonStyle(*brand, readableOn(QColor::fromRgba(brand->accent()), Qt::white)));
    login->setLabelFont(16, QFont::Bold);
    // With the button as context object the connection ends with it, so the captured pointer
    // cannot dangle.
    QObject::connect(login, &QAbstractButton::clicked, login, [login]() { popWithLogin(login); });
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("account_required_login_row"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    // Centred in its row, the button keeps its own width instead of being stretched across the
    // dialog.
    rowLayout->addWidget(login, 0, Qt::AlignHCenter);

    AlertDialogOptions o;
    o.title = translate(QStringLiteral("account_required_title"));
    o.message = translate(QStringLiteral("account_required_msg"));
    o.buttonText = translateFirst(
        {QStringLiteral("account_required_register"), QStringLiteral("no_account_signup_button")});
    o.fullWidthButton = true;
    o.extraAction = row;
    auto *dialog = new AlertDialogBox(std::move(o));
    dialog->setObjectName(QStringLiteral("account_required_dialog"));
    return dialog;
}

void popWithLogin(QWidget *button)
{
    // This text becomes the dialog's result and is what onAccountPromptResult() reads as the
    // route.
    closeEnclosingDialog(button, QStringLiteral("login"));
}

QCoro::Task<void> promptAccountRequired(const QWidget *context, bool closeOnCancel)
{
    const QPointer<const QWidget> asking(context);
    std::optional<QDeadlineTimer> closeDelay;
    // The deadline starts before the dialog opens, so the time spent reading counts towards it.
    if (closeOnCancel)
        closeDelay = QDeadlineTimer(kAccountPromptCloseDelay);
    toolkit::DialogOptions d;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    // Built before showDialog(), while the dialog's route is not yet in the navigator's list;
    // otherwise the dialog would be blurred too.
    AccountPromptBackdrop backdrop(context);
    const QVariant result = co_await toolkit::showDialog(context, buildAccountRequiredDialog(), d);
    // Cleared before the result is handled, because that may sleep and the blur would stay until
    // it ended.
    backdrop.clear();
    co_await onAccountPromptResult(result, asking, closeOnCancel, closeDelay);
}

QCoro::Task<void> onAccountPromptResult(QVariant result, QPointer<const QWidget> context,
                                        bool closeOnCancel,
                                        std::optional<QDeadlineTimer> closeDelay)
{
    // With the asking page gone there is nothing left to close or replace, so the flag is dropped
    // before it is used below.
    if (!promptContextMounted(context)) {
        context = navigatorKey().currentContext();
        closeOnCancel = false;
    }
    QString route;
    // The type is tested first because QVariant turns a text such as "login" into true, which
    // would lead to "code". False, an invalid value or another text leaves the route empty.
    if (result.typeId() == QMetaType::Bool && result.toBool())
        route = QStringLiteral("code");
    else if (result.typeId() == QMetaType::QString &&
             (result.toString() == QLatin1String("login") ||
              result.toString() == QLatin1String("code")))
        route = result.toString();
    if (!route.isEmpty()) {
        GoToRouteOptions options;
        // A page that would have closed on cancel is replaced, so going back does not return to
        // it.
        options.replace = closeOnCancel;
        options.linkFallback = false;
        goToRoute(context, route, {}, options);
        co_return;
    }
    if (!closeOnCancel)
        co_return;
    // Without a deadline from the caller the full delay starts now. Were the delay 300 ms and the
    // dialog open for 200, 100 would remain; a deadline already past gives 0 and skips the sleep.
    const QDeadlineTimer delay = closeDelay.value_or(QDeadlineTimer(kAccountPromptCloseDelay));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(delay.remainingTimeAsDuration());
    if (left.count() > 0)
        co_await toolkit::sleepFor(left);
    // Tested again because the page may have gone during the sleep.
    if (promptContextMounted(context))
        closeAfterPrompt(context);
}

} // namespace corvalen::app
