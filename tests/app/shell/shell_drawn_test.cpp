// What the shell's screens draw, read from grabs in both brands and both languages, for
// the demo's signed-in user: home, its header cells and app-bar actions.
#include <functional>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>

#include <gtest/gtest.h>

#include "app/connection/connectiontimer.h"
#include "app/content/checkin.h"
#include "app/content/sharepage.h"
#include "app/content/sharesheet.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/plancards.h"
#include "app/plans/planexpired.h"
#include "app/plans/planlist.h"
#include "app/shell/appentry.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/homepage.h"
#include "app/shell/menupages.h"
#include "app/shell/routes.h"
#include "app/shell/sidenavigation.h"
#include "app/shell/splashpage.h"
#include "app/shell/updatecheck.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/gotoroute.h"
#include "tests/app/account/accountfixture.h"
#include "tests/app/account/drawnlooks.h"
#include "tests/support/drawn.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace shell_drawn_test {

// The alpha of a widget's top-left corner drawn alone over nothing: its shape there.
QImage cornerMask(QWidget *w)
{
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.copy(0, 0, 10, 10).convertToFormat(QImage::Format_Alpha8);
}

// How much of the corner lies outside the shape, in pixels: about 14 for a radius of 8,
// about 60 for a stadium of 48, give or take a pixel's inset of the outline.
int outsideShape(const QImage &mask)
{
    int sum = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            sum += 255 - mask.constScanLine(y)[x];
    return sum / 255;
}

// The box of the pixels that differ between two grabs of one widget; empty when none do.
QRect differingBox(const QImage &a, const QImage &b)
{
    QRect box;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The box `text` inks when drawn alone in `font`.
QRect inkOf(const QString &text, const QFont &font)
{
    const QFontMetrics fm(font);
    QImage image(fm.horizontalAdvance(text) + 8, fm.height() + 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QImage blank = image.copy();
    {
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(4, 4 + fm.ascent(), text);
    }
    return differingBox(image, blank);
}

// The smallest caption a home cell may draw: the second brand stacks its check-in card's
// texts under the icon at 8 px.
int leastCaptionSize(QWidget *face)
{
    for (QWidget *w = face; w; w = w->parentWidget())
        if (qobject_cast<CheckInCard *>(w))
            return brandTheme()->isSecondBrand() ? 8 : 10;
    return 10;
}

} // namespace shell_drawn_test

using namespace shell_drawn_test;

class ShellDrawn : public AccountFixture, public ::testing::WithParamInterface<Look> {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        drawnSetUp();
    }
    void TearDown() override
    {
        AccountFixture::TearDown();
        drawnTearDown();
    }
    UserModel *open()
    {
        storeDemoUser(demo::kDemoUserToken);
        UserModel *users = openApp(GetParam().brandKey());
        waitUntil([&]() { return ui->topPage() != nullptr; });
        switchLanguageLive(*ui, GetParam().languageCode());
        return users;
    }
    QString shotName(const char *what) const
    {
        return QString::fromLatin1(what) + QLatin1Char('_') +
               QString::fromStdString(GetParam().name());
    }
};

