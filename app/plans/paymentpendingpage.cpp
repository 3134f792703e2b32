/*
 * Waits for a payment to arrive: it shows how to pay, counts down to a fixed end time and asks
 * about the order at intervals. The constructor turns the loosely typed route arguments into
 * members; setUp() then reads the token, builds the widgets and starts the timer. Each tick lands
 * in onPendingTick(), which gives up once the end time has passed and otherwise may start a query.
 * A query runs in a free coroutine on copies and guarded pointers, so its answer is handled even
 * when the page is gone. A final answer and the end of the window both lead to the "paymentStatus"
 * route through pendingNavigate(), while cancelling an upgrade closes the page.
 */
#include "app/plans/paymentpendingpage.h"

#include <algorithm>

#include <QClipboard>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account/state/usermodel.h"
#include "app/content/state/webcontents.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/paymentstatuspage.h"
#include "app/plans/planstatus.h"
#include "app/plans/state/accessmodel.h"
#include "app/plans/state/upgraderequests.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/gotoroute.h"
#include "app/ui/htmlview.h"
#include "app/ui/linkopening.h"
#include "app/ui/pagescaffold.h"
#include "app/ui/qrcodeview.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/progressindicator.h"
#include "toolkit/ui/route.h"
#include "toolkit/ui/routeargs.h"
#include "toolkit/ui/styledbutton.h"
#include "toolkit/ui/textlabel.h"
#include "toolkit/ui/theme.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

// These go through QColor::fromRgba(), which keeps the alpha byte. kPendingMuted needs that, being
// black at an alpha of 0x8A (138 of 255).
constexpr QRgb kPendingRed = 0xFFF44336;
constexpr QRgb kPendingAlertText = 0xFF664D03;
constexpr QRgb kPendingAlertFill = 0xFFFFF3CD;
constexpr QRgb kPendingMuted = 0x8A000000;
constexpr char32_t kPendingCopyIcon = 0xE190; // copy
constexpr int kPendingQrSize = 200;

// The static lives as long as the process and is shared by all pages. Handing out a reference lets
// the setter write to it, while paymentPendingTiming() returns a copy.
PaymentPendingTiming &pendingTimingSlot()
{
    static PaymentPendingTiming timing;
    return timing;
}

// An empty string that is not null is still a value here, so callers that need content must test
// isEmpty() themselves, as the constructor does for the order id and the pay link.
std::optional<QString> pendingText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    const QString text = toolkit::textForm(value);
    if (text.isNull())
        return std::nullopt;
    return text;
}

// Going through text lets integers, doubles and strings share one path. "30" parses at once;
// "30.0" fails as an integer but equals its whole part as a double and gives 30; "30.5" differs
// from 30 and gives no value.
std::optional<qint64> pendingWholeNumber(const QVariant &value)
{
    const std::optional<QString> text = pendingText(value);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 whole = text->trimmed().toLongLong(&ok);
    if (ok)
        return whole;
    // Numbers that travelled through JSON may come back as doubles.
    const double number = text->trimmed().toDouble(&ok);
    if (ok && number == double(qint64(number)))
        return qint64(number);
    return std::nullopt;
}

// An order arrives either as a ready record or as a plain map. The map is written out as JSON so
// that accessFromJson() reads it, and a value of another type gives no order.
std::optional<AccessRecord> pendingOrderOf(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<AccessRecord>())
        return value.value<AccessRecord>();
    if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
        const QByteArray json = QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
        // With exceptions switched off, text that does not parse yields a discarded value;
        // is_object() is false for it, and the function falls through to no order.
        const Json object = Json::parse(json.toStdString(), nullptr, false);
        if (object.is_object())
            return accessFromJson(object);
    }
    return std::nullopt;
}

// A widget can be hidden and shown again, as m_inquirySpace is, which a plain layout spacer
// cannot.
QWidget *pendingSpace(int height, QWidget *parent)
{
    auto *space = new QWidget(parent);
    space->setFixedHeight(height);
    return space;
}

// A negative `flow` stands for unlimited data. The singular text is used for exactly one device,
// so 0 takes the plural form like 2 does.
QString pendingOrderLine(const AccessRecord &order)
{
    TranslateOptions devices;
    devices.params = {{QStringLiteral("count"), QString::number(order.link)}};
    const QString deviceText = translate(order.link == 1 ? QStringLiteral("plan_device")
                                                         : QStringLiteral("plan_device_plural"),
                                         devices);
    TranslateOptions data;
    data.params = {{QStringLiteral("data"), order.flow < 0 ? translate(QStringLiteral("unlimited"))
                                                           : formatDataSize(double(order.flow))}};
    return order.name + QStringLiteral(", ") + deviceText + QStringLiteral(", ") +
           translate(QStringLiteral("plan_data"), data);
}

