/*
 * Measures how fast a DNS resolver answers and shows the outcome in a panel. A run reads the
 * resolver from the settings, sends the page's prepared query several times one after another,
 * each from its own UDP socket, and collects the reply times in the page state. Socket and timer
 * handlers end a query's wait through a shared completer, which resumes the coroutine. The page
 * state is the single source for the widgets: a change of it becomes visible through render, which
 * also runs when the translations change.
 */
#include "app/connection/dnsfasttest.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QNetworkDatagram>
#include <QPointer>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTimer>
#include <QUdpSocket>
#include <QVBoxLayout>
#include <QtEndian>

#include "app/account/state/usermodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/largescreen.h"
#include "platform/settings/settings.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

const QString kDnsDefaultResolver = QStringLiteral("8.8.8.8:53");
const QString kDnsDefaultName = QStringLiteral("apple.com");
constexpr int kDnsButtonHeight = 50;
constexpr int kDnsButtonLargeWidth = 400;

// Light on the product's dark panel, dark on the second brand's light one.
QColor dnsTestInk()
{
    return brandTheme()->isSecondBrand() ? QColor(Qt::black) : QColor(Qt::white);
}

// 63 is the DNS limit for a label, whose length must fit in six bits of the length byte. The ASCII
// test is needed because isLetterOrNumber also accepts letters of other scripts, which toLatin1
// could not carry into the message.
bool dnsLabelIsPlain(const QString &label)
{
    if (label.isEmpty() || label.size() > 63)
        return false;
    return std::all_of(label.begin(), label.end(), [](QChar c) {
        return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'-');
    });
}

// The fallback clock starts at its first use, so a value means something only as a difference from
// another one.
qint64 dnsNow()
{
    static QElapsedTimer monotonic;
    if (!monotonic.isValid())
        monotonic.start();
    const auto &clock = dnsTestTimings().clock;
    return clock ? clock() : monotonic.elapsed();
}

// The reply of one query: the first datagram from the resolver that carries the query's id.
struct DnsWait {
    toolkit::Completer<std::optional<double>> done;
    qint64 sentAt = 0;
};

void dnsReadReplies(QUdpSocket *socket, const DnsResolver &resolver, DnsWait &wait)
{
    // Reads until nothing is pending, even once the wait is over: QUdpSocket does not signal
    // readyRead again while earlier datagrams are left unread.
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram(512);
        if (wait.done.isCompleted())
            continue;
        // Compared as IPv4 so that a v4-mapped sender still counts.
        bool ok = false;
        const quint32 sender = datagram.senderAddress().toIPv4Address(&ok);
        if (!ok || sender != resolver.address.toIPv4Address() ||
            datagram.senderPort() != resolver.port)
            continue;
        const QByteArray data = datagram.data();
        // The size is checked first because the id takes two bytes; a shorter datagram would be
        // read past its end.
        if (data.size() < 2 || qFromBigEndian<quint16>(data.constData()) != kDnsQueryId)
            continue;
        wait.done.complete(double(dnsNow() - wait.sentAt));
    }
}

} // namespace

DnsTestTimings &dnsTestTimings()
{
    static DnsTestTimings timings;
    return timings;
}