TEST_P(ShellDrawn, HomeHeaderCellsAreOneShapeAndTheirTextsReadWhole)
{
    open();
    auto *home = qobject_cast<HomePage *>(ui->topPage());
    ASSERT_NE(home, nullptr);
    processEvents();
    const QImage shot = ui->window.grab().toImage();
    keepGrab(shot, QStringLiteral("shell"), shotName("drawn_home"));
    QList<QWidget *> cells;
    for (QWidget *w : home->findChildren<QWidget *>())
        if (qobject_cast<ConnectionTimer *>(w) || qobject_cast<CheckInCard *>(w) ||
            qobject_cast<ShareCard *>(w))
            cells.append(w);
    ASSERT_EQ(cells.size(), 3);
    // The plan's state card belongs to the header too.
    if (auto *plan = home->findChild<PlanStatusCard *>())
        cells.append(plan);
    const bool stacked = GetParam().brandKey() == QLatin1String("ruvo");
    QList<QWidget *> faces;
    for (QWidget *cell : cells) {
        auto *button = cell->findChild<PlanCardButton *>();
        faces.append(button ? button : cell);
    }
    // Every cell of the stack takes the tallest one's height: the check-in card's layout
    // asks for no more than the others do, so the home stays as high as without it.
    int othersHeight = 0;
    int checkInHeight = 0;
    for (QWidget *cell : std::as_const(cells)) {
        if (qobject_cast<CheckInCard *>(cell))
            checkInHeight = cell->sizeHint().height();
        else
            othersHeight = std::max(othersHeight, cell->sizeHint().height());
    }
    if (stacked) {
        EXPECT_LE(checkInHeight, othersHeight) << "the check-in card makes every cell taller";
    }
    const QImage firstCorner = cornerMask(faces.first());
    for (QWidget *face : faces) {
        SCOPED_TRACE(face->metaObject()->className());
        // One shape and one height (equal widths up to the layout's rounding; in the
        // product's row the plan card spans the row under the three cells).
        EXPECT_EQ(face->height(), faces.first()->height());
        if (stacked || !qobject_cast<PlanStatusCard *>(face->parentWidget())) {
            EXPECT_LE(std::abs(face->width() - faces.first()->width()), 1);
        }
        EXPECT_LE(std::abs(outsideShape(cornerMask(face)) - outsideShape(firstCorner)), 22)
            << "a corner of another shape";
        EXPECT_TRUE(shownWhole(&ui->window, face));
        if (auto *button = qobject_cast<PlanCardButton *>(face)) {
            EXPECT_GE(button->content().labelSize, leastCaptionSize(button))
                << "a caption too small to read";
            EXPECT_EQ(button->shownLabel(), button->content().label) << "cut short";
        }
        // Everything the cell draws has room: nothing is cut or elided.
        EXPECT_GE(face->width(), face->sizeHint().width());
        EXPECT_GE(face->height(), face->sizeHint().height());
        const TextReading r =
            readText(shot, areaIn(&ui->window, face, face->rect().adjusted(3, 3, -3, -3)));
        EXPECT_GE(r.inkPixels, kMinInkPixels);
        EXPECT_GE(r.ratio(), 4.5) << r.ink.name().toStdString() << " on "
                                  << r.background.name().toStdString();
        expectLabelsReadable(&ui->window, face, shot);
    }
}

// The captions of the home cells, read from what is drawn: the caption alone is what
// changes when it is blanked out. It is drawn at least as tall and as wide as the whole
// caption at its least size (smaller, or cut short, it is narrower or lower), and inside
// its cell.
TEST_P(ShellDrawn, HomeCellCaptionsAreDrawnAtTheirLeastSizeOrMoreAndWholeInTheirCell)
{
    open();
    auto *home = qobject_cast<HomePage *>(ui->topPage());
    ASSERT_NE(home, nullptr);
    processEvents();
    // Each captioned cell with a way to draw it with its caption blanked out.
    struct Cell {
        QWidget *face;
        QString caption;
        std::function<void(const QString &)> setCaption;
    };
    QList<Cell> cells;
    for (PlanCardButton *button : home->findChildren<PlanCardButton *>())
        cells.append({button, button->content().label, [button](const QString &caption) {
                          PlanCardButton::Content c = button->content();
                          c.label = caption;
                          button->setContent(c);
                      }});
    for (ShareCard *share : home->findChildren<ShareCard *>())
        cells.append(
            {share, share->text(), [share](const QString &caption) { share->setText(caption); }});
    int captions = 0;
    for (const Cell &cell : std::as_const(cells)) {
        if (!cell.face->isVisibleTo(&ui->window) || cell.caption.trimmed().isEmpty())
            continue;
        SCOPED_TRACE(cell.caption.toStdString());
        const QImage drawn = cell.face->grab().toImage();
        cell.setCaption(QString(cell.caption.size(), QLatin1Char(' ')));
        const QImage without = cell.face->grab().toImage();
        cell.setCaption(cell.caption);
        const QRect ink = differingBox(drawn, without);
        ASSERT_FALSE(ink.isEmpty()) << "no caption drawn";
        QFont reference = cell.face->font();
        reference.setFamilies(appFontFamilies());
        reference.setPixelSize(leastCaptionSize(cell.face));
        reference.setBold(false);
        const QRect least = inkOf(cell.caption, reference);
        EXPECT_GE(ink.height(), least.height())
            << "drawn " << ink.height() << " px high, the least size inks " << least.height();
        EXPECT_GE(ink.width(), least.width())
            << "drawn " << ink.width() << " px wide, the whole caption at the least size "
            << least.width();
        EXPECT_TRUE(cell.face->rect().adjusted(1, 1, -1, -1).contains(ink))
            << "the caption reaches the cell's edge";
        EXPECT_TRUE(shownWhole(&ui->window, cell.face));
        ++captions;
    }
    // Check-in, share and the plan's state carry captions.
    EXPECT_GE(captions, 3);
    keepGrab(ui->window.grab().toImage(), QStringLiteral("shell"), shotName("drawn_home_captions"));
}

