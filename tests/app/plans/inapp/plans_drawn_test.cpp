// What the plan and payment screens draw, read from grabs in both brands and both
// languages: text readable on what is behind it, pictures drawn, texts that fit.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/largescreen.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/foundation/userrecord.h"
#include "app/plans/paymentmethodsheet.h"
#include "app/plans/paymentpendingpage.h"
#include "app/plans/planlist.h"
#include "app/plans/planstatus.h"
#include "app/plans/planupgradepage.h"
#include "app/plans/storepage.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/gotoroute.h"
#include "tests/app/account/drawnlooks.h"
#include "tests/app/plans/paymentfixture.h"
#include "tests/support/drawn.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace plans_drawn_test {

// Drops the result of choose(), so that the sheet can be spawned as a task without a value. The
// pointer is taken by value and so lives in the coroutine's own frame while it is suspended.
QCoro::Task<void> chooseMethod(QPointer<QWidget> where)
{
    co_await PaymentMethodSheet::choose(where);
}

// The colour that most of the opaque pixels of `image` in `area` have.
QRgb dominantColour(const QImage &image, const QRect &area)
{
    // Counts exact colours, so two shades that look alike are two entries. If no pixel in the area
    // is opaque, the result is 0, transparent black; on a tie, the hash order decides.
    QHash<QRgb, int> counts;
    // The area is cut to the image, since reading a pixel outside of it is invalid.
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            // The soft edges of a scaled picture are partly transparent and would mix with what
            // lies behind, so they are not counted.
            if (qAlpha(c) == 255)
                ++counts[c];
        }
    QRgb best = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return best;
}

// The pixels where `a` and `b` differ.
QSet<QPoint> changedPixels(const QImage &a, const QImage &b)
{
    // Only the size common to both images is compared; what sticks out of the larger one is not
    // reported. Callers should pass images of equal size.
    QSet<QPoint> out;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                out.insert(QPoint(x, y));
    return out;
}

} // namespace plans_drawn_test

using namespace plans_drawn_test;

class PlansDrawn : public PaymentFixture, public ::testing::WithParamInterface<Look> {
protected:
    void SetUp() override
    {
        PaymentFixture::SetUp();
        drawnSetUp();
    }
    // Not part of SetUp, so that a test can first prepare what the app should start with, such as
    // the remote config or the working directory. The upgrade test stores a user of its own and
    // opens the app itself.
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
    // The look's name is part of the file name, so the grabs of one test in different looks do not
    // overwrite each other.
    QString shotName(const char *what) const
    {
        return QString::fromLatin1(what) + QLatin1Char('_') +
               QString::fromStdString(GetParam().name());
    }
};

TEST_P(PlansDrawn, PaymentMethodTilesShowTheirPictureLabelAndRecommendation)
{
    // Three methods separated by bars, with usdt as the recommended one. The counts below follow
    // from this: three tiles, and one text more on usdt.
    RemoteConfig::shared().setRemoteConfig(
        Json{{"config",
              {{"payment_methods", "creditcard|alipay|usdt"}, {"rec_payment_methods", "usdt"}}}},
        QStringLiteral("en"));
    open();
    // Spawned, not waited for, so the test can go on and look at the sheet while it is open.
    corvalen::toolkit::spawn(chooseMethod(ui->topPage()));
    PaymentMethodSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil(
        [&]() { return (sheet = ui->window.findChild<PaymentMethodSheet *>()) != nullptr; }));
    processEvents();
    // One grab of the whole window serves all readings below; areaIn turns a widget's place into
    // the window's coordinates.
    const QImage shot = ui->window.grab().toImage();
    keepGrab(shot, QStringLiteral("plans"), shotName("drawn_payment_sheet"));
    ASSERT_EQ(sheet->tiles().size(), 3);
    for (QWidget *tile : sheet->tiles()) {
        const QString method = tile->property("method").toString();
        SCOPED_TRACE(method.toStdString());
        const QList<QLabel *> labels = tile->findChildren<QLabel *>();
        int texts = 0;
        for (QLabel *label : labels) {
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
        // The recommended method has its label and the recommendation, which makes 2; the other
        // tiles have only their label.
        EXPECT_EQ(texts, method == QLatin1String("usdt") ? 2 : 1);
    }
    // Each method shows its own picture, not one placeholder three times.
    QList<QImage> pictures;
    for (QWidget *tile : sheet->tiles()) {
        auto *picture = tile->findChild<FutureAssetImage *>();
        ASSERT_NE(picture, nullptr);
        pictures.append(shot.copy(areaIn(&ui->window, picture)));
        // A picture that failed to load would leave a flat area of one or two colours.
        EXPECT_GT(distinctColours(pictures.back(), pictures.back().rect()), 2);
    }
    // Each pair is compared by itself, because the first differing from the second and the second
    // from the third does not rule out that the first equals the third.
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_NE(pictures[1], pictures[2]);
    EXPECT_NE(pictures[0], pictures[2]);
}

