/*
 * Shows the outcome of a payment as an icon, a message, a description and a button to the account,
 * with a second button for asking about a payment that did not succeed. The constructor settles
 * status, link and success flag from the route arguments, and everything drawn later follows from
 * those three. setUp() first builds the widgets, then starts a coroutine that reveals the inquiry
 * button once the link proves openable. When the page is created with `trusted` false, a link
 * survives only if its host belongs to the service.
 */
#include "app/plans/paymentstatuspage.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "app/foundation/brandtheme.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/service/apiclient.h"
#include "app/service/discovery/builtinhosts.h"
#include "app/ui/apptheme.h"
#include "app/ui/gotoroute.h"
#include "app/ui/linkopening.h"
#include "app/ui/pagescaffold.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/routeargs.h"
#include "toolkit/ui/styledbutton.h"
#include "toolkit/ui/textlabel.h"
#include "toolkit/ui/theme.h"

namespace corvalen::app {

namespace {

// Opaque ARGB starting tones. build() passes them through readableOn() with a ratio of 3.0, so the
// colour drawn may differ from these values.
constexpr QRgb kStatusGreen = 0xFF4CAF50;
constexpr QRgb kStatusRed = 0xFFF44336;
constexpr char32_t kStatusCheckIcon = 0xE159;  // check_circle
constexpr char32_t kStatusErrorIcon = 0xE237;  // error
constexpr char32_t kStatusPersonIcon = 0xE491; // person
constexpr char32_t kStatusCloseIcon = 0xE16A;  // close

QString statusHostOf(const QString &address)
{
    QUrl url(address.trimmed());
    if (url.scheme().isEmpty())
        url = QUrl(QStringLiteral("https://") + address.trimmed());
    return url.host().toLower();
}

} // namespace

// Returns the button hidden and without a click handler. The caller names it, connects it and
// shows it when there is a link to open.
toolkit::StyledButton *buildPaymentInquiryButton(const QColor &primary, QWidget *parent)
{
    auto *inquiry =
        new toolkit::StyledButton(translate(QStringLiteral("payment_inquiry_button")), parent);
    inquiry->setLabelFont(16);
    toolkit::ButtonStyle outlined = inquiry->buttonStyle();
    outlined.minimumSize = {0, 40};
    outlined.fullWidth = true;
    // The colour is captured by value because the style's callbacks can run after this function
    // has returned.
    outlined.foreground = [primary](toolkit::ButtonStates) { return primary; };
    outlined.side = [primary](toolkit::ButtonStates) { return toolkit::BorderSide{primary, 1}; };
    inquiry->setButtonStyle(outlined);
    inquiry->hide();
    return inquiry;
}

// True for an http or https link whose host is one of the service's hosts or a subdomain of one.
// An empty link, a relative one or another scheme such as mailto gives false.
bool isServiceOwnLink(const QString &link)
{
    // Strict mode makes QUrl reject malformed input instead of repairing it, so the host compared
    // below is not a guess.
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return false;
    const QString host = url.host().toLower();
    // The list is put together on every call, so hosts that the remote configuration or the API
    // client has changed since count at once. Without an API client the first two sources still
    // apply.
    QStringList own = builtInHosts();
    own.append(RemoteConfig::shared().officialWebDomain());
    if (const auto api = ApiClient::shared()) {
        own.append(api->currentHost());
        own.append(api->hostState().savedHosts);
        own.append(api->hostState().hubHosts);
    }
    for (const QString &address : own) {
        const QString ownHost = statusHostOf(address);
        // The added dot keeps the match on a label boundary: "example.org" accepts
        // "pay.example.org" but not "notexample.org". An empty own host is skipped, as its suffix
        // would be a lone dot, matching any host written with a trailing dot.
        if (!ownHost.isEmpty() && (host == ownHost || host.endsWith(u'.' + ownHost)))
            return true;
    }
    return false;
}

PaymentStatusPage::PaymentStatusPage(QVariantMap arguments, bool trusted, QWidget *parent)
    : toolkit::Page(parent)
    , m_trusted(trusted)
{
    setObjectName(QStringLiteral("payment_status_page"));
    // A missing or empty status becomes "not_receive", so the text keys built from it always have
    // a middle part.
    m_status = toolkit::textForm(arguments.value(QStringLiteral("status")));
    if (m_status.isEmpty())
        m_status = QStringLiteral("not_receive");
    m_link = toolkit::textForm(arguments.value(QStringLiteral("link")));
    if (m_link.isNull())
        m_link = QString();
    // m_success stays unset when the argument is absent or null, which lets successful() tell "not
    // given" from "false".
    const QVariant success = arguments.value(QStringLiteral("success"));
    if (success.isValid() && !success.isNull())
        m_success = isSwitchOn(success);
    // A link from outside the app may only lead to the service's own inquiry pages.
    if (!m_trusted && !isServiceOwnLink(fillPlaceholders(m_link)))
        m_link.clear();
}

// An explicit success flag wins over the status: status "success" with a flag that is off still
// gives the red page with the inquiry button.
bool PaymentStatusPage::successful() const
{
    return m_success.value_or(m_status == QLatin1String("success"));
}

// Lists the key of the status first and the "not_receive" key as the fallback. For status
// "timeout" and part "title" these are "payment_timeout_title" and "payment_not_receive_title".
QString PaymentStatusPage::statusText(const char *part) const
{
    const QString suffix = u'_' + QString::fromLatin1(part);
    return translateFirst({QStringLiteral("payment_") + m_status + suffix,
                           QStringLiteral("payment_not_receive") + suffix});
}

QString PaymentStatusPage::titleText() const
{
    return statusText("title");
}

QWidget *PaymentStatusPage::closeButton() const
{
    return m_close;
}

void PaymentStatusPage::setUp()
{
    build();
    // Must follow build(): the check shows m_inquiry and its spacer, and would find no button to
    // show if it finished before they existed.
    toolkit::spawn(checkLinkOpenable());
}

void PaymentStatusPage::build()
{
    const bool success = successful();
    // Large text and an icon on white: the green itself is 2.8:1 there, a darker shade of it reads.
    const QColor tone =
        readableOn(QColor::fromRgba(success ? kStatusGreen : kStatusRed), Qt::white, 3.0);
    const QColor primary = QColor::fromRgba(brandTheme()->accent());
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("payment_status_content"));
    // A child widget does not paint its palette's window colour by itself; this makes the white
    // set below visible.
    content->setAutoFillBackground(true);
    QPalette white = content->palette();
    white.setColor(QPalette::Window, Qt::white);
    content->setPalette(white);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);

    m_icon =
        new toolkit::IconView(success ? kStatusCheckIcon : kStatusErrorIcon, 60, tone, content);
    m_icon->setObjectName(QStringLiteral("payment_status_icon"));
    column->addWidget(m_icon, 0, Qt::AlignHCenter);

    m_message = toolkit::makeTextLabel(statusText("msg"), 26, true, tone, content,
                                       {.alignment = Qt::AlignHCenter});
    m_message->setObjectName(QStringLiteral("payment_status_message"));
    m_message->setContentsMargins(16, 16, 16, 16);
    column->addWidget(m_message);

    m_desc = toolkit::makeTextLabel(QString(), 16, true, Qt::black, content,
                                    {.alignment = Qt::AlignHCenter});
    m_desc->setObjectName(QStringLiteral("payment_status_desc"));
    // The text is set as markup to fix the line height, so the translation is HTML-escaped and a
    // "<" or "&" in it appears as written.
    m_desc->setTextFormat(Qt::RichText);
    // 1.5 times the 16 px size: Qt scales a percentage by the font's own line spacing, which
    // would give about 2.3 times the size.
    m_desc->setText(QStringLiteral("<div style=\"line-height:24px; -qt-line-height-type:fixed\">") +
                    statusText("desc").toHtmlEscaped() + QStringLiteral("</div>"));
    m_desc->setContentsMargins(32, 16, 32, 16);
    column->addWidget(m_desc);
    column->addSpacing(10);

    auto *account =
        new toolkit::StyledButton(translate(QStringLiteral("account_redirect")), content);
    account->setObjectName(QStringLiteral("payment_status_account"));
    account->setLabelFont(16);
    account->setIconCodePoint(kStatusPersonIcon, 16);
    toolkit::ButtonStyle filled = account->buttonStyle();
    filled.minimumSize = {0, 40};
    filled.fullWidth = true;
    filled.fill = [primary](toolkit::ButtonStates) { return primary; };
    const QColor onAccent = textOnAccent(*brandTheme());
    filled.foreground = [onAccent](toolkit::ButtonStates) { return onAccent; };
    account->setButtonStyle(filled);
    // The navigator context is looked up at the click, not when the page is built.
    connect(account, &QAbstractButton::clicked, this, []() {
        GoToRouteOptions options;
        options.go = true;
        const QString target =
            brandTheme()->isSecondBrand() ? QStringLiteral("myPlans") : QStringLiteral("account");
        goToRoute(navigatorKey().currentContext(), target, {}, options);
    });
    m_account = account;
    column->addWidget(account);

    // On success neither the button nor its spacer is created and m_inquiry stays null, which
    // checkLinkOpenable() tests for.
    if (!success) {
        // The gap is a widget of its own so that it can be hidden with the button. A layout gives
        // hidden widgets no room, whereas addSpacing() would leave 16 pixels empty.
        m_inquirySpace = new QWidget(content);
        m_inquirySpace->setFixedHeight(16);
        m_inquirySpace->hide();
        column->addWidget(m_inquirySpace);
        auto *inquiry = buildPaymentInquiryButton(primary, content);
        inquiry->setObjectName(QStringLiteral("payment_status_inquiry"));
        connect(inquiry, &QAbstractButton::clicked, this, [this]() {
            const QString type = QStringLiteral("launch_url_payment_inquiry");
            toolkit::spawn(openLink(m_link, false, {}, type, this));
        });
        m_inquiry = inquiry;
        column->addWidget(inquiry);
    }
    column->addStretch();

    auto *close = appBarIconButton(kStatusCloseIcon, Qt::black);
    // The button shows only an icon, so a screen reader needs this text to name it.
    toolkit::setAccessibleText(close, QAccessible::NoRole,
                               []() { return translate(QStringLiteral("accessible_close")); });
    close->setObjectName(QStringLiteral("payment_status_close"));
    connect(close, &QAbstractButton::clicked, this, []() {
        GoToRouteOptions options;
        options.go = true;
        goToRoute(navigatorKey().currentContext(), QStringLiteral("home"), {}, options);
    });
    m_close = close;
    PageScaffoldOptions options;
    options.title = titleText();
    options.background = toolkit::Background::ofColor(Qt::white);
    options.leading = close;
    // The close button takes the leading place and goes to "home", so the scaffold is told not to
    // supply a leading button itself.
    options.automaticLeading = false;
    m_scaffold = PageScaffold::fill(this, scrollingPageBody(content), options);
}

void PaymentStatusPage::dependenciesChanged() {}

void PaymentStatusPage::refresh() {}

QCoro::Task<void> PaymentStatusPage::checkLinkOpenable()
{
    // The page can be destroyed while the coroutine is suspended. The QPointer turns null then,
    // and it is tested before any member is touched after the wait.
    QPointer<PaymentStatusPage> self(this);
    // Also covers a link that the constructor cleared; the inquiry button then stays hidden.
    if (m_link.isEmpty())
        co_return;
    const bool openable = co_await canOpenLink(m_link, false);
    if (!self || !openable)
        co_return;
    m_linkOpenable = true;
    if (m_inquiry) {
        m_inquirySpace->show();
        m_inquiry->show();
    }
}

} // namespace corvalen::app