// What an order query needs once its answer is in: the page may be gone by then, and the
// answer still counts.
struct PendingQuery {
    QPointer<PaymentPendingPage> page;
    QPointer<AccessModel> accesses;
    QPointer<UserModel> users;
    QString oid;
    QString token;
    // Taken before the query starts, since the page can no longer be asked for its link once it
    // has been destroyed.
    QString inquiryLink;
};

// Does nothing for a page that is null or no longer mounted, so a late answer cannot move the user
// away from another screen. Normally the status replaces this page, and going back does not return
// to the wait.
void pendingNavigate(PaymentPendingPage *page, QVariantMap params)
{
    if (!page || !page->mounted())
        return;
    toolkit::Route *own = page->route();
    // Fetched into a local because the navigator is still needed after closeRoute() has taken the
    // page off.
    toolkit::Navigator *navigator = page->navigator();
    if (own && navigator && navigator->currentRoute() != own) {
        // Something lies over the page: it goes, and the status comes on top.
        page->closeRoute();
        goToRoute(navigator, QStringLiteral("paymentStatus"), std::move(params));
        return;
    }
    GoToRouteOptions options;
    options.replace = true;
    goToRoute(page, QStringLiteral("paymentStatus"), std::move(params), options);
}

// Every answer is handled as it arrives, also one that comes after another answer (or the
// window's end) has replaced the page: a payment made at the last moment still refreshes
// the account and is logged; only the navigation needs the page.
QCoro::Task<void> pendingRunQuery(PendingQuery query)
{
    if (!query.accesses)
        co_return;
    // `query` is a by-value parameter and so lives in the coroutine's frame across this wait. The
    // objects behind its pointers may be destroyed meanwhile, which is why each pointer is tested
    // again below.
    const QHash<QString, AccessRecord> answer =
        co_await query.accesses->queryOrder(query.oid, query.token, false);
    const auto order = answer.constFind(QStringLiteral("order"));
    // An answer without an order, or an order without a state, becomes an empty state. It matches
    // neither branch, so the page goes on waiting and a later tick asks again.
    const QString state = order == answer.cend() ? QString() : order->state.value_or(QString());
    if (state == QLatin1String("enable")) {
        // The timer stops before the navigation, so that no further tick starts a query or a
        // second navigation for an order that is settled.
        if (query.page)
            query.page->stopPolling();
        if (query.users) {
            RefreshUserOptions refresh;
            // Both reloads are spawned and not awaited: the success page appears without waiting
            // for them.
            toolkit::spawn(query.users->refreshUserStatus(std::move(refresh)));
        }
        if (query.accesses)
            toolkit::spawn(query.accesses->loadAccesses(query.token));
        pendingNavigate(query.page, {{QStringLiteral("status"), QStringLiteral("success")}});
        logEvent(QStringLiteral("payment_success"));
    } else if (state == QLatin1String("disable") || state == QLatin1String("timeout")) {
        // These two states end the wait much as the expiry in onPendingTick() does: the inquiry
        // link goes along and the same event is logged. No "status" is passed here.
        if (query.page)
            query.page->stopPolling();
        pendingNavigate(query.page, {{QStringLiteral("link"), query.inquiryLink}});
        logEvent(QStringLiteral("payment_not_receive"));
    }
}

} // namespace

PaymentPendingTiming paymentPendingTiming()
{
    return pendingTimingSlot();
}

// A page reads the default window in its constructor and the tick when its timer starts, so a test
// has to set the timing before it creates the page.
void setPaymentPendingTimingForTesting(PaymentPendingTiming timing)
{
    pendingTimingSlot() = timing;
}

// Counts down to the end time instead of up from the start. With a tick of 1000 ms and a query
// every 5, 10400 ms left are 10 ticks and due, 9400 ms are 9 and not. Less than one tick left
// gives 0, which is due, so a last query can go out just before the end. The two max() calls keep
// a zero setting from dividing by zero.
bool pendingQueryDue(std::chrono::milliseconds remaining, const PaymentPendingTiming &timing)
{
    // Whole ticks left (a tick is a second unless a test shortens it).
    const qint64 ticks = remaining.count() / std::max<qint64>(1, timing.tick.count());
    return ticks % std::max(1, timing.queryEverySeconds) == 0;
}