TEST_P(ShellDrawn, ConfiguredAppBarActionsArePlacedAndDrawn)
{
    open();
    nlohmann::ordered_json config;
    config["config"]["home_appbar_action_menus"] =
        R"([{"icon": "0xe593", "color": "0xFFF44336", "route": "share"}, {"icon": 58332, "route": "faq"}])";
    RemoteConfig::shared().setRemoteConfig(config, GetParam().languageCode());
    runTask(loadConfiguredMenusForTesting());
    // Home is already laid out when the configured actions arrive.
    auto *home = qobject_cast<HomePage *>(ui->topPage());
    ASSERT_NE(home, nullptr);
    home->markNeedsRefresh();
    // (A configuration the language switch fetched may still land and rebuild them.)
    ASSERT_TRUE(waitUntil([&]() {
        const QList<QWidget *> buttons = home->actionButtons();
        return buttons.size() == 2 &&
               std::all_of(buttons.cbegin(), buttons.cend(),
                           [&](QWidget *b) { return b->isVisibleTo(&ui->window); });
    }));
    const QImage shot = ui->window.grab().toImage();
    keepGrab(shot, QStringLiteral("shell"), shotName("drawn_home_actions"));
    QList<QRect> places;
    for (QWidget *b : home->actionButtons()) {
        SCOPED_TRACE(b->property("route").toString().toStdString());
        ASSERT_TRUE(b->isVisibleTo(&ui->window));
        const QRect area = areaIn(&ui->window, b);
        EXPECT_TRUE(ui->window.rect().contains(area)) << area.x() << "," << area.y();
        EXPECT_TRUE(shownWhole(&ui->window, b));
        for (const QRect &other : places)
            EXPECT_FALSE(other.intersects(area));
        places.append(area);
        const TextReading icon = readText(shot, area.adjusted(6, 6, -6, -6));
        EXPECT_GE(icon.inkPixels, kMinInkPixels);
        EXPECT_GE(icon.ratio(), 3.0)
            << icon.ink.name().toStdString() << " on " << icon.background.name().toStdString();
    }
    configuredMenus().resetForTesting();
}

TEST_P(ShellDrawn, ALiveLanguageSwitchRedrawsTheHeaderInTheNewLanguage)
{
    // Start in English; the look's language is reached by a switch (English by a switch
    // to Chinese and back).
    const Look look = GetParam();
    storeDemoUser(demo::kDemoUserToken);
    UserModel *users = openApp(look.brandKey());
    ASSERT_TRUE(waitUntil([&]() { return qobject_cast<HomePage *>(ui->topPage()) != nullptr; }));
    UserRecord u = *users->user();
    u.endTime = QDateTime::currentDateTime().addDays(29).addSecs(3600);
    u.flow = 50.0 * 1024 * 1024 * 1024;
    users->setUser(u);
    processEvents();
    auto *home = qobject_cast<HomePage *>(ui->topPage());
    auto *checkIn = home->findChild<CheckInCard *>();
    auto *plan = home->findChild<PlanStatusCard *>();
    ASSERT_TRUE(checkIn && plan);
    if (plan->showData())
        plan->button()->click();
    ASSERT_FALSE(plan->showData());
    const QImage before = plan->grab().toImage();
    switchLanguageLive(*ui, QStringLiteral("zh_hans"));
    if (look.languageCode() == QLatin1String("en"))
        switchLanguageLive(*ui, QStringLiteral("en"));
    processEvents();
    const QImage shot = ui->window.grab().toImage();
    keepGrab(shot, QStringLiteral("shell"), shotName("drawn_home_switched"));
    EXPECT_EQ(checkIn->button()->content().label, translate(QStringLiteral("check_in")));
    EXPECT_EQ(plan->button()->content().label, translate(QStringLiteral("time_left")));
    TranslateOptions days;
    days.params = {{QStringLiteral("days"), QStringLiteral("29")},
                   {QStringLiteral("day_unit"), translate(QStringLiteral("day_unit"))},
                   {QStringLiteral("day_plus"), QStringLiteral("+")}};
    EXPECT_EQ(plan->button()->content().value,
              translate(QStringLiteral("days_display_plus"), days));
    // What is drawn changed with the language (and back again for English).
    if (look.languageCode() == QLatin1String("zh_hans")) {
        EXPECT_NE(plan->grab().toImage(), before);
    } else {
        EXPECT_EQ(plan->grab().toImage(), before);
    }
}

