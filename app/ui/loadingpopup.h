#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "app/ui/alertdialogbox.h"

namespace corvalen::app {

// The controller of one busy period's popup: shown at most once; dismissing it before it
// shows keeps it from ever showing. The caller owns it. Main thread only.
class LoadingPopup final : public QObject {
    Q_OBJECT
public:
    explicit LoadingPopup(QObject *parent = nullptr)
        : QObject(parent)
    {}
    Q_DISABLE_COPY_MOVE(LoadingPopup)

    bool pending() const { return m_pending; }
    bool done() const { return m_done; }
    bool released() const { return m_released; }

Q_SIGNALS:
    void doneChanged(bool done);

private:
    friend QCoro::Task<QVariant> showLoadingPopup(LoadingPopup &, const QWidget *, QString,
                                                  QString);
    friend void dismissLoadingPopup(LoadingPopup &);
    friend class LoadingPopupView;
    bool m_pending = true;
    bool m_done = false;
    bool m_released = false;
};

// Shows the busy popup over `context` (not closed by the barrier, back or escape) unless
// it was shown or dismissed already; then the task completes at once with no value.
// Otherwise it completes when the popup closes: true when its button was pressed.
QCoro::Task<QVariant> showLoadingPopup(LoadingPopup &popup, const QWidget *context,
                                       QString message = {}, QString buttonText = {});
// Ends the busy state; safe before, after and more than once.
void dismissLoadingPopup(LoadingPopup &popup);

// The dialog of a loading popup: a spinner header, the message and the optional button.
// Once its popup is done it closes its own route, wherever that stands in the stack.
class LoadingPopupView final : public AlertDialogBox {
    Q_OBJECT
public:
    LoadingPopupView(LoadingPopup &popup, QString message, QString buttonText,
                     QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(LoadingPopupView)

    bool allowPop() override { return false; }

protected:
    void setUp() override;
    void afterFirstFrame() override;
    void removed() override;

private:
    void closeWhenDone();
    QPointer<LoadingPopup> m_popup;
};

} // namespace corvalen::app
