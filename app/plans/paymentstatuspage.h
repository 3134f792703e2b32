#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include "toolkit/ui/page.h"

class QLabel;

namespace corvalen::toolkit {
class IconView;
class StyledButton;
} // namespace corvalen::toolkit

namespace corvalen::app {

// How a web payment ended: "success", "pending" or "not_receive" (the default), with the
// texts of that status (else those of "not_receive"), a green check or a red error icon,
// the way to the user's plans and, unless successful, the payment inquiry button once the
// link proves openable. A page built from an outside link (`trusted` false) offers the
// inquiry only for the service's own hosts. Main thread only.
class PaymentStatusPage final : public toolkit::Page {
    Q_OBJECT
public:
    // `arguments` as the route converts them: "status", "link", "success" (bool or none).
    explicit PaymentStatusPage(QVariantMap arguments, bool trusted = true,
                               QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(PaymentStatusPage)

    const QString &status() const { return m_status; }
    const QString &link() const { return m_link; }
    const std::optional<bool> &successSwitch() const { return m_success; }
    bool successful() const;
    bool linkOpenable() const { return m_linkOpenable; }

    QString titleText() const;
    toolkit::IconView *icon() const { return m_icon; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *descriptionLabel() const { return m_desc; }
    QWidget *accountButton() const { return m_account; }
    QWidget *inquiryButton() const { return m_inquiry; }
    QWidget *closeButton() const;

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;

private:
    void build();
    QString statusText(const char *part) const;
    QCoro::Task<void> checkLinkOpenable();

    QString m_status;
    QString m_link;
    std::optional<bool> m_success;
    bool m_trusted = true;
    bool m_linkOpenable = false;
    toolkit::IconView *m_icon = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_desc = nullptr;
    QWidget *m_account = nullptr;
    QWidget *m_inquiry = nullptr;
    QWidget *m_inquirySpace = nullptr;
    QWidget *m_close = nullptr;
    QWidget *m_scaffold = nullptr;
};

// Whether `link` points at one of the service's own hosts (the API and pointer-page
// hosts and the official web domain).
bool isServiceOwnLink(const QString &link);

// The outlined "payment_inquiry_button" of both payment pages, hidden until its link is
// known to open.
toolkit::StyledButton *buildPaymentInquiryButton(const QColor &primary, QWidget *parent);

} // namespace corvalen::app