// As the app switch does it: the key and the theme, then the reloaded texts notify.
void switchBrandLive(AppRootFixture &ui, const QString &key)
{
    setAppKey(key);
    resetBrandTheme();
    ui.root->models()->lookup<LocaleModel>()->notifyListeners();
    processEvents();
    processEvents();
}

TEST_P(ShellDrawn, ALiveBrandSwitchBringsOrRemovesTheNavigationBar)
{
    open();
    const QString own = GetParam().brandKey();
    const QString other =
        own == QLatin1String("ruvo") ? QStringLiteral("corvalen") : QStringLiteral("ruvo");
    for (const QString &key : {other, own}) {
        SCOPED_TRACE(key.toStdString());
        switchBrandLive(*ui, key);
        const QImage shot = ui->window.grab().toImage();
        keepGrab(shot, QStringLiteral("shell"),
                 shotName("drawn_brand_switch") + QStringLiteral("_to_") + key);
        QList<SideNavigation *> bars;
        for (SideNavigation *bar : ui->window.findChildren<SideNavigation *>())
            if (bar->isVisibleTo(&ui->window))
                bars.append(bar);
        if (key == QLatin1String("ruvo")) {
            ASSERT_EQ(bars.size(), 1);
            const QRect area = areaIn(&ui->window, bars.first());
            EXPECT_EQ(area.bottom(), ui->window.height() - 1)
                << "under the page, at the window's foot";
            EXPECT_GE(area.height(), 40);
            const TextReading r = readText(shot, area);
            EXPECT_GE(r.inkPixels, kMinInkPixels);
            EXPECT_GE(r.ratio(), 3.0);
            // The entry of the page shown is marked.
            EXPECT_EQ(bars.first()->shownIndex(), 2);
        } else {
            EXPECT_TRUE(bars.isEmpty());
            // Nothing of a bar is left at the window's foot: the product's page reaches it.
            auto *home = qobject_cast<HomePage *>(ui->topPage());
            ASSERT_NE(home, nullptr);
            EXPECT_EQ(areaIn(&ui->window, home).bottom(), ui->window.height() - 1);
        }
    }
}

TEST_P(ShellDrawn, TheBrandsOwnNameAndIconInTheAppBarTitleAndPrivacyText)
{
    open();
    const QString name = translate(QStringLiteral("app_name_") + GetParam().brandKey());
    ASSERT_FALSE(name.isEmpty());
    EXPECT_EQ(ui->root->title(), name);
    const QString privacy = privacyPolicyText();
    EXPECT_TRUE(privacy.contains(name)) << privacy.toStdString();
    const QString otherName =
        translate(QStringLiteral("app_name_") + (GetParam().brandKey() == QLatin1String("ruvo")
                                                     ? QStringLiteral("corvalen")
                                                     : QStringLiteral("ruvo")));
    EXPECT_FALSE(privacy.contains(otherName)) << privacy.toStdString();
    // The app bar's brand icon: the brand's own picture, drawn.
    auto *home = qobject_cast<HomePage *>(ui->topPage());
    ASSERT_NE(home, nullptr);
    QLabel *icon = nullptr;
    for (QLabel *l : home->findChildren<QLabel *>())
        if (!l->pixmap().isNull() && l->pixmap().height() == 33)
            icon = l;
    ASSERT_NE(icon, nullptr);
    const QImage own =
        QImage(
            assetFile(QStringLiteral("assets/images/alias/%1/icon.png").arg(GetParam().brandKey())))
            .scaledToHeight(33, Qt::SmoothTransformation);
    ASSERT_TRUE(
        waitUntil([&]() { return icon->pixmap().toImage().convertToFormat(own.format()) == own; }));
    const QImage shot = ui->window.grab().toImage();
    const QRect drawn = areaIn(&ui->window, icon,
                               QStyle::alignedRect(Qt::LeftToRight, icon->alignment(),
                                                   icon->pixmap().size(), icon->contentsRect()));
    EXPECT_GT(distinctColours(shot, drawn), 3);
}

