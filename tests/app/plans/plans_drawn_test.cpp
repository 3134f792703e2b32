// What the plan and payment screens draw, read from grabs in both brands and both
// languages: text readable on what is behind it, pictures drawn, texts that fit.
#include <QLabel>

#include <gtest/gtest.h>

#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/paymentmethodsheet.h"
#include "app/plans/paymentpendingpage.h"
#include "app/plans/planstatus.h"
#include "app/shell/gotoroute.h"
#include "app/shell/dialogheaders.h"
#include "tests/app/account/drawnlooks.h"
#include "tests/app/plans/paymentfixture.h"
#include "tests/support/drawn.h"
#include "toolkit/ui/styledbutton.h"
#include "toolkit/async/spawn.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace plans_drawn_test {

// Wraps the sheet's coroutine as a Task<void>, which can be spawned without anyone taking the
// chosen method. The QPointer is a parameter by value, so it lives in the coroutine's frame and
// turns null if the page is destroyed.
QCoro::Task<void> chooseMethod(QPointer<QWidget> where)
{
    co_await PaymentMethodSheet::choose(where);
}

} // namespace plans_drawn_test

using namespace plans_drawn_test;

// Runs each test once per entry of kDrawnLooks, a brand and a language. TearDown undoes SetUp in
// reverse: the app fixture goes first and the drawing setup last.
class PlansDrawn : public PaymentFixture, public ::testing::WithParamInterface<Look> {
protected:
    void SetUp() override
    {
        PaymentFixture::SetUp();
        drawnSetUp();
    }
    // Kept out of SetUp so that a test can prepare state, such as the remote config, before the
    // app starts. The brand is chosen at the start, while the language is switched in the running
    // app.
    void open()
    {
        openSignedIn(QString::fromLatin1(GetParam().brand));
        switchLanguageLive(*ui, GetParam().languageCode());
    }
    void TearDown() override
    {
        PaymentFixture::TearDown();
        drawnTearDown();
    }
    // Adds the look's name to the file name, so that the grabs of different looks do not overwrite
    // each other.
    QString shotName(const char *what) const
    {
        return QString::fromLatin1(what) + QLatin1Char('_') + QString::fromStdString(GetParam().name());
    }
};

TEST_P(PlansDrawn, PaymentMethodTilesShowTheirPictureLabelAndRecommendation)
{
    // Must come before open(), so that the app finds these methods when it starts. Three names
    // separated by "|" give the three tiles expected below, and "usdt" is the one recommended.
    RemoteConfig::shared().setRemoteConfig(
        Json{{"config", {{"payment_methods", "creditcard|alipay|usdt"}, {"rec_payment_methods", "usdt"}}}},
        QStringLiteral("en"));
    open();
    // Spawned and not awaited: no method is picked in this test, so the body has to go on while
    // the sheet is open.
    corvalen::toolkit::spawn(chooseMethod(ui->topPage()));
    PaymentMethodSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&]() { return (sheet = ui->window.findChild<PaymentMethodSheet *>()) != nullptr; }));
    processEvents();
    // One grab of the whole window serves all the readings below. Each widget's area is mapped
    // into window coordinates, so the label is read together with what is really behind it.
    const QImage shot = ui->window.grab().toImage();
    keepGrab(shot, QStringLiteral("plans"), shotName("drawn_payment_sheet"));
    ASSERT_EQ(sheet->tiles().size(), 3);
    for (QWidget *tile : sheet->tiles()) {
        const QString method = tile->property("method").toString();
        SCOPED_TRACE(method.toStdString());
        const QList<QLabel *> labels = tile->findChildren<QLabel *>();
        int texts = 0;
        for (QLabel *label : labels) {
            // A label without text has no ink to measure and must not add to the count checked
            // below.
            if (label->text().isEmpty())
                continue;
            ++texts;
            const TextReading r = readLabel(shot, &ui->window, label);
            EXPECT_GE(r.inkPixels, kMinInkPixels) << label->text().toStdString();
            EXPECT_GE(r.ratio(), requiredContrast(label->font()))
                << label->text().toStdString() << ": " << r.ink.name().toStdString() << " on "
                << r.background.name().toStdString();
            EXPECT_TRUE(labelFits(label)) << label->text().toStdString();
        }
        // The recommended tile carries its method label and the recommendation, hence 2; the other
        // two carry the label alone.
        EXPECT_EQ(texts, method == QLatin1String("usdt") ? 2 : 1);
    }
    // Each method shows its own picture, not one placeholder three times.
    QList<QImage> pictures;
    for (QWidget *tile : sheet->tiles()) {
        auto *picture = tile->findChild<FutureAssetImage *>();
        ASSERT_NE(picture, nullptr);
        pictures.append(shot.copy(areaIn(&ui->window, picture)));
        // A blank area or a flat one with a single ink has at most two colours, so more than two
        // shows that a picture was drawn.
        EXPECT_GT(distinctColours(pictures.back(), pictures.back().rect()), 2);
    }
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_NE(pictures[1], pictures[2]);
    EXPECT_NE(pictures[0], pictures[2]);
}