// 12500000 gives "12.5", 3000000 gives "3.0" because one decimal always stays, and -1 gives
// "-0.000001". A negative value is negated as unsigned, since the smallest qint64 has no positive
// counterpart.
QString usdtAmountText(qint64 millionths)
{
    // Digit by digit from the whole millionths: the shortest decimal, exact at any size.
    const quint64 magnitude = millionths < 0 ? 0 - quint64(millionths) : quint64(millionths);
    // Padding to six digits keeps the zeros after the point: 1000005 must read "1.000005", and
    // without them it would become "1.5".
    QString fraction = QStringLiteral("%1").arg(magnitude % 1000000, 6, 10, QLatin1Char('0'));
    while (fraction.size() > 1 && fraction.endsWith(u'0'))
        fraction.chop(1);
    return (millionths < 0 ? QStringLiteral("-") : QString()) +
           QString::number(magnitude / 1000000) + u'.' + fraction;
}

// Part seconds are dropped and a negative rest counts as zero. 5025999 ms are 5025 whole seconds
// and read "1:23:45"; the hours are neither padded nor capped, so 100 hours read "100:00:00".
QString pendingCountdownText(std::chrono::milliseconds remaining)
{
    const qint64 total = std::max<qint64>(0, remaining.count() / 1000);
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600)
        .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

// Looks for a digit right after a line break, so a number on the first line does not count. "1.
// A\n2. B" has one match and is not numbered; "Steps:\n1. A\n2. B" has two and is.
bool isNumberedText(const QString &text)
{
    static const QRegularExpression numbered(QStringLiteral("\n\\d"));
    if (text.isEmpty())
        return false;
    auto it = numbered.globalMatch(text);
    int count = 0;
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count > 1;
}

PaymentPendingPage::PaymentPendingPage(QVariantMap arguments, QWidget *parent)
    : toolkit::Page(parent)
    , m_arguments(std::move(arguments))
{
    setObjectName(QStringLiteral("payment_pending_page"));
    const QVariantMap payment = m_arguments.value(QStringLiteral("payment")).toMap();
    m_fromOid = pendingText(m_arguments.value(QStringLiteral("fromOid")));
    m_currentOrder = pendingOrderOf(m_arguments.value(QStringLiteral("currentOrder")));
    m_upgradeOrder = pendingOrderOf(m_arguments.value(QStringLiteral("upgradeOrder")));
    m_oid = pendingText(payment.value(QStringLiteral("oid")));
    // The payment's own order id wins; the upgrade order's id steps in when that one is missing or
    // empty.
    if ((!m_oid || m_oid->isEmpty()) && m_upgradeOrder && m_upgradeOrder->oid &&
        !m_upgradeOrder->oid->isEmpty())
        m_oid = m_upgradeOrder->oid;
    // From here on m_oid is either absent or not empty, so afterFirstFrame() can tell a missing
    // order by testing the optional alone.
    if (m_oid && m_oid->isEmpty())
        m_oid.reset();
    m_payUrl = pendingText(payment.value(QStringLiteral("payurl")));
    const bool qr = m_arguments.value(QStringLiteral("qrcode")).toBool();
    // m_showQr implies a pay link that is not empty, and build() relies on this when it
    // dereferences m_payUrl for the QR code.
    m_showQr = qr && m_payUrl && !m_payUrl->isEmpty();
    // Lower case is needed because the method becomes part of translation keys and is compared
    // with "usdt".
    if (auto method = pendingText(payment.value(QStringLiteral("method"))))
        m_method = method->toLower();
    // The amount is in millionths. A missing or unreadable one becomes 0, for which build() leaves
    // the amount row out.
    m_usdtAmount = pendingWholeNumber(payment.value(QStringLiteral("amount"))).value_or(0);
    m_expireMinutes = pendingWholeNumber(payment.value(QStringLiteral("expire")));
    // `expire` is in minutes: 15 gives a window of 900000 ms. Without it the default window
    // applies, and the page ends on time but shows no countdown.
    const qint64 window =
        m_expireMinutes ? *m_expireMinutes * 60000 : paymentPendingTiming().defaultWindow.count();
    // The end is a fixed point on the clock. Countdown and expiry are both measured against it and
    // not by counting ticks, so late ticks do not lengthen the wait.
    m_expiresAt = QDateTime::currentMSecsSinceEpoch() + window;
}

PaymentPendingPage::~PaymentPendingPage() = default;

QString PaymentPendingPage::mode() const
{
    return m_showQr ? QStringLiteral("qr_code") : QStringLiteral("pending");
}

// Filled on the first call and kept, so the link that checkInquiryOpenable() tests is the one the
// button opens. The optional tells "not asked yet" from an empty link, which is what a missing
// configuration value gives.
QString PaymentPendingPage::inquiryLink()
{
    if (!m_inquiryLink) {
        const QHash<QString, QString> &config = remoteConfig();
        const auto it = config.constFind(QStringLiteral("payment_inquiry_link"));
        QString link;
        if (it != config.cend())
            link = fillPlaceholders(*it, {{QStringLiteral("oid"), m_oid.value_or(QString())}});
        m_inquiryLink = link;
    }
    return *m_inquiryLink;
}