// Every empty field of the pages with fields, as drawn: its hint reads on the field (4.5:1)
// in both brands, whatever colours the field's own style gives it.
TEST_P(ShellDrawn, EveryFieldsHintReadsOnTheField)
{
    openApp(GetParam().brandKey());
    ASSERT_TRUE(waitUntil([&]() { return qobject_cast<HomePage *>(ui->topPage()) != nullptr; }))
        << (ui->topPage() ? ui->topPage()->metaObject()->className() : "none");
    switchLanguageLive(*ui, GetParam().languageCode());
    const struct {
        const char *route;
        QVariantMap params;
    } visits[] = {{"home", {}},
                  {"login", {}},
                  {"register",
                   {{QStringLiteral("accType"), QStringLiteral("email")},
                    {QStringLiteral("name"), QStringLiteral("new@example.com")}}},
                  {"webPage", {}}};
    for (const auto &visit : visits) {
        const QString route = QString::fromLatin1(visit.route);
        SCOPED_TRACE(visit.route);
        if (route != QLatin1String("home")) {
            QPointer<corvalen::toolkit::Page> before = ui->topPage();
            goToRoute(navigatorKey().currentContext(), route, visit.params);
            ASSERT_TRUE(waitUntil([&]() {
                return ui->topPage() && ui->topPage() != before.data() &&
                       ui->topPage()->isVisible();
            }));
        }
        // A focused field's text cursor is no hint.
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
        processEvents();
        const QImage shot = ui->window.grab().toImage();
        keepGrab(shot, QStringLiteral("shell"), shotName("drawn_hints") + QLatin1Char('_') + route);
        int hints = 0;
        for (QLineEdit *edit : ui->topPage()->findChildren<QLineEdit *>()) {
            if (!edit->isVisibleTo(&ui->window) || edit->placeholderText().isEmpty() ||
                !edit->text().isEmpty())
                continue;
            SCOPED_TRACE(edit->objectName().toStdString() + ": " +
                         edit->placeholderText().toStdString());
            // Inside the field's outline.
            const TextReading r =
                readText(shot, areaIn(&ui->window, edit, edit->rect().adjusted(4, 4, -4, -4)));
            EXPECT_GE(r.inkPixels, kMinInkPixels);
            EXPECT_GE(r.ratio(), 4.5)
                << r.ink.name().toStdString() << " on " << r.background.name().toStdString();
            ++hints;
        }
        // The second brand's home has the web search box; the product's, no field.
        const bool fields =
            route != QLatin1String("home") || GetParam().brandKey() == QLatin1String("ruvo");
        EXPECT_EQ(hints > 0, fields) << hints;
    }
}