TEST_P(PlansDrawn, PendingPageReadsOnWhiteAndNamesTheOrderAsTheStoreDoes)
{
    open();
    const QString token = QString::fromLatin1(corvalen::demo::kDemoUserToken);
    // Both loads finish before the page opens, since the test takes its order and its plan from
    // the two models.
    runTask(accessModel()->loadAccesses(token));
    QString kind = QStringLiteral("buy");
    runTask(store()->loadPlans(kind, token));
    std::optional<AccessRecord> current;
    // The order and the plan are matched by the same pid, 202, so that the page's text can be
    // compared with the store's figure for that very plan.
    for (const AccessRecord &a : accessModel()->enabled())
        if (a.pid == QLatin1String("202"))
            current = a;
    std::optional<PlanPrice> plan;
    for (const PlanPrice &p : store()->vipPlans())
        if (p.pid == QLatin1String("202"))
            plan = p;
    // Both must be found before the code below dereferences them.
    ASSERT_TRUE(current && plan);
    // The oid is not set by the helper; the map below reads it from the order that the demo's
    // payments return.
    demo::DemoPaymentOrder &order = addPayingOrder();
    const QVariantMap payment{{QStringLiteral("oid"), order.oid},
                              {QStringLiteral("method"), order.method},
                              {QStringLiteral("payurl"), order.payUrl},
                              {QStringLiteral("expire"), QStringLiteral("30")}};
    goToRoute(ui->topPage(), QStringLiteral("paymentPending"),
              QVariantMap{{QStringLiteral("payment"), payment},
                          {QStringLiteral("currentOrder"), QVariant::fromValue(*current)}});
    auto *page = waitForTop<PaymentPendingPage>();
    ASSERT_NE(page, nullptr);
    processEvents();
    const QImage shot = ui->window.grab().toImage();
    keepGrab(shot, QStringLiteral("plans"), shotName("drawn_payment_pending"));

    auto *back = page->findChild<QWidget *>(QStringLiteral("back_button"));
    ASSERT_TRUE(back && back->isVisible());
    // The button shows an arrow and not text, so it is held to the graphics floor of 3.0 and not
    // to a font's.
    const TextReading arrow = readText(shot, areaIn(&ui->window, back));
    EXPECT_GE(arrow.inkPixels, kMinInkPixels);
    EXPECT_GE(arrow.ratio(), 3.0) << arrow.ink.name().toStdString() << " on " << arrow.background.name().toStdString();

    // The order's data is the plan's allowance as the store shows it.
    auto *line = page->findChild<QLabel *>(QStringLiteral("payment_current_order"));
    ASSERT_NE(line, nullptr);
    // The expected text comes from the plan's `flow`, not from the order's record, so the page
    // fails if it formats the allowance in another way than formatDataSize does.
    EXPECT_TRUE(line->text().contains(formatDataSize(double(plan->flow)))) << line->text().toStdString();

    // The countdown's caption names the units in words, not as a format pattern.
    auto *unit = page->findChild<QLabel *>(QStringLiteral("payment_countdown_unit"));
    ASSERT_NE(unit, nullptr);
    EXPECT_FALSE(unit->text().contains(QLatin1String("HH")) || unit->text().contains(QLatin1String("MM"))
                 || unit->text().contains(QLatin1String("SS")))
        << unit->text().toStdString();
    for (QLabel *label : page->findChildren<QLabel *>()) {
        // Labels starting with '<' hold markup: text() gives the tags and not the drawn
        // characters, so fit and contrast cannot be judged from it. Hidden labels are not in the
        // grab.
        if (label->text().isEmpty() || !label->isVisible() || label->text().startsWith(u'<'))
            continue;
        SCOPED_TRACE(label->text().toStdString());
        const TextReading r = readLabel(shot, &ui->window, label);
        EXPECT_GE(r.ratio(), requiredContrast(label->font()))
            << r.ink.name().toStdString() << " on " << r.background.name().toStdString();
        EXPECT_TRUE(labelFits(label));
    }
    auto *cancel = page->findChild<corvalen::toolkit::StyledButton *>(QStringLiteral("payment_upgrade_cancel"));
    ASSERT_NE(cancel, nullptr);
    // The area is inset by 12 pixels at the sides and 8 at top and bottom, to keep the button's
    // edge out of the reading. A 200 by 48 button would be read over 176 by 32.
    const TextReading c = readText(shot, areaIn(&ui->window, cancel, cancel->rect().adjusted(12, 8, -12, -8)));
    EXPECT_GE(c.inkPixels, kMinInkPixels);
    EXPECT_GE(c.ratio(), requiredContrast(cancel->font()))
        << c.ink.name().toStdString() << " on " << c.background.name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Looks, PlansDrawn, ::testing::ValuesIn(kDrawnLooks),
                         [](const auto &info) { return info.param.name(); });
