/*
 * Shows a referral link as a QR code, as selectable text and behind a copy button. The link is
 * looked up once, when the page is built, and kept in m_link, so the code, the label and the
 * clipboard all carry the same text. Without a link those widgets are not created and their
 * pointers stay null, which leaves the title and the message.
 */
#include "app/content/referapppage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/pagescaffold.h"
#include "app/ui/qrcodeview.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

constexpr int kReferQrSize = 150;
constexpr char32_t kReferCopyIcon = 0xE190; // content_copy

} // namespace

// Presence decides, not content: if "refer_app_link" is set to the empty text, the later keys are
// not tried even when they hold a link, and the page shows no QR code.
QString referAppLink()
{
    const auto &config = remoteConfig();
    for (const char *key : {"refer_app_link", "computer_refer_mobile", "official_web_domain"}) {
        const auto it = config.constFind(QLatin1String(key));
        if (it != config.constEnd())
            return *it;
    }
    return {};
}

ReferAppPage::ReferAppPage(QWidget *parent)
    : toolkit::Page(parent)
    , m_link(referAppLink())
{
    setObjectName(QStringLiteral("refer_app_page"));
    const QColor accent = QColor::fromRgba(brandTheme()->accent());
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("refer_app_content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    m_message = new QLabel(
        translateFirst({QStringLiteral("refer_app_msg"), QStringLiteral("refer_computer_body")}),
        content);
    m_message->setObjectName(QStringLiteral("refer_app_message"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setStyleSheet(QStringLiteral("font-size: 15px;"));
    column->addWidget(m_message);

    if (!m_link.isEmpty()) {
        auto *box = new QWidget(content);
        box->setObjectName(QStringLiteral("refer_app_qr_box"));
        // A plain QWidget paints a style sheet background only with this attribute; without it the
        // code would lie on the page's own colour.
        box->setAttribute(Qt::WA_StyledBackground);
        // The selector names the box, so the white does not spread to the widgets inside it. It
        // must match the object name set above.
        box->setStyleSheet(QStringLiteral("#refer_app_qr_box { background: white; }"));
        auto *boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(0, 0, 0, 0);
        m_qr = new QrCodeView(m_link, kReferQrSize, box);
        m_qr->setObjectName(QStringLiteral("refer_app_qr"));
        m_qr->setFallbackTextShown(true);
        boxColumn->addWidget(m_qr);
        column->addWidget(box, 0, Qt::AlignHCenter);

        m_linkLabel = new QLabel(m_link, content);
        m_linkLabel->setObjectName(QStringLiteral("refer_app_link"));
        m_linkLabel->setWordWrap(true);
        m_linkLabel->setAlignment(Qt::AlignHCenter);
        m_linkLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The underline is drawn as a border in the brand's accent, filled in as "#rrggbb".
        m_linkLabel->setStyleSheet(
            QStringLiteral("font-size: 15px; font-weight: 700;"
                           " border-bottom: 2px solid %1; padding-bottom: 2px;")
                .arg(accent.name()));
        column->addWidget(m_linkLabel);

        m_copy = new toolkit::StyledButton(translate(QStringLiteral("copy_to_clipboard")), content);
        m_copy->setObjectName(QStringLiteral("refer_app_copy"));
        m_copy->setButtonStyle(primaryButtonStyle(*brandTheme()));
        m_copy->setIconCodePoint(kReferCopyIcon, 20);
        connect(m_copy, &QAbstractButton::clicked, this, &ReferAppPage::copyLink);
        column->addWidget(m_copy, 0, Qt::AlignHCenter);
    }
    // Takes up the spare height, so the content stays at the top of a tall window.
    column->addStretch();

    PageScaffoldOptions o;
    o.title = translateFirst(
        {QStringLiteral("refer_app_title"), QStringLiteral("computer_refer_mobile")});
    PageScaffold::fill(this, scrollingPageBody(content), o);
}

// Copies m_link rather than the label's text, so the clipboard gets the link exactly as it was
// configured.
void ReferAppPage::copyLink()
{
    // The clipboard write is done when setText returns.
    QGuiApplication::clipboard()->setText(m_link);
    TranslateOptions o;
    // What was copied completes "Copied:", which alone reads as cut short.
    o.params = {{QStringLiteral("text"), m_link}};
    toolkit::showSnackBar(this, translate(QStringLiteral("clipboard_copied"), o),
                          toolkit::kSnackBarDuration);
}

} // namespace corvalen::app
