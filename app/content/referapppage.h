#pragma once

#include <QString>

#include "toolkit/ui/page.h"

class QLabel;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

class QrCodeView;

// The first of the configured "refer_app_link", "computer_refer_mobile",
// "official_web_domain" that is present (even when empty), else the empty text.
QString referAppLink();

// Route "refer": the app's download link as a QR code with a copy button. Main thread only.
class ReferAppPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit ReferAppPage(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ReferAppPage)

    const QString &link() const { return m_link; }
    QLabel *message() const { return m_message; }
    // Null without a link.
    QrCodeView *qrCode() const { return m_qr; }
    QLabel *linkLabel() const { return m_linkLabel; }
    toolkit::StyledButton *copyButton() const { return m_copy; }

    // Puts the link on the clipboard, then says so in a snack bar.
    void copyLink();

private:
    QString m_link;
    QLabel *m_message = nullptr;
    QrCodeView *m_qr = nullptr;
    QLabel *m_linkLabel = nullptr;
    toolkit::StyledButton *m_copy = nullptr;
};

} // namespace corvalen::app
