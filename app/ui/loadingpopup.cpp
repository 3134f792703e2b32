/*
 * Runs a busy dialog from a LoadingPopup whose flags move one way: pending is cleared when it is
 * shown or dismissed, done is set by the dismissal, and released once no dialog stands or will
 * come. showLoadingPopup() opens the view, dismissLoadingPopup() emits doneChanged, and the view
 * answers by closing its own route, which completes the awaited dialog.
 */
#include "app/ui/loadingpopup.h"

#include "app/foundation/navigation.h"
#include "app/ui/largescreen.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/progressindicator.h"

namespace corvalen::app {

namespace {

AlertDialogOptions loadingOptions(const QString &message, const QString &buttonText)
{
    AlertDialogOptions o;
    o.header = new toolkit::CircularProgress(4, Qt::white);
    o.header->setFixedSize(40, 40);
    o.loadingLook = true;
    o.message = message;
    o.buttonText = buttonText;
    o.hideButton = buttonText.isEmpty();
    return o;
}

} // namespace

QCoro::Task<QVariant> showLoadingPopup(LoadingPopup &popup, const QWidget *context, QString message,
                                       QString buttonText)
{
    if (!popup.m_pending)
        co_return QVariant();
    // Cleared before the await, so a second call made while the dialog is up returns at once.
    popup.m_pending = false;
    toolkit::DialogOptions d;
    d.name = QStringLiteral("loadingPopup");
    d.barrierDismissible = false;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    QVariant value =
        co_await toolkit::showDialog(context, new LoadingPopupView(popup, message, buttonText), d);
    co_return value;
}

void dismissLoadingPopup(LoadingPopup &popup)
{
    if (!popup.m_done) {
        popup.m_done = true;
        Q_EMIT popup.doneChanged(true);
    }
    // Still pending means that no view was made, so removed() will not run and released is set
    // here.
    if (popup.m_pending) {
        popup.m_pending = false;
        popup.m_released = true;
    }
}

LoadingPopupView::LoadingPopupView(LoadingPopup &popup, QString message, QString buttonText,
                                   QWidget *parent)
    : AlertDialogBox(loadingOptions(message, buttonText), parent)
    , m_popup(&popup)
{}

void LoadingPopupView::setUp()
{
    subscribeRoute(routeObserver());
    if (m_popup)
        own(connect(m_popup, &LoadingPopup::doneChanged, this, &LoadingPopupView::closeWhenDone));
}

void LoadingPopupView::afterFirstFrame()
{
    // doneChanged is emitted once; a dismissal that came before setUp() connected to it is caught
    // by this check.
    closeWhenDone();
}

void LoadingPopupView::closeWhenDone()
{
    // Wherever the popup stands: a dialog opened above it must not keep it up for ever.
    if (m_popup && m_popup->done())
        closeRoute(QVariant());
}

void LoadingPopupView::removed()
{
    if (m_popup)
        m_popup->m_released = true;
}

} // namespace corvalen::app