bool PaymentPendingPage::timerActive() const
{
    return m_timer && m_timer->isActive();
}

// The keys go from the special to the general: for "usdt" without a QR code they are
// "payment_usdt_pending_title" and then "payment_pending_title".
QString PaymentPendingPage::titleText() const
{
    const QString method = m_method.value_or(QString());
    return translateFirst(
        {QStringLiteral("payment_") + method + u'_' + mode() + QStringLiteral("_title"),
         QStringLiteral("payment_") + mode() + QStringLiteral("_title")});
}

// The empty default marks a part without a translation, and build() skips such parts together with
// their spacing. Here the second key drops the mode and not the method:
// "payment_usdt_pending_inst_desc", then "payment_usdt_inst_desc".
QString PaymentPendingPage::instructionText(const QString &part) const
{
    const QString method = m_method.value_or(QString());
    TranslateOptions options;
    options.defaultText = QString();
    return translateFirst({QStringLiteral("payment_") + method + u'_' + mode() + u'_' + part,
                           QStringLiteral("payment_") + method + u'_' + part},
                          options);
}

void PaymentPendingPage::copyPayAddress()
{
    if (!m_payUrl)
        return;
    QGuiApplication::clipboard()->setText(*m_payUrl);
    TranslateOptions options;
    options.params = {{QStringLiteral("text"), *m_payUrl}};
    // The text is on the clipboard by now; without a navigator just the confirmation is missing.
    if (toolkit::Navigator *root = toolkit::Navigator::of(this, true))
        root->snackBars()->showMessage(translate(QStringLiteral("clipboard_copied"), options));
}

// The order matters: the token must be there for the queries the timer will start, and
// checkInquiryOpenable() shows widgets that build() creates. The token is read once, so this page
// does not follow a later change of it.
void PaymentPendingPage::setUp()
{
    if (const UserModel *users = read<UserModel>())
        m_token = users->user() ? users->user()->token : QString();
    build();
    startPendingTimer();
    toolkit::spawn(checkInquiryOpenable());
}

QWidget *PaymentPendingPage::instructionView(const QString &text, const QString &part,
                                             QWidget *parent)
{
    const bool numbered = isNumberedText(text);
    if (isHtml(text)) {
        HtmlStyleTable overrides;
        HtmlStyle body;
        body.margin = HtmlBox{0, 0, 0, 0};
        if (part == QLatin1String("inst_alert")) {
            body.lineHeight = 1.38;
            body.color = QColor::fromRgba(kPendingAlertText);
        } else if (part == QLatin1String("inst_headnote")) {
            body.lineHeight = 1.38;
            body.color = QColor(Qt::black);
            body.fontSizePx = 16;
        } else if (part == QLatin1String("inst_footnote")) {
            body.lineHeight = 1.38;
            body.color = QColor::fromRgba(kPendingRed);
        }
        // "inst_desc" gets no entry for the body, so it keeps the styling HtmlView gives by
        // default, margins included.
        if (part != QLatin1String("inst_desc"))
            overrides.push_back({QStringLiteral("body"), body});
        auto *view = new HtmlView(text, overrides, true, parent);
        view->setObjectName(QStringLiteral("payment_") + part);
        return view;
    }
    QLabel *label = nullptr;
    if (part == QLatin1String("inst_alert")) {
        label =
            toolkit::makeTextLabel(text, 14, false, QColor::fromRgba(kPendingAlertText), parent);
        // A label does not paint its palette's window colour by itself; without this flag the
        // alert fill set below would not show.
        label->setAutoFillBackground(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, QColor::fromRgba(kPendingAlertFill));
        label->setPalette(palette);
        label->setContentsMargins(16, 16, 16, 16);
    } else if (part == QLatin1String("inst_headnote")) {
        label = toolkit::makeTextLabel(text, 18, true, Qt::black, parent);
    } else if (part == QLatin1String("inst_footnote")) {
        label = toolkit::makeTextLabel(text, 14, false, QColor::fromRgba(kPendingRed), parent);
    } else {
        label = toolkit::makeTextLabel(text, 14, false, Qt::black, parent);
    }
    // Reached by plain text alone, as HTML has returned above. Steps stay readable on the left,
    // other text is centred.
    label->setAlignment(numbered ? Qt::AlignLeft : Qt::AlignHCenter);
    label->setObjectName(QStringLiteral("payment_") + part);
    return label;
}