// A message answers what the user did without hiding how to go on: drawn above the
// navigation bar and above a page's own bar at its foot, which stay as they were drawn.
TEST_P(ShellDrawn, ASnackBarSitsAboveTheNavigationBarAndThePagesBottomBar)
{
    open();
    for (const char *route : {"home", "store"}) {
        SCOPED_TRACE(route);
        if (QLatin1String(route) != QLatin1String("home")) {
            QPointer<corvalen::toolkit::Page> before = ui->topPage();
            goToRoute(navigatorKey().currentContext(), QString::fromLatin1(route));
            ASSERT_TRUE(waitUntil([&]() {
                return ui->topPage() && ui->topPage() != before.data() &&
                       ui->topPage()->isVisible();
            }));
        }
        QWidget *panel = ui->topPage()->findChild<QWidget *>(QStringLiteral("store_panel"));
        if (QLatin1String(route) == QLatin1String("store")) {
            // The store's bar of total and checkout stands at its foot once a plan is chosen.
            ASSERT_NE(panel, nullptr);
            PlanCard *card = nullptr;
            ASSERT_TRUE(waitUntil([&]() {
                for (PlanCard *c : ui->topPage()->findChildren<PlanCard *>())
                    if (c->isVisibleTo(&ui->window))
                        card = c;
                return card != nullptr;
            }));
            card->click();
            ASSERT_TRUE(waitUntil([&]() { return panel->isVisibleTo(&ui->window); }));
        }
        processEvents();
        QList<QWidget *> bars;
        for (auto *bar : ui->window.findChildren<SideNavigation *>())
            if (bar->isVisibleTo(&ui->window))
                bars.append(bar);
        EXPECT_EQ(bars.size(), GetParam().brandKey() == QLatin1String("ruvo") ? 1 : 0);
        if (panel)
            bars.append(panel);
        if (bars.isEmpty())
            continue;
        const QImage before = ui->window.grab().toImage();
        TranslateOptions copied;
        copied.params = {
            {QStringLiteral("text"), QStringLiteral("https://corvalen.example/download")}};
        corvalen::toolkit::showSnackBar(ui->topPage(),
                                        translate(QStringLiteral("clipboard_copied"), copied));
        processEvents();
        const QImage shot = ui->window.grab().toImage();
        keepGrab(shot, QStringLiteral("shell"),
                 shotName("drawn_snack") + QLatin1Char('_') + QLatin1String(route));
        QWidget *snack = nullptr;
        for (auto *nav : ui->window.findChildren<corvalen::toolkit::Navigator *>())
            if (nav->snackBars()->isVisible())
                snack = nav->snackBars();
        ASSERT_NE(snack, nullptr);
        const QRect snackArea = areaIn(&ui->window, snack);
        EXPECT_NE(shot.copy(snackArea), before.copy(snackArea)) << "no message drawn";
        EXPECT_TRUE(ui->window.rect().contains(snackArea));
        for (QWidget *bar : std::as_const(bars)) {
            SCOPED_TRACE(bar->objectName().toStdString());
            const QRect barArea = areaIn(&ui->window, bar);
            EXPECT_FALSE(snackArea.intersects(barArea));
            EXPECT_EQ(shot.copy(barArea), before.copy(barArea)) << "the bar is drawn over";
        }
        snack->hide();
    }
}

QCoro::Task<void> checkForUpdateOnce(QPointer<QWidget> context)
{
    UpdateCheckOptions o;
    o.refreshConfig = false;
    co_await checkForUpdate(o, context);
}

QCoro::Task<void> showPlanExpired(QPointer<QWidget> context)
{
    co_await planExpiredDialog(context, true);
}

// The info dialogs, yellow in the product's texts: their titles and icons on the white box.
TEST_P(ShellDrawn, InfoDialogsTitlesAndIconsReadOnTheirWhiteBox)
{
    open();
    RemoteConfig::shared().setRemoteConfig(Json{{"config", Json::object()}},
                                           GetParam().languageCode());
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "no update" : "plan expired");
        QPointer<QWidget> context = navigatorKey().currentContext();
        corvalen::toolkit::spawn(which == 0 ? checkForUpdateOnce(context)
                                            : showPlanExpired(context));
        AlertDialogBox *box = nullptr;
        ASSERT_TRUE(waitUntil([&]() {
            auto *route = ui->root->rootNavigator()->currentRoute();
            return route && (box = qobject_cast<AlertDialogBox *>(route->page())) != nullptr;
        }));
        processEvents();
        const QImage shot = ui->window.grab().toImage();
        keepGrab(shot, QStringLiteral("shell"),
                 shotName(which == 0 ? "drawn_no_update" : "drawn_plan_expired"));
        auto *title = box->findChild<QLabel *>(QStringLiteral("dialog_title"));
        ASSERT_NE(title, nullptr);
        const TextReading t = readLabel(shot, &ui->window, title);
        EXPECT_GE(t.ratio(), requiredContrast(title->font()))
            << t.ink.name().toStdString() << " on " << t.background.name().toStdString();
        // The shown one: the box keeps hidden icons of its other kinds.
        corvalen::toolkit::IconView *icon = nullptr;
        for (auto *view : box->findChildren<corvalen::toolkit::IconView *>())
            if (view->isVisibleTo(&ui->window))
                icon = view;
        ASSERT_NE(icon, nullptr);
        const TextReading i = readText(shot, areaIn(&ui->window, icon));
        // With no ink read, the ratio would compare the box with black and pass.
        EXPECT_GE(i.inkPixels, kMinInkPixels);
        EXPECT_GE(i.ratio(), 3.0) << i.ink.name().toStdString() << " on "
                                  << i.background.name().toStdString();
        box->closeRoute(QVariant());
        processEvents();
    }
}

