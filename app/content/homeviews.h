#pragma once

#include <QAbstractButton>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace corvalen::app {

// The home view of the daily check-in: the user's check-ins against the limit. The
// check-in feature gives it its action. Main thread only.
class CheckInCard final : public QAbstractButton {
    Q_OBJECT
public:
    explicit CheckInCard(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(CheckInCard)

    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void updateText();
};

// The home button that opens the route "share".
class HomeShareButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit HomeShareButton(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(HomeShareButton)

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace corvalen::app
