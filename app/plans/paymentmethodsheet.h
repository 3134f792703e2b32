#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include "toolkit/ui/page.h"

class QLabel;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

// The methods of a "|"-separated configuration value, in lower case and trimmed; empty
// pieces are kept. An absent value gives none.
QStringList paymentMethodsFrom(const std::optional<QString> &value);

// The payment-method dialog: the methods of "payment_methods" as tiles (image, label,
// "recommended" for those of "rec_payment_methods"), the first selected, and the pay
// button, which closes the sheet with the selected method. Without methods it shows
// "payment_method_empty" and no pay button. The close button closes it with no value.
// Main thread only.
class PaymentMethodSheet final : public toolkit::Page {
    Q_OBJECT
public:
    explicit PaymentMethodSheet(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(PaymentMethodSheet)

    // Shows the sheet over the root navigator of `context`; the chosen method, or none.
    static QCoro::Task<std::optional<QString>> choose(QWidget *context);

    const QStringList &methods() const { return m_methods; }
    const QStringList &recommendedMethods() const { return m_recommended; }
    const QString &selectedMethod() const { return m_selected; }
    void selectMethod(const QString &method);
    // One tile per method, in order.
    const QList<QWidget *> &tiles() const { return m_tiles; }
    QWidget *payButton() const;
    QWidget *closeButton() const;
    QLabel *descriptionLabel() const { return m_desc; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The image of a method's tile: "card" stands for "creditcard".
    static QString methodImagePath(const QString &method);

protected:
    void setUp() override;
    void refresh() override;
    void paintEvent(QPaintEvent *event) override;

private:
    void build();

    QStringList m_methods;
    QStringList m_recommended;
    QString m_selected;
    QList<QWidget *> m_tiles;
    QLabel *m_title = nullptr;
    QLabel *m_desc = nullptr;
    toolkit::StyledButton *m_pay = nullptr;
    QWidget *m_close = nullptr;
    bool m_closing = false;
};

} // namespace corvalen::app