// Every name of the menus' icon table, in both brands, and the routes of the default menus:
// an icon the font draws, never the empty ring.
class MenuIconTable : public ::testing::TestWithParam<const char *> {};

TEST_P(MenuIconTable, EveryNameGivesADrawableIcon)
{
    setAppKey(QString::fromLatin1(GetParam()));
    resetBrandTheme();
    const char *const names[] = {
        "storeFront",    "country",       "nodes",        "menu",           "account",
        "home",          "accountManage", "planUpgrade",  "myPlans",        "store",
        "storeVip",      "redeem",        "share",        "shareHistory",   "refer",
        "contact",       "liveChat",      "faq",          "topSites",       "setting",
        "routingMode",   "languages",     "unbind",       "about",          "logout",
        "login",         "repairNetwork", "notice",       "toursReset",     "telegram",
        "telegramGroup", "website",       "backupDomain", "featureRequest", "bugReport",
        "helpMenu",      "deleteAccount", "0xe5f9",       "58873"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const auto icon = iconForRoute(QString::fromLatin1(name));
        ASSERT_TRUE(icon.has_value());
        EXPECT_TRUE(corvalen::toolkit::materialIconAvailable(icon->codePoint))
            << std::hex << unsigned(icon->codePoint);
    }
    setAppKey(QStringLiteral("corvalen"));
    resetBrandTheme();
}

INSTANTIATE_TEST_SUITE_P(Brands, MenuIconTable, ::testing::Values("corvalen", "ruvo"));

TEST(ConfiguredIcons, ACodePointTheSetCannotDrawGivesWayToTheRoutesIcon)
{
    MenuItemRecord entry;
    entry.insert(QStringLiteral("route"), QStringLiteral("faq"));
    entry.insert(QStringLiteral("icon"), QStringLiteral("0xe8b8"));
    ASSERT_FALSE(corvalen::toolkit::materialIconAvailable(0xE8B8));
    const MenuItemRecord built = buildMenuItem(entry);
    const auto icon = menuItemIcon(built);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(*icon, *iconForRoute(QStringLiteral("faq")));
    EXPECT_TRUE(corvalen::toolkit::materialIconAvailable(icon->codePoint));
}

TEST_P(ShellDrawn, TheShareSheetsCloseDrawsItsGlyph)
{
    open();
    auto *sheet = new ShareSheet(QStringLiteral("CODE"), QStringLiteral("https://example.com/r"),
                                 QStringLiteral("https://example.com/r"), nullptr, &ui->window);
    sheet->resize(400, 400);
    sheet->show();
    processEvents();
    expectGlyphDrawn(&ui->window, sheet->findChild<corvalen::toolkit::StyledButton *>(
                                      QStringLiteral("share_sheet_close")));
    delete sheet;
}