std::optional<DnsResolver> parseDnsResolver(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Text ending in ":5353" gives port 5353, and text without a colon keeps the default 53. A
    // colon with nothing after it is refused, since an empty port is not a number.
    const qsizetype colon = trimmed.lastIndexOf(u':');
    const QString host = colon < 0 ? trimmed : trimmed.left(colon);
    DnsResolver resolver;
    if (colon >= 0) {
        bool ok = false;
        const uint port = trimmed.mid(colon + 1).toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return std::nullopt;
        resolver.port = quint16(port);
    }
    if (!resolver.address.setAddress(host) ||
        resolver.address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return resolver;
}

std::optional<DnsResolver> dnsTestResolver()
{
    return parseDnsResolver(
        platform::Settings::instance().string("dns_test_resolver", kDnsDefaultResolver));
}

// For "apple.com": 12 bytes of header, 1 + 5 and 1 + 3 for the labels with their length bytes, 1
// for the closing zero and 4 for type and class, 27 in all. A trailing dot leaves an empty last
// label, so such a name is refused.
QByteArray dnsQueryMessage(const QString &name)
{
    const QStringList labels = name.split(u'.');
    if (name.size() > 253 || !std::all_of(labels.begin(), labels.end(), dnsLabelIsPlain))
        return {};
    // Zero-filled, so the answer, authority and additional counts need no write of their own.
    QByteArray message(12, '\0');
    qToBigEndian<quint16>(kDnsQueryId, message.data());
    qToBigEndian<quint16>(0x0100, message.data() + 2); // standard query, recursion desired
    qToBigEndian<quint16>(1, message.data() + 4);      // one question
    for (const QString &label : labels) {
        message.append(char(label.size()));
        message.append(label.toLatin1());
    }
    message.append('\0');
    const char typeAndClass[] = {0, 1, 0, 1}; // A, IN
    message.append(typeAndClass, sizeof typeAndClass);
    return message;
}

QByteArray dnsTestQuery()
{
    const QByteArray query =
        dnsQueryMessage(platform::Settings::instance().string("dns_test_name", kDnsDefaultName));
    return query.isEmpty() ? dnsQueryMessage(kDnsDefaultName) : query;
}

QCoro::Task<std::optional<double>> queryDnsOnce(QByteArray query, DnsResolver resolver)
{
    // The wait resumes inside the socket's or the timer's signal, so both go later, and
    // what the handlers share outlives this frame.
    auto *socket = new QUdpSocket;
    // Disconnecting comes first so that closing the socket can't call a handler again; deleteLater
    // leaves the socket alive until the signal that resumed the coroutine has returned.
    const auto release = qScopeGuard([socket]() {
        socket->disconnect();
        socket->close();
        socket->deleteLater();
    });
    // Port 0 lets the system pick a free port. All queries carry the same id, so on a shared
    // socket a late reply to one query would pass for the answer to the next.
    if (query.isEmpty() || !socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        co_return std::nullopt;
    auto wait = std::make_shared<DnsWait>();
    QObject::connect(socket, &QUdpSocket::readyRead, socket,
                     [socket, resolver, wait]() { dnsReadReplies(socket, resolver, *wait); });
    QObject::connect(socket, &QUdpSocket::errorOccurred, socket,
                     [wait](QAbstractSocket::SocketError error) {
                         // A refused port shows up as an error on the next read; nothing else ends
                         // the wait early.
                         if (error != QAbstractSocket::ConnectionRefusedError)
                             wait->done.complete(std::nullopt);
                     });
    // A child of the socket, so the timer is deleted with it.
    auto *limit = new QTimer(socket);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, socket,
                     [wait]() { wait->done.complete(std::nullopt); });
    const toolkit::PendingWork pending(
        [done = wait->done]() mutable { done.complete(std::nullopt); });

    // Stamped before the send, so that the time of the send counts and a reply can't be measured
    // against the initial 0.
    wait->sentAt = dnsNow();
    limit->start(dnsTestTimings().replyLimit);
    // A failed send returns -1, which also differs from the size; the wait then ends here instead
    // of running to the limit.
    if (socket->writeDatagram(query, resolver.address, resolver.port) != query.size())
        wait->done.complete(std::nullopt);
    const std::optional<double> elapsed = co_await wait->done;
    co_return elapsed;
}

DnsFastTestPage::DnsFastTestPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("dns_fast_test"));
    // Built once per page, so a changed name setting takes effect with the next page; the resolver
    // is read anew on each run.
    m_state.dnsQuery = dnsTestQuery();
    const auto brand = brandTheme();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("dns_fast_test_title"));
    m_title->setFont(appFont(20, true));
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    setTextColor(m_title, dnsTestInk());
    column->addWidget(m_title);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("dns_fast_test_message"));
    m_message->setFont(appFont(16));
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setWordWrap(true);
    setTextColor(m_message, dnsTestInk());
    column->addWidget(m_message);

    m_results = new QWidget(this);
    auto *results = new QVBoxLayout(m_results);
    results->setContentsMargins(0, 0, 0, 0);
    m_resultHeading = new QLabel(m_results);
    m_resultHeading->setFont(appFont(18, true));
    m_resultHeading->setAlignment(Qt::AlignHCenter);
    setTextColor(m_resultHeading, dnsTestInk());
    results->addWidget(m_resultHeading);
    m_table = new QTableWidget(5, 2, m_results);
    m_table->setObjectName(QStringLiteral("dns_fast_test_table"));
    m_table->setFont(appFont(15));
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The cells are created once here because render only sets their text and relies on item() not
    // being null.
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 2; ++col)
            m_table->setItem(row, col, new QTableWidgetItem);
    results->addWidget(m_table);
    column->addWidget(m_results);

    m_button = new toolkit::StyledButton(QString(), this);
    m_button->setObjectName(QStringLiteral("dns_fast_test_btn"));
    m_button->setButtonStyle(filledButtonStyle(*brand, true));
    m_button->setLabelFont(18);
    m_button->setFixedHeight(kDnsButtonHeight);
    connect(m_button, &QAbstractButton::clicked, this, &DnsFastTestPage::onButton);
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(&TranslationStore::shared(), &TranslationStore::changed, this,
            &DnsFastTestPage::render);
    render();
}

DnsFastTestPage::~DnsFastTestPage() = default;

void DnsFastTestPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // 32 is the left and right margin of 16 each. At a width of 500 the button gets 400 on a large
    // screen and 468 otherwise.
    const int inner = width() - 32;
    m_button->setFixedWidth(isLargeScreen() ? std::min(kDnsButtonLargeWidth, inner)
                                            : std::max(0, inner));
}

void DnsFastTestPage::onButton()
{
    // Nobody waits for the task, so the page can be destroyed while it runs; the coroutine checks
    // for that itself.
    toolkit::spawn(runDnsFastTest());
}

void DnsFastTestPage::render()
{
    m_title->setText(translate(QStringLiteral("dns_fast_test_title")));
    m_button->setText(translate(QStringLiteral("dns_fast_test_btn")));
    m_message->setText(translate(m_state.messageKey));
    m_message->setVisible(!m_state.showResults);
    m_results->setVisible(m_state.showResults);
    if (m_state.showResults) {
        m_resultHeading->setText(translate(QStringLiteral("dns_fast_test_result")));
        m_table->setHorizontalHeaderLabels({translate(QStringLiteral("dns_fast_test_metric")),
                                            translate(QStringLiteral("dns_fast_test_value"))});
        const auto two = [](const std::optional<double> &v) {
            return QString::number(v.value_or(0), 'f', 2);
        };
        const QStringList names = {translate(QStringLiteral("dns_fast_test_attempts")),
                                   translate(QStringLiteral("dns_fast_test_successful")),
                                   translate(QStringLiteral("dns_fast_test_fastest")),
                                   translate(QStringLiteral("dns_fast_test_slowest")),
                                   translate(QStringLiteral("dns_fast_test_average"))};
        const QStringList values = {
            QString::number(kDnsTestAttempts), QString::number(m_state.replyTimes.size()),
            two(m_state.fastest), two(m_state.slowest), two(m_state.average)};
        for (int row = 0; row < 5; ++row) {
            m_table->item(row, 0)->setText(names[row]);
            m_table->item(row, 1)->setText(values[row]);
        }
        // Header, both frame edges and all rows added up: the scroll bars are off, so a lower
        // table would hide rows for good.
        int height = m_table->horizontalHeader()->height() + 2 * m_table->frameWidth();
        for (int row = 0; row < 5; ++row)
            height += m_table->rowHeight(row);
        m_table->setFixedHeight(height);
    }
    Q_EMIT stateChanged();
}

QCoro::Task<void> DnsFastTestPage::runDnsFastTest()
{
    // Turns null when the page is destroyed. It must be tested after each co_await before a member
    // is touched, since the page can go while the coroutine is suspended.
    QPointer self(this);
    m_state.messageKey = QStringLiteral("dns_fast_test_running_msg");
    m_state.showResults = false;
    render();
    m_state.replyTimes = {};
    QList<double> times;
    const std::optional<DnsResolver> resolver = dnsTestResolver();
    const QByteArray query = m_state.dnsQuery;
    for (int i = 0; i < kDnsTestAttempts; ++i) {
        std::optional<double> reply;
        // Without a valid resolver nothing is sent, but each attempt still counts as unanswered
        // and pauses, so the run ends with the timeout message.
        if (resolver)
            reply = co_await queryDnsOnce(query, *resolver);
        if (!self)
            co_return;
        // Infinity marks an attempt without a reply, so during the run the list has one entry per
        // finished attempt.
        times.append(reply.value_or(std::numeric_limits<double>::infinity()));
        m_state.replyTimes = times;
        co_await toolkit::sleepFor(dnsTestTimings().pause);
        if (!self)
            co_return;
    }
    // Must come before render, which shows the list's size as the number of successes. Times of
    // 20, none, 40, 30 and none leave three entries: fastest 20, slowest 40, average 30.
    times.removeIf([](double t) { return std::isinf(t); });
    m_state.replyTimes = times;
    // An empty list has no smallest or largest element to dereference, and the average would
    // divide by zero.
    if (!times.isEmpty()) {
        m_state.fastest = *std::min_element(times.begin(), times.end());
        m_state.slowest = *std::max_element(times.begin(), times.end());
        m_state.average = std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
        m_state.showResults = true;
    } else {
        // showResults is still false from the start of the run, so render shows this message in
        // place of the table.
        m_state.messageKey = QStringLiteral("dns_fast_test_timeout");
    }
    render();
}

// The roles are checked only at creation; a page already made stays when they change. The parent
// owns the page, and without a parent the caller does.
DnsFastTestPage *dnsFastTestPageFor(const UserModel &users, QWidget *parent)
{
    if (!userHasRole(users, QStringLiteral("tester")) &&
        !userHasRole(users, QStringLiteral("admin")))
        return nullptr;
    return new DnsFastTestPage(parent);
}

} // namespace corvalen::app