TEST_P(PlansDrawn, PendingPageReadsOnWhiteAndNamesTheOrderAsTheStoreDoes)
{
    open();
    const QString token = QString::fromLatin1(corvalen::demo::kDemoUserToken);
    // The page is given an access record and compared with a plan, so both lists are loaded here
    // before the lookups by pid.
    runTask(accessModel()->loadAccesses(token));
    QString kind = QStringLiteral("buy");
    runTask(store()->loadPlans(kind, token));
    // Stays empty if no enabled access has pid 202, and the last match wins if several do. The
    // assertion below guards both optionals before they are dereferenced.
    std::optional<AccessRecord> current;
    for (const AccessRecord &a : accessModel()->enabled())
        if (a.pid == QLatin1String("202"))
            current = a;
    std::optional<PlanPrice> plan;
    for (const PlanPrice &p : store()->vipPlans())
        if (p.pid == QLatin1String("202"))
            plan = p;
    ASSERT_TRUE(current && plan);
    demo::DemoPaymentOrder &order = addPayingOrder();
    // The route takes plain values, so the order's data is put in a map under the keys the page
    // reads, with the expiry as text.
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
    // The arrow is a drawn shape and not a label, so it is read from its area and held to a ratio
    // of 3.0; the labels further down are held to what their font requires.
    const TextReading arrow = readText(shot, areaIn(&ui->window, back));
    EXPECT_GE(arrow.inkPixels, kMinInkPixels);
    EXPECT_GE(arrow.ratio(), 3.0) << arrow.ink.name().toStdString() << " on "
                                  << arrow.background.name().toStdString();

    // The order's data is the plan's allowance as the store shows it.
    auto *line = page->findChild<QLabel *>(QStringLiteral("payment_current_order"));
    ASSERT_NE(line, nullptr);
    // The expected size is formatted from the store's plan and not from the access record handed
    // to the page, so the two screens are compared with each other.
    EXPECT_TRUE(line->text().contains(formatDataSize(double(plan->flow))))
        << line->text().toStdString();

    // The countdown's caption names the units in words, not as a format pattern.
    auto *unit = page->findChild<QLabel *>(QStringLiteral("payment_countdown_unit"));
    ASSERT_NE(unit, nullptr);
    EXPECT_FALSE(unit->text().contains(QLatin1String("HH")) ||
                 unit->text().contains(QLatin1String("MM")) ||
                 unit->text().contains(QLatin1String("SS")))
        << unit->text().toStdString();
    for (QLabel *label : page->findChildren<QLabel *>()) {
        // Empty and hidden labels have no ink to measure. Text that starts with '<' is markup and
        // is left out of this check.
        if (label->text().isEmpty() || !label->isVisible() || label->text().startsWith(u'<'))
            continue;
        SCOPED_TRACE(label->text().toStdString());
        const TextReading r = readLabel(shot, &ui->window, label);
        EXPECT_GE(r.ratio(), requiredContrast(label->font()))
            << r.ink.name().toStdString() << " on " << r.background.name().toStdString();
        EXPECT_TRUE(labelFits(label));
    }
    auto *cancel = page->findChild<corvalen::toolkit::StyledButton *>(
        QStringLiteral("payment_upgrade_cancel"));
    ASSERT_NE(cancel, nullptr);
    // The button's area is cut by 12 px at the sides and 8 px above and below, so that its edge is
    // not taken for ink: a button of 200 by 44 is read in the 176 by 28 at its middle.
    const TextReading c =
        readText(shot, areaIn(&ui->window, cancel, cancel->rect().adjusted(12, 8, -12, -8)));
    EXPECT_GE(c.inkPixels, kMinInkPixels);
    EXPECT_GE(c.ratio(), requiredContrast(cancel->font()))
        << c.ink.name().toStdString() << " on " << c.background.name().toStdString();
}

