// The payment status page: texts, colour, icon and the inquiry button per outcome, and
// the inquiry of a page opened from an outside link only for the service's own hosts.
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/foundation/localization.h"
#include "app/plans/paymentstatuspage.h"
#include "app/ui/gotoroute.h"
#include "tests/app/plans/paymentfixture.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/theme.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace paymentstatus_test {

// QRgb packs alpha in its top byte, so the leading FF makes both colours opaque. The red is later
// compared for equality with the drawn tone, alpha included; the green only by its hue, about 122
// degrees against the red's 4.
constexpr QRgb kGreen = 0xFF4CAF50;
constexpr QRgb kRed = 0xFFF44336;

// The tops of the drawn lines of text in a grab: the first row of each run of rows with
// dark ink; a gap of a few rows (an i's dot) stays within its line.
QList<int> lineTops(const QImage &image)
{
    // Compared with the distance between two inked rows, not with the number of blank rows: ink at
    // rows 10 and 14 is one line (three blank rows), ink at 10 and 15 starts a second.
    constexpr int kGapInLine = 4;
    QList<int> tops;
    // Far enough above the image that ink in row 0 counts as a new line: 0 - (-5) = 5, which is
    // more than 4.
    int lastInk = -kGapInLine - 1;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = qGray(image.pixel(x, y)) < 128;
        if (!ink)
            continue;
        if (y - lastInk > kGapInLine)
            tops.append(y);
        lastInk = y;
    }
    return tops;
}

} // namespace paymentstatus_test

using namespace paymentstatus_test;

// `success` is kept apart from `textsOf` because the two can disagree: status success with the
// success flag off shows the success texts in red. A `link` key in `params` only marks that a link
// is wanted; the test puts the real address in.
struct StatusCase {
    const char *name;
    QVariantMap params;
    const char *textsOf; // the status whose texts show
    bool success;
    bool inquiry;
};

class PaymentStatus : public PaymentFixture, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(PaymentStatus, ShowsTheOutcome)
{
    const StatusCase &c = GetParam();
    openSignedIn();
    QVariantMap params = c.params;
    if (params.contains(QStringLiteral("link")))
        params.insert(QStringLiteral("link"),
                      QString(m_demo.baseUrl() + QStringLiteral("/demo/pay/inquiry?oid=7")));
    goToRoute(ui->topPage(), QStringLiteral("paymentStatus"), params);
    auto *page = waitForTop<PaymentStatusPage>();
    ASSERT_NE(page, nullptr);
    const QString status = QString::fromLatin1(c.textsOf);
    EXPECT_EQ(page->titleText(),
              translate(QStringLiteral("payment_") + status + QStringLiteral("_title")));
    EXPECT_EQ(page->messageLabel()->text(),
              translate(QStringLiteral("payment_") + status + QStringLiteral("_msg")));
    // Looks for the text inside the label's content, since markup may surround it; the translation
    // is escaped first so that characters such as an ampersand match their escaped form.
    EXPECT_TRUE(page->descriptionLabel()->text().contains(
        translate(QStringLiteral("payment_") + status + QStringLiteral("_desc")).toHtmlEscaped()));
    // The outcome's green or red, in a shade that reads on the white page as large text and
    // an icon (3:1): the red as it is (3.7:1), the green darker (it is 2.8:1).
    const QColor named = QColor::fromRgba(c.success ? kGreen : kRed);
    const QColor tone = page->messageLabel()->palette().color(QPalette::WindowText);
    // Two degrees leave room for the rounding of a darkened shade to 8-bit channels. The
    // saturation bound below rules out a near-grey, whose hue would mean little.
    EXPECT_NEAR(tone.hslHue(), named.hslHue(), 2);
    EXPECT_GT(tone.hslSaturation(), 96);
    EXPECT_GE(corvalen::toolkit::contrastRatio(tone, Qt::white), 3.0);
    if (!c.success) {
        EXPECT_EQ(tone, named);
    }
    EXPECT_EQ(page->icon()->color(), tone);
    EXPECT_EQ(page->icon()->codePoint() == 0xE159, c.success);
    if (c.inquiry) {
        ASSERT_TRUE(waitUntil(
            [&]() { return page->inquiryButton() && page->inquiryButton()->isVisible(); }));
        QTest::mouseClick(page->inquiryButton(), Qt::LeftButton);
        // Ends the test if nothing was launched, since first() needs a filled list. Only the path
        // is compared next, so the server's address and the oid=7 query stay out of it.
        ASSERT_TRUE(waitUntil([&]() { return !launcher->launched.isEmpty(); }));
        EXPECT_EQ(launcher->launched.first().path(), QStringLiteral("/demo/pay/inquiry"));
    } else {
        // An absence cannot be waited for, so two rounds of events give a late button the chance
        // to appear first. No button at all and a hidden one both pass.
        processEvents();
        processEvents();
        EXPECT_TRUE(!page->inquiryButton() || !page->inquiryButton()->isVisible());
    }
    EXPECT_TRUE(page->accountButton()->isVisible());
    // The description's lines 1.5 times its 16 px apart, as drawn.
    processEvents();
    // Cropped from a grab of the whole window, so the text is measured on the background it is
    // shown on. Window coordinates serve as image pixels, which holds at a device pixel ratio of
    // 1.
    QLabel *desc = page->descriptionLabel();
    const QList<int> tops = lineTops(ui->window.grab().toImage().copy(
        QRect(desc->mapTo(&ui->window, QPoint(0, 0)), desc->size())));
    if (status == QLatin1String("not_receive")) {
        ASSERT_GE(tops.size(), 2) << "the description wraps";
    }
    if (tops.size() >= 2) {
        // Mean distance between neighbouring lines: tops at 10, 34 and 58 give 48 / 2 = 24. A
        // line's top depends on the height of its letters, hence the tolerance of 3; a single line
        // would divide by 0.
        const double pitch = double(tops.last() - tops.first()) / double(tops.size() - 1);
        EXPECT_NEAR(pitch, 24.0, 3.0) << tops.size() << " lines";
    }
    // Named after the case, not the status, because two cases share the not_receive texts and two
    // the success texts, and would overwrite each other's picture.
    saveShot(&ui->window, QStringLiteral("payment_status_") + QString::fromLatin1(c.name) +
                              QStringLiteral("_corvalen"));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, PaymentStatus,
    ::testing::Values(StatusCase{"none", {}, "not_receive", false, false},
                      StatusCase{"successSwitchedOff",
                                 {{QStringLiteral("status"), QStringLiteral("success")},
                                  {QStringLiteral("success"), false},
                                  {QStringLiteral("link"), QString()}},
                                 "success",
                                 false,
                                 true},
                      StatusCase{"pending",
                                 {{QStringLiteral("status"), QStringLiteral("pending")},
                                  {QStringLiteral("link"), QString()}},
                                 "pending",
                                 false,
                                 true},
                      StatusCase{"success",
                                 {{QStringLiteral("status"), QStringLiteral("success")},
                                  {QStringLiteral("link"), QString()}},
                                 "success",
                                 true,
                                 false},
                      StatusCase{"unknownStatus",
                                 {{QStringLiteral("status"), QStringLiteral("odd")}},
                                 "not_receive",
                                 false,
                                 false}),
    [](const auto &info) { return std::string(info.param.name); });