void PaymentPendingPage::build()
{
    const QColor primary = QColor::fromRgba(brandTheme()->accent());
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("payment_pending_content"));
    content->setAutoFillBackground(true);
    QPalette white = content->palette();
    white.setColor(QPalette::Window, Qt::white);
    content->setPalette(white);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(20, 20, 20, 20);
    // With no spacing in the layout, gaps come from pendingSpace() widgets and from margins inside
    // the blocks, so a hidden block leaves no gap behind.
    m_column->setSpacing(0);
    // Together with the stretch at the end this centres the content vertically. With a current
    // order the content starts at the top instead.
    if (!m_currentOrder)
        m_column->addStretch();

    if (m_currentOrder) {
        m_column->addWidget(toolkit::makeTextLabel(translate(QStringLiteral("plan_current")), 18,
                                                   true, Qt::black, content));
        m_column->addWidget(pendingSpace(5, content));
        auto *current = toolkit::makeTextLabel(pendingOrderLine(*m_currentOrder), 14, false,
                                               Qt::black, content);
        current->setObjectName(QStringLiteral("payment_current_order"));
        m_column->addWidget(current);
        m_column->addWidget(pendingSpace(15, content));
        if (m_upgradeOrder) {
            m_column->addWidget(toolkit::makeTextLabel(translate(QStringLiteral("plan_new")), 18,
                                                       true, Qt::black, content));
            m_column->addWidget(pendingSpace(5, content));
            auto *next = toolkit::makeTextLabel(pendingOrderLine(*m_upgradeOrder), 14, false,
                                                Qt::black, content);
            next->setObjectName(QStringLiteral("payment_upgrade_order"));
            m_column->addWidget(next);
            m_column->addWidget(pendingSpace(15, content));
        }
        m_column->addWidget(pendingSpace(15, content));
        auto *cancel =
            new toolkit::StyledButton(translate(QStringLiteral("plan_upgrade_cancel")), content);
        cancel->setObjectName(QStringLiteral("payment_upgrade_cancel"));
        cancel->setLabelFont(16);
        toolkit::ButtonStyle style = cancel->buttonStyle();
        style.minimumSize = {100, 45};
        style.fill = [primary](toolkit::ButtonStates) { return primary; };
        // The brand's own text colour on its accent, where it reads (not white on green).
        const QColor onPrimary = textOnAccent(*brandTheme());
        style.foreground = [onPrimary](toolkit::ButtonStates) { return onPrimary; };
        cancel->setButtonStyle(style);
        // Each click starts a coroutine; m_cancelling inside it turns repeated clicks into no-ops.
        connect(cancel, &QAbstractButton::clicked, this,
                [this]() { toolkit::spawn(cancelPendingUpgrade()); });
        m_cancel = cancel;
        m_column->addWidget(cancel, 0, Qt::AlignHCenter);
        m_column->addWidget(pendingSpace(30, content));
    }

    // The pay link the checkout handed to the desktop: when nothing opened it, the user
    // learns so and gets the address to open it elsewhere.
    m_notOpened = new QWidget(content);
    m_notOpened->setObjectName(QStringLiteral("payment_link_not_opened"));
    {
        auto *notice = new QVBoxLayout(m_notOpened);
        // The gap below belongs to the notice itself and disappears with it when it is hidden.
        notice->setContentsMargins(0, 0, 0, 15);
        notice->setSpacing(8);
        auto *why = toolkit::makeTextLabel(translate(QStringLiteral("payment_link_not_opened")), 14,
                                           false, QColor::fromRgba(kPendingAlertText), m_notOpened);
        why->setObjectName(QStringLiteral("payment_link_not_opened_text"));
        why->setAutoFillBackground(true);
        QPalette palette = why->palette();
        palette.setColor(QPalette::Window, QColor::fromRgba(kPendingAlertFill));
        why->setPalette(palette);
        why->setContentsMargins(16, 12, 16, 12);
        why->setAlignment(Qt::AlignHCenter);
        notice->addWidget(why);
        auto *address =
            toolkit::makeTextLabel(m_payUrl.value_or(QString()), 13, false, Qt::black, m_notOpened);
        address->setObjectName(QStringLiteral("payment_link_address"));
        address->setTextInteractionFlags(Qt::TextSelectableByMouse);
        address->setAlignment(Qt::AlignHCenter);
        notice->addWidget(address);
        auto *copy =
            new toolkit::StyledButton(translate(QStringLiteral("payment_link_copy")), m_notOpened);
        copy->setObjectName(QStringLiteral("payment_link_copy"));
        toolkit::ButtonStyle outlined = copy->buttonStyle();
        outlined.minimumSize = {0, 40};
        outlined.padding = QMargins(16, 0, 16, 0);
        outlined.foreground = [primary](toolkit::ButtonStates) { return primary; };
        outlined.side = [primary](toolkit::ButtonStates) {
            return toolkit::BorderSide{primary, 1};
        };
        copy->setButtonStyle(outlined);
        connect(copy, &QAbstractButton::clicked, this, &PaymentPendingPage::copyPayAddress);
        notice->addWidget(copy, 0, Qt::AlignHCenter);
    }
    m_column->addWidget(m_notOpened);
    // The launch may have failed before this page existed, so the state is read once here; a
    // failure that comes later arrives through the signal below. Either one alone would miss a
    // case.
    m_notOpened->setVisible(payLinkNotOpened());
    connect(&LaunchFailures::instance(), &LaunchFailures::failed, this,
            [this](const QString &address) {
                // The signal reports failed addresses in general, so the page reacts just to its
                // own pay link. With `this` as the context object the connection ends with the
                // page, though the sender lives on.
                if (m_notOpened && m_payUrl && address == *m_payUrl)
                    m_notOpened->setVisible(payLinkNotOpened());
            });

    for (const char *part : {"inst_alert", "inst_headnote"}) {
        const QString key = QString::fromLatin1(part);
        const QString text = instructionText(key);
        if (text.isEmpty())
            continue;
        m_column->addWidget(instructionView(text, key, content));
        m_column->addWidget(pendingSpace(15, content));
    }

    if (m_method == QLatin1String("usdt")) {
        auto *block = new QWidget(content);
        block->setObjectName(QStringLiteral("payment_usdt_block"));
        auto *blockColumn = new QVBoxLayout(block);
        blockColumn->setContentsMargins(0, 0, 0, 0);
        blockColumn->setSpacing(0);
        if (m_usdtAmount > 0) {
            auto *row = new QHBoxLayout;
            row->addStretch();
            m_amount =
                toolkit::makeTextLabel(usdtAmountText(m_usdtAmount), 34, false, primary, block);
            m_amount->setObjectName(QStringLiteral("payment_usdt_amount"));
            // Neither amount nor unit may wrap: they form one line in two font sizes, joined at
            // the baseline.
            m_amount->setWordWrap(false);
            row->addWidget(m_amount, 0, Qt::AlignBaseline);
            auto *unit = toolkit::makeTextLabel(QStringLiteral(" USDT"), 20, false,
                                                QColor::fromRgba(kPendingMuted), block);
            unit->setWordWrap(false);
            row->addWidget(unit, 0, Qt::AlignBaseline);
            row->addStretch();
            blockColumn->addLayout(row);
        }
        if (m_payUrl) {
            auto *addressRow = new QWidget(block);
            addressRow->setObjectName(QStringLiteral("payment_address_row"));
            addressRow->setCursor(Qt::PointingHandCursor);
            auto *row = new QHBoxLayout(addressRow);
            row->setContentsMargins(0, 8, 0, 8);
            auto *address = toolkit::makeTextLabel(*m_payUrl, 14, true, Qt::black, addressRow);
            address->setObjectName(QStringLiteral("payment_address"));
            address->setWordWrap(true);
            address->setStyleSheet(QStringLiteral("border-bottom: 1px solid black;"));
            row->addWidget(address, 1);
            auto *copy = new toolkit::IconView(kPendingCopyIcon, 30, primary, addressRow);
            copy->setObjectName(QStringLiteral("payment_copy_icon"));
            row->addWidget(copy);
            // The row is a plain widget without a click signal. The filter goes on the children
            // too, because a release over the address or the icon is delivered to that child
            // first; both must exist before the loop runs.
            addressRow->installEventFilter(this);
            for (QWidget *child : addressRow->findChildren<QWidget *>())
                child->installEventFilter(this);
            m_addressRow = addressRow;
            blockColumn->addWidget(addressRow);
        }
        m_column->addWidget(block);
        m_column->addWidget(pendingSpace(15, content));
    }

    if (m_showQr) {
        m_qr = new QrCodeView(*m_payUrl, kPendingQrSize, content);
        m_column->addWidget(m_qr, 0, Qt::AlignHCenter);
    } else {
        auto *progress = new toolkit::CircularProgress(4, primary, content);
        progress->setObjectName(QStringLiteral("payment_progress"));
        progress->setFixedSize(60, 60);
        // It turns for as long as the page waits: its frames repaint it alone.
        progress->setBackdrop(content->palette().color(QPalette::Window));
        m_column->addWidget(progress, 0, Qt::AlignHCenter);
        m_column->addWidget(pendingSpace(16, content));
        auto *pending = toolkit::makeTextLabel(translate(QStringLiteral("payment_pending")), 14,
                                               false, Qt::black, content);
        pending->setAlignment(Qt::AlignHCenter);
        m_column->addWidget(pending);
    }
    m_column->addWidget(pendingSpace(10, content));

    // Shown only when the payment brought its own `expire`. The label starts empty, and
    // updateCountdown() below fills it at once so that the first tick is not needed for a time to
    // appear.
    if (m_expireMinutes) {
        m_countdown =
            toolkit::makeTextLabel(QString(), 24, false, QColor::fromRgba(kPendingRed), content);
        m_countdown->setObjectName(QStringLiteral("payment_countdown"));
        m_countdown->setAlignment(Qt::AlignHCenter);
        m_column->addWidget(m_countdown);
        m_column->addWidget(pendingSpace(5, content));
        TranslateOptions unitOptions;
        unitOptions.defaultText = QStringLiteral("HH:MM:SS");
        auto *unit =
            toolkit::makeTextLabel(translate(QStringLiteral("time_format_hms_unit"), unitOptions),
                                   20, false, QColor::fromRgba(kPendingMuted), content);
        unit->setObjectName(QStringLiteral("payment_countdown_unit"));
        unit->setAlignment(Qt::AlignHCenter);
        m_column->addWidget(unit);
        updateCountdown();
    }

    for (const char *part : {"inst_desc", "inst_footnote"}) {
        const QString key = QString::fromLatin1(part);
        const QString text = instructionText(key);
        if (text.isEmpty())
            continue;
        m_column->addWidget(pendingSpace(20, content));
        m_column->addWidget(instructionView(text, key, content));
    }

    m_inquirySpace = pendingSpace(20, content);
    // Hidden until checkInquiryOpenable() finds that the link can be opened; it then shows this
    // gap together with the button.
    m_inquirySpace->hide();
    m_column->addWidget(m_inquirySpace);
    auto *inquiry = buildPaymentInquiryButton(primary, content);
    inquiry->setObjectName(QStringLiteral("payment_inquiry_button"));
    connect(inquiry, &QAbstractButton::clicked, this, [this]() {
        const QString type = QStringLiteral("launch_url_payment_inquiry");
        toolkit::spawn(openLink(inquiryLink(), true, {}, type, this));
    });
    m_inquiry = inquiry;
    m_column->addWidget(inquiry);
    m_column->addStretch();

    PageScaffoldOptions options;
    options.title = titleText();
    options.background = toolkit::Background::ofColor(Qt::white);
    m_scaffold = PageScaffold::fill(this, scrollingPageBody(content), options);
}