TEST_P(PlansDrawn, PlanBadgesAreDrawnFromTheAssetsWhateverTheWorkingDirectory)
{
    // Neither the bundle nor the source tree: a relative asset path finds nothing here.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString before = QDir::currentPath();
    // Changed before the app opens, so that pictures loaded at its start are looked up from here
    // as well.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    open();
    goToRoute(ui->topPage(), QStringLiteral("store"));
    StorePage *page = waitForTop<StorePage>();
    ASSERT_NE(page, nullptr);
    auto *tabs = page->findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    for (int tab = 0; tab < tabs->count(); ++tab) {
        SCOPED_TRACE(tab);
        tabs->setCurrentIndex(tab);
        const bool vip = tab == 1;
        // The expected picture comes from the brand's own folder. The check that it is not null
        // matters, since comparing with an empty picture would say nothing about the card.
        const QPixmap badge = loadAssetPixmap(
            QStringLiteral("assets/images/themes/%1/%2")
                .arg(brandTheme()->folderName(),
                     vip ? QStringLiteral("vip_badge.png") : QStringLiteral("regular_badge.png")));
        ASSERT_FALSE(badge.isNull());
        QList<PlanCard *> cards;
        ASSERT_TRUE(waitUntil([&]() {
            // Starts afresh on each try, so the list holds only cards found in the latest look and
            // none from an earlier one.
            cards.clear();
            for (PlanCard *c : tabs->currentWidget()->findChildren<PlanCard *>())
                if (c->isVisibleTo(&ui->window))
                    cards.append(c);
            return !cards.isEmpty();
        }));
        // The selected card too: its badge must stay in sight on its brighter block.
        cards.first()->click();
        // Two passes, because handling the click can queue further work, such as new options for
        // the lists, that the next pass carries out.
        processEvents();
        processEvents();
        const QImage shot = ui->window.grab().toImage();
        keepGrab(shot, QStringLiteral("plans"),
                 shotName(vip ? "drawn_store_vip" : "drawn_store_regular"));
        expectLabelsReadable(&ui->window, page, shot);
        for (PlanCard *card : std::as_const(cards)) {
            const QRect box = areaIn(&ui->window, card, card->badgeBox().toAlignedRect());
            // The grab ends at the window's edge, so a badge scrolled partly out of it cannot be
            // compared.
            if (!ui->window.rect().contains(box))
                continue;
            // Scaled to fit the box without distortion: a picture of 128 by 64 in a box of 64 by
            // 64 becomes 64 by 32.
            const QImage drawn =
                badge.scaled(box.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage();
            // The scaled picture may be smaller than the box, so only its centred place is read:
            // 60 by 40 around (100, 50) starts at (70, 30). The rest of the box would add the
            // card's background to the count.
            const QRect inner(box.center() - QPoint(drawn.width() / 2, drawn.height() / 2),
                              drawn.size());
            const std::string which = card->plan().pid.value_or(QString()).toStdString() +
                                      (card->isSelected() ? " (selected)" : "");
            // The most frequent colour is compared rather than each pixel, which allows for small
            // differences in smoothing and placement.
            EXPECT_EQ(dominantColour(shot, inner), dominantColour(drawn, drawn.rect()))
                << "the badge picture in " << which;
            // The name (16 or 14 px bold) and the price (20 px bold, 18 px bold in the
            // second brand's box) read on what is behind them.
            const TextReading name =
                readText(shot, areaIn(&ui->window, card, card->nameBox().toAlignedRect()));
            EXPECT_GE(name.ratio(), 4.5) << which << " name: " << name.ink.name().toStdString()
                                         << " on " << name.background.name().toStdString();
            const TextReading price =
                readText(shot, areaIn(&ui->window, card, card->priceBox().toAlignedRect()));
            EXPECT_GE(price.inkPixels, kMinInkPixels);
            // Bold text counts as large from 14 pt, about 18.7 px at 96 dpi. The 20 px price is
            // above that and may do with 3.0; the 18 px price of the second brand is below it and
            // needs 4.5.
            EXPECT_GE(price.ratio(), GetParam().brandKey() == QLatin1String("ruvo") ? 4.5 : 3.0)
                << which << " price: " << price.ink.name().toStdString() << " on "
                << price.background.name().toStdString();
        }
    }
    // Put back while `elsewhere` still exists, since its directory is removed when the object goes
    // out of scope.
    QDir::setCurrent(before);
}

TEST_P(PlansDrawn, TheRibbonAndTheBadgeKeepApartOnEveryCard)
{
    open();
    const bool second = GetParam().brandKey() == QLatin1String("ruvo");
    // A badge that leaves no mark. The card is still given a picture, so the drawings without a
    // badge differ from the others only in what can be seen.
    QPixmap none(112, 40);
    none.fill(Qt::transparent);
    for (const bool large : {false, true}) {
        // Set before the cards are made, because each one is built and sized inside the loop.
        setLargeScreen(large);
        for (const bool vip : {false, true}) {
            SCOPED_TRACE(std::string(large ? "large screen, " : "small screen, ") +
                         (vip ? "vip" : "regular"));
            const QPixmap badge = loadAssetPixmap(
                QStringLiteral("assets/images/themes/%1/%2")
                    .arg(brandTheme()->folderName(), vip ? QStringLiteral("vip_badge.png")
                                                         : QStringLiteral("regular_badge.png")));
            ASSERT_FALSE(badge.isNull());
            // The same card drawn with and without each: what each changes is where it lies.
            const auto draw = [&](bool ribbon, const QPixmap &picture) {
                // All values are fixed except the ribbon mark and the picture. Any pixel that
                // differs between two drawings is therefore due to one of these.
                PlanPrice plan;
                plan.name = QStringLiteral("Regular · 1 year");
                plan.rmb = 15900;
                plan.time = 365 * 24 * 60;
                plan.link = 3;
                plan.recommended = ribbon;
                PlanCard card(plan, vip, second);
                card.setBadge(picture);
                // The card is not shown and sits in no layout, so it gets its size here before the
                // grab. Equal sizes also matter to changedPixels, which ignores what lies outside
                // the common area.
                card.resize(card.sizeHint());
                return card.grab().toImage();
            };
            const QImage plain = draw(false, none);
            const QSet<QPoint> ribbon = changedPixels(draw(true, none), plain);
            const QSet<QPoint> badgePixels = changedPixels(draw(false, badge), plain);
            // Both sets must hold something, or the check for an overlap would pass without having
            // compared anything.
            ASSERT_FALSE(ribbon.isEmpty());
            ASSERT_FALSE(badgePixels.isEmpty());
            // intersect() changes the set it is called on, so it works on a copy.
            const QSet<QPoint> both = QSet<QPoint>(ribbon).intersect(badgePixels);
            // The text after the check is evaluated only when it fails. That matters for cbegin(),
            // which must not be dereferenced on an empty set.
            EXPECT_TRUE(both.isEmpty())
                << both.size() << " pixels drawn by both the ribbon and the badge, such as "
                << both.cbegin()->x() << "," << both.cbegin()->y();
        }
    }
    // The setting outlives this test, so it is turned back to the small screen for the next one.
    setLargeScreen(false);
}

TEST_P(PlansDrawn, UpgradeListMarksOnlyTheSelectedEntryAndItsTextsRead)
{
    const QString token = QString::fromLatin1(demo::kDemoUserToken);
    // The demo service and the stored user below name the same order and type, so that a refresh
    // from the service agrees with what the app started with.
    accounts().setPlanInUse(token, QString::fromLatin1(demo::kDemoSecondOid),
                            QStringLiteral("regular"));
    UserRecord user =
        userRecord(QString::fromLatin1(demo::kDemoUserUid), QStringLiteral("demo"), token,
                   {{"status", "ok"},
                    {"token", {{"id", demo::kDemoOwnTokenId}, {"token", demo::kDemoUserToken}}}});
    user.type = QStringLiteral("regular");
    user.oid = QString::fromLatin1(demo::kDemoSecondOid);
    user.endTime = QDateTime::currentDateTime().addDays(20);
    // The write must have ended and have succeeded: value_or turns a missing answer into a
    // failure.
    ASSERT_TRUE(runTask(writeSecure(QStringLiteral("user"),
                                    QString::fromStdString(userToJson(user).dump())))
                    .value_or(false));
    // Opened only after the user has been written to the store, where the app is to find it.
    users = openApp(GetParam().brandKey());
    // The demo's orders are the product's: the app key says so, the theme stays the look's.
    setAppKey(QStringLiteral("corvalen"));
    switchLanguageLive(*ui, GetParam().languageCode());
    goToRoute(navigatorKey().currentContext(), QStringLiteral("planUpgrade"));
    auto *page = waitForTop<PlanUpgradePage>();
    ASSERT_NE(page, nullptr);
    // Not being busy is not enough, since the page could also be idle without an order; both are
    // needed before the choices mean anything.
    ASSERT_TRUE(waitUntil([&]() { return !page->busy() && page->currentOrder(); }));
    auto *choice = page->findChild<QComboBox *>(QStringLiteral("plan_upgrade_plans"));
    ASSERT_NE(choice, nullptr);
    // Telling the selected entry from the others takes at least two entries and a current one.
    ASSERT_TRUE(waitUntil([&]() { return choice->count() >= 2 && choice->currentIndex() >= 0; }));
    processEvents();
    const QImage shot = ui->window.grab().toImage();
    keepGrab(shot, QStringLiteral("plans"), shotName("drawn_upgrade"));
    expectLabelsReadable(&ui->window, page, shot);
    choice->showPopup();
    processEvents();
    QAbstractItemView *view = choice->view();
    // The open list is a popup apart from the page, so it is grabbed by itself. Taking the
    // viewport makes the coordinates of visualRect below fit the image without conversion.
    const QImage list = view->viewport()->grab().toImage();
    keepGrab(list, QStringLiteral("plans"), shotName("drawn_upgrade_list"));
    std::optional<QColor> selectedInk;
    QList<QColor> otherInks;
    for (int row = 0; row < choice->count(); ++row) {
        SCOPED_TRACE(row);
        // In the viewport's coordinates. With an icon 24 px wide, the text is read from 36 px
        // after the left edge of the row, with a few pixels taken off the other sides.
        const QRect rect = view->visualRect(choice->model()->index(row, 0));
        // The label only: right of the badge.
        const TextReading r =
            readText(list, rect.adjusted(choice->iconSize().width() + 12, 2, -4, -2));
        EXPECT_GE(r.inkPixels, kMinInkPixels);
        EXPECT_GE(r.ratio(), 4.5) << r.ink.name().toStdString() << " on "
                                  << r.background.name().toStdString();
        if (row == choice->currentIndex())
            selectedInk = r.ink;
        else
            otherInks.append(r.ink);
    }
    choice->hidePopup();
    ASSERT_TRUE(selectedInk);
    // Without this, the loop over the other entries could run zero times and pass.
    ASSERT_FALSE(otherInks.isEmpty());
    // The other entries: white on the product's dark list, black on the second brand's.
    const QColor plain =
        GetParam().brandKey() == QLatin1String("ruvo") ? QColor(Qt::black) : QColor(Qt::white);
    for (const QColor &ink : std::as_const(otherInks))
        EXPECT_LT(corvalen::toolkit::contrastRatio(ink, plain), 1.3)
            << ink.name().toStdString() << ": an entry other than the selected one is not plain";
}

// Runs each test above once for every entry of kDrawnLooks, with the look's name as the suffix of
// the test name.
INSTANTIATE_TEST_SUITE_P(Looks, PlansDrawn, ::testing::ValuesIn(kDrawnLooks),
                         [](const auto &info) { return info.param.name(); });