struct OutsideLinkCase {
    const char *name;
    bool ownHost;
    bool inquiry;
};

class PaymentStatusOutsideLink : public PaymentFixture,
                                 public ::testing::WithParamInterface<OutsideLinkCase> {};

TEST_P(PaymentStatusOutsideLink, OffersTheInquiryOnlyOnTheServicesOwnHosts)
{
    openSignedIn();
    const QString link = GetParam().ownHost ? m_demo.baseUrl() + QStringLiteral("/demo/pay/inquiry")
                                            : QStringLiteral("https://elsewhere.example/pay");
    // Goes through the router as one path string, where the test above hands over a parameter map.
    // Percent-encoding keeps the link's own separators from being read as part of the outer query.
    ui->router().go(QStringLiteral("/paymentStatus?status=pending&link=") +
                    QString::fromLatin1(QUrl::toPercentEncoding(link)));
    auto *page = waitForTop<PaymentStatusPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->link().isEmpty(), !GetParam().inquiry);
    if (GetParam().inquiry) {
        EXPECT_TRUE(waitUntil([&]() { return page->inquiryButton()->isVisible(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, PaymentStatusOutsideLink,
                         ::testing::Values(OutsideLinkCase{"ServiceHost", true, true},
                                           OutsideLinkCase{"ForeignHost", false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

class PaymentStatusShots : public PaymentFixture {};

TEST_F(PaymentStatusShots, OfTheSecondBrand)
{
    for (const char *status : {"success", "not_receive"}) {
        openSignedIn(QStringLiteral("ruvo"));
        goToRoute(ui->topPage(), QStringLiteral("paymentStatus"),
                  {{QStringLiteral("status"), QString::fromLatin1(status)},
                   {QStringLiteral("link"),
                    QString(m_demo.baseUrl() + QStringLiteral("/demo/pay/inquiry"))}});
        auto *page = waitForTop<PaymentStatusPage>();
        ASSERT_NE(page, nullptr);
        if (!page->successful()) {
            ASSERT_TRUE(waitUntil([&]() { return page->inquiryButton()->isVisible(); }));
        }
        saveShot(&ui->window, QStringLiteral("payment_status_") + QString::fromLatin1(status) +
                                  QStringLiteral("_ruvo"));
        // Closes this round's UI before the next openSignedIn builds another; `page` must not be
        // used past here.
        ui.reset();
    }
}