// Does nothing when the page has no countdown. The rest is held at zero, so a late tick cannot
// bring a negative time.
void PaymentPendingPage::updateCountdown()
{
    if (!m_countdown)
        return;
    const std::chrono::milliseconds remaining(
        std::max<qint64>(0, m_expiresAt - QDateTime::currentMSecsSinceEpoch()));
    m_countdown->setText(pendingCountdownText(remaining));
}

void PaymentPendingPage::dependenciesChanged() {}

void PaymentPendingPage::refresh() {}

bool PaymentPendingPage::payLinkNotOpened() const
{
    // Only a pay link is handed to the desktop; a QR code and a USDT address never are.
    if (!m_payUrl || m_payUrl->isEmpty() || m_showQr || m_method == QLatin1String("usdt"))
        return false;
    return LaunchFailures::instance().hasFailed(*m_payUrl);
}

void PaymentPendingPage::keyPressEvent(QKeyEvent *event)
{
    // Escape leaves the page as its back arrow does (the page asks nothing first).
    if (event->key() == Qt::Key_Escape) {
        if (auto *navigator = toolkit::Navigator::of(this))
            navigator->maybePop();
        // Accepting the event keeps it from travelling on to the parent widgets, where Escape
        // could act a second time.
        event->accept();
        return;
    }
    toolkit::Page::keyPressEvent(event);
}