TEST_P(ShellDrawn, MenuPageTitlesAreDrawnInTheirEntrysColour)
{
    open();
    goToRoute(navigatorKey().currentContext(), QStringLiteral("menu"));
    QList<MenuListRow *> rows;
    const auto collectRows = [&]() {
        rows.clear();
        for (MenuListRow *row : ui->window.findChildren<MenuListRow *>())
            if (row->isVisibleTo(&ui->window) && shownWhole(&ui->window, row))
                rows.append(row);
        return !rows.isEmpty();
    };
    // The menu may build its rows again while events run (and for a moment show none): the
    // rows read are those shown once the grab is taken, and the grab is taken again until
    // there are some.
    QImage shot;
    bool grabbed = false;
    ASSERT_TRUE(waitUntil([&]() {
        if (grabbed)
            return true;
        if (!collectRows())
            return false;
        processEvents();
        shot = ui->window.grab().toImage();
        grabbed = collectRows();
        return grabbed;
    }));
    keepGrab(shot, QStringLiteral("shell"), shotName("drawn_menu"));
    for (MenuListRow *row : std::as_const(rows)) {
        SCOPED_TRACE(row->titleLabel()->text().toStdString());
        const TextReading title = readLabel(shot, &ui->window, row->titleLabel());
        EXPECT_GE(title.ratio(), requiredContrast(row->titleLabel()->font()))
            << title.ink.name().toStdString() << " on " << title.background.name().toStdString();
        // The title in the icon's colour (the entry's, or the accent), not the theme's text:
        // the icon is drawn in the title's ink.
        const QRect iconArea = areaIn(&ui->window, row->iconView());
        int same = 0;
        for (int y = iconArea.top(); y <= iconArea.bottom(); ++y)
            for (int x = iconArea.left(); x <= iconArea.right(); ++x)
                same += corvalen::toolkit::contrastRatio(shot.pixelColor(x, y), title.ink) < 1.1
                            ? 1
                            : 0;
        EXPECT_GE(same, kMinInkPixels)
            << "title " << title.ink.name().toStdString() << " is not the icon's colour";
    }
}

// The start-up screen of a look, with its language given as "--lang=" gives it.
class SplashDrawn : public ::testing::TestWithParam<Look> {
protected:
    void TearDown() override
    {
        setPresetLanguage(std::nullopt);
        drawnTearDown();
    }
};

TEST_P(SplashDrawn, ShowsTheBrandsOwnLogoInItsLanguageAndAReadablePercentage)
{
    const Look look = GetParam();
    setPresetLanguage(look.languageCode());
    AppRootFixture f(look.brandKey(), false);
    SplashPage *splash = SplashPage::current();
    ASSERT_NE(splash, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !splash->logoImageSize().isEmpty(); }));
    // The bar at 0 %, and at half way, where the text sits on the bar's fill.
    for (int steps : {0, 3, 6}) {
        SCOPED_TRACE(steps);
        while (splash->stepsDone() < steps)
            splash->stepDone();
        processEvents();
        const QImage shot = f.window.grab().toImage();
        keepGrab(shot, QStringLiteral("shell"),
                 QStringLiteral("drawn_splash_%1_").arg(steps) +
                     QString::fromStdString(look.name()));
        QWidget *bar = splash->findChild<QWidget *>(QStringLiteral("splash_progress"));
        ASSERT_NE(bar, nullptr);
        const QFontMetrics fm(bar->font());
        const int w = fm.horizontalAdvance(QStringLiteral("100%")) + 4;
        const QRect textArea =
            areaIn(&f.window, bar, QRect((bar->width() - w) / 2, 1, w, bar->height() - 2));
        const TextReading r = readText(shot, textArea);
        EXPECT_GE(r.inkPixels, kMinInkPixels);
        EXPECT_GE(r.ratio(), 4.5) << r.ink.name().toStdString() << " on "
                                  << r.background.name().toStdString();
    }
    // The logo is the brand's own, in the language shown: the file the brand and the
    // language name.
    const QString expected = QStringLiteral("assets/images/alias/%1/logo_%2.png")
                                 .arg(look.brandKey(), look.languageCode());
    QImage own(assetFile(expected));
    if (own.isNull())
        own = QImage(
            assetFile(QStringLiteral("assets/images/alias/%1/logo.png").arg(look.brandKey())));
    ASSERT_FALSE(own.isNull());
    EXPECT_EQ(splash->logoImage(), own.convertToFormat(splash->logoImage().format()));
}

INSTANTIATE_TEST_SUITE_P(Looks, SplashDrawn, ::testing::ValuesIn(kDrawnLooks),
                         [](const auto &info) { return info.param.name(); });

INSTANTIATE_TEST_SUITE_P(Looks, ShellDrawn, ::testing::ValuesIn(kDrawnLooks),
                         [](const auto &info) { return info.param.name(); });