// Without an order id there is nothing to ask about, so the page closes itself once it has been
// shown.
void PaymentPendingPage::afterFirstFrame()
{
    if (!m_oid && mounted())
        closeRoute();
}

// Stops new queries only. Those already sent finish on their own data and still refresh the
// account.
void PaymentPendingPage::removed()
{
    stopPolling();
}

// Any release on the address row or inside it copies the address. Returning true ends the event
// there; otherwise a release on a child could pass on to the row and copy again.
bool PaymentPendingPage::eventFilter(QObject *watched, QEvent *event)
{
    if (m_addressRow && event->type() == QEvent::MouseButtonRelease) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && (widget == m_addressRow || m_addressRow->isAncestorOf(widget))) {
            copyPayAddress();
            return true;
        }
    }
    return toolkit::Page::eventFilter(watched, event);
}

void PaymentPendingPage::startPendingTimer()
{
    stopPolling();
    // The timer is created and connected once and then reused. Connecting it again on a restart
    // would run onPendingTick() twice per tick.
    if (!m_timer) {
        m_timer = ownTimer();
        connect(m_timer, &QTimer::timeout, this, &PaymentPendingPage::onPendingTick);
    }
    m_timer->setInterval(paymentPendingTiming().tick);
    // The first tick comes after a full interval, so no query is sent at the moment the page
    // opens.
    m_timer->start();
}

// Can be called at any time and repeatedly: before the timer exists, and after it has stopped.
void PaymentPendingPage::stopPolling()
{
    if (m_timer)
        m_timer->stop();
}

void PaymentPendingPage::onPendingTick()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // At the exact end time the page still waits and, with nothing left, a query is due; giving up
    // starts one millisecond later.
    if (now > m_expiresAt) {
        stopPolling();
        QVariantMap params{{QStringLiteral("link"), inquiryLink()}};
        // The status is added just when the route brought a `fromOid`; otherwise the status page
        // gets the link alone.
        if (m_fromOid)
            params.insert(QStringLiteral("status"), QStringLiteral("pending"));
        // The page may be on its way out after this call, so what follows uses no members.
        pendingNavigate(this, std::move(params));
        logEvent(QStringLiteral("payment_not_receive"));
        return;
    }
    updateCountdown();
    if (!pendingQueryDue(std::chrono::milliseconds(m_expiresAt - now), paymentPendingTiming()))
        return;
    QString oid = m_oid.value_or(QString());
    if (oid.isEmpty() && m_upgradeOrder)
        oid = m_upgradeOrder->oid.value_or(QString());
    // Counts the queries sent, not the answers. A query is not awaited, so a slow one can still be
    // running when the next starts.
    ++m_queriesSent;
    toolkit::spawn(queryPendingOrder(oid, userToken()));
}

// Collects what the query needs while the page surely exists. From the co_await on no member is
// used, so the page may be destroyed during the wait.
QCoro::Task<void> PaymentPendingPage::queryPendingOrder(QString oid, QString token)
{
    PendingQuery query;
    query.page = this;
    query.accesses = read<AccessModel>();
    query.users = read<UserModel>();
    query.oid = std::move(oid);
    query.token = std::move(token);
    query.inquiryLink = inquiryLink();
    co_await pendingRunQuery(std::move(query));
}

QCoro::Task<void> PaymentPendingPage::cancelPendingUpgrade()
{
    // The flag is never reset: one page cancels at most once.
    if (m_cancelling)
        co_return;
    m_cancelling = true;
    QPointer<PaymentPendingPage> self(this);
    QPointer<AccessModel> accesses = read<AccessModel>();
    const QString fromOid = m_currentOrder ? m_currentOrder->oid.value_or(QString()) : QString();
    std::optional<QString> token = m_token;
    if (accesses)
        co_await cancelUpgrade(*accesses, fromOid, token);
    // The page may have been closed during the wait, so this test has to come before members are
    // used again.
    if (!self)
        co_return;
    // Polling went on while the cancellation ran. It stops before the dialog opens, so that no
    // tick can navigate away while the user reads the message.
    stopPolling();
    AlertDialogOptions o;
    o.title = translate(QStringLiteral("plan_upgrade_cancel"));
    o.message = translate(QStringLiteral("plan_upgrade_cancel_msg"));
    co_await showAlertDialog(this, std::move(o));
    // The dialog is a second wait, so the page is tested again: it may have been destroyed or
    // taken off its route meanwhile.
    if (self && self->mounted())
        self->closeRoute();
}

QCoro::Task<void> PaymentPendingPage::checkInquiryOpenable()
{
    QPointer<PaymentPendingPage> self(this);
    const QString link = inquiryLink();
    if (link.isEmpty())
        co_return;
    const bool openable = co_await canOpenLink(link, true);
    // The test for the page comes first, because the widgets shown below are gone along with it. A
    // link that cannot be opened leaves the gap hidden.
    if (!self || !openable)
        co_return;
    m_inquiryOpenable = true;
    m_inquirySpace->show();
    m_inquiry->show();
}

// The query takes a plain string, so a missing token becomes an empty one here;
// cancelPendingUpgrade() passes the optional on unchanged.
QString PaymentPendingPage::userToken() const
{
    return m_token.value_or(QString());
}

} // namespace corvalen::app
