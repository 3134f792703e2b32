// The demo service's home tour against the real home page of each brand and language: each
// step's picture rings its target (the brand's accent colour around the target's box) and
// carries its text beside the target, clear of the target, the window's edges and the
// tour's own controls. The pictures are drawn from the live layout: run this test with
// CORVALEN_WRITE_TOUR_PICTURES=1 to draw them again after the home page moved. Grabs of
// the real overlay over the home page go to test-artefacts/content.
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "app/content/state/imageloader.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/shell/routes.h"
#include "app/ui/apptheme.h"
#include "app/ui/pagetour.h"
#include "app/ui/touroverlay.h"
#include "tests/app/content/pictureserver.h"
#include "tests/app/shell/homefixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using Json = nlohmann::ordered_json;

namespace tourpictures_test {

// What each step of a brand's home tour points at, and what it says there.
struct StepTarget {
    const char *picture; // file name, also the step's place in the record's list
    const char *widget;  // the object name of the target on the home page
    const char *en;
    const char *zh;
};

const std::vector<StepTarget> &targetsOf(const QString &brand)
{
    static const std::vector<StepTarget> product{
        {"home-connect", "connect_ring", "Tap here to connect, and again to disconnect.",
         "点按这里连接，再点一次断开。"},
        {"home-location", "node_selector", "Choose the location you connect through.",
         "选择要通过哪个位置连接。"},
        {"home-menu", "home_menu_button", "Settings, plans and help are in the menu.",
         "设置、套餐和帮助都在菜单里。"},
    };
    static const std::vector<StepTarget> second{
        {"home-connect", "connect_ring", "Tap here to connect, and again to disconnect.",
         "点按这里连接，再点一次断开。"},
        {"home-search", "web_search_bar", "Search the web or open a site you saved.",
         "在这里搜索网页，或打开收藏的网站。"},
        {"home-menu", "side_navigation", "Top sites, plans, help and your account are down here.",
         "热门网站、套餐、帮助和账户都在下方。"},
    };
    return brand == QLatin1String("ruvo") ? second : product;
}

QString pictureFile(const QString &brand, const QString &language, const char *name)
{
    return sourceDir() +
           QStringLiteral("/tools/demo-service/webcontents/pictures/tour/%1/%2/%3.png")
               .arg(brand, language, QLatin1String(name));
}

// The home tour's records of a brand in the demo's file of a language, in order.
std::vector<Json> demoTour(const QString &brand, const QString &language)
{
    QFile file(sourceDir() +
               QStringLiteral("/tools/demo-service/webcontents/tour.%1.json").arg(language));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<Json> out;
    for (const Json &record : Json::parse(file.readAll().toStdString()))
        if (record.value("field_apps", "") == brand.toStdString() &&
            record.value("field_app_page", "") == "home")
            out.push_back(record);
    return out;
}

constexpr int kRingMargin = 7;
constexpr int kRingWidth = 3;
constexpr int kBubblePadding = 12;
constexpr int kBubbleGap = 18;
constexpr int kBubbleWidth = 340;

// Draws one step: a ring of the accent around the target (round for a round one), and the text in a
// dark bubble beside it, below when there is room above the controls, else above, away from
// `avoid`.
QImage drawStep(QSize size, QRect target, const QString &text, QColor accent,
                const QList<QRect> &avoid)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring =
        QRectF(target.adjusted(-kRingMargin, -kRingMargin, kRingMargin, kRingMargin))
            .intersected(QRectF(QPointF(2, 2), QSizeF(size) - QSizeF(4, 4)));
    const qreal radius = std::min<qreal>(16, std::min(ring.width(), ring.height()) / 2);
    p.setPen(QPen(accent, kRingWidth));
    p.setBrush(Qt::NoBrush);
    // A round target gets a round ring.
    if (std::abs(ring.width() - ring.height()) < 12)
        p.drawEllipse(ring);
    else
        p.drawRoundedRect(ring, radius, radius);

    QFont font;
    font.setFamilies(appFontFamilies());
    font.setPixelSize(17);
    font.setBold(true);
    p.setFont(font);
    const QRect measured =
        p.fontMetrics().boundingRect(QRect(0, 0, kBubbleWidth - 2 * kBubblePadding, 1000),
                                     Qt::TextWordWrap | Qt::AlignCenter, text);
    const QSize bubble(measured.width() + 2 * kBubblePadding,
                       measured.height() + 2 * kBubblePadding);
    auto place = [&](int top) {
        const int left = std::clamp(int(ring.center().x()) - bubble.width() / 2, 12,
                                    size.width() - 12 - bubble.width());
        return QRect(QPoint(left, top), bubble);
    };
    auto clear = [&](const QRect &r) {
        if (r.top() < 8 || r.bottom() > size.height() - 8)
            return false;
        for (const QRect &a : avoid)
            if (r.intersects(a))
                return false;
        return true;
    };
    QRect box = place(int(ring.bottom()) + kBubbleGap);
    const bool below = clear(box);
    if (!below)
        box = place(int(ring.top()) - kBubbleGap - bubble.height());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 170));
    p.drawRoundedRect(box, 10, 10);
    // A pointer from the bubble to the ring.
    const qreal x = std::clamp<qreal>(ring.center().x(), box.left() + 16, box.right() - 16);
    QPainterPath pointer;
    if (below) {
        pointer.moveTo(x - 9, box.top());
        pointer.lineTo(x, box.top() - 10);
        pointer.lineTo(x + 9, box.top());
    } else {
        pointer.moveTo(x - 9, box.bottom() + 1);
        pointer.lineTo(x, box.bottom() + 11);
        pointer.lineTo(x + 9, box.bottom() + 1);
    }
    p.drawPath(pointer);
    p.setPen(Qt::white);
    p.drawText(box.adjusted(kBubblePadding, kBubblePadding, -kBubblePadding, -kBubblePadding),
               Qt::TextWordWrap | Qt::AlignCenter, text);
    p.end();
    return image;
}

// Where the picture has pixels near `color`, opaque enough to be drawn.
QRect pixelsNear(const QImage &picture, QColor color, int tolerance)
{
    QRect box;
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QColor c = QColor::fromRgba(argb.pixel(x, y));
            if (c.alpha() > 230 && std::abs(c.red() - color.red()) <= tolerance &&
                std::abs(c.green() - color.green()) <= tolerance &&
                std::abs(c.blue() - color.blue()) <= tolerance)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

struct TourCase {
    const char *brand;
    const char *language;
};

void PrintTo(const TourCase &c, std::ostream *os)
{
    *os << c.brand << "_" << c.language;
}

class HomeTourPictures : public ::testing::TestWithParam<TourCase> {
protected:
    void TearDown() override
    {
        m_env.reset();
        NetworkImageLoader::shared().clear();
        TranslationStore::shared().resetForTesting();
    }

    std::unique_ptr<HomeEnv> m_env;
    PictureServer m_pictures;
};

TEST_P(HomeTourPictures, RingTheirTargetsWithTheTextBeside)
{
    const QString brand = QString::fromLatin1(GetParam().brand);
    const QString language = QString::fromLatin1(GetParam().language);
    m_env = std::make_unique<HomeEnv>(brand);
    if (language != QLatin1String("en"))
        TranslationStore::shared().setLanguage(language);
    processEvents();
    processEvents();
    QWidget *window = &m_env->ui->window;
    ASSERT_NE(m_env->home(), nullptr);
    const QColor accent = QColor::fromRgba(brandTheme()->accent());

    const std::vector<Json> records = demoTour(brand, language);
    ASSERT_EQ(records.size(), 2u) << "two home records of " << brand.toStdString();
    TourOverlayOptions options;
    int stepIndex = 0;
    std::vector<const StepTarget *> targets;
    for (const Json &record : records) {
        const QString medias = QString::fromStdString(record["field_medias"].get<std::string>());
        const Json config = Json::parse(record["field_extra_config"].get<std::string>());
        for (const QString &media : medias.split(QLatin1Char('|'))) {
            const QString name = QFileInfo(media).completeBaseName();
            const StepTarget *target = nullptr;
            for (const StepTarget &t : targetsOf(brand))
                if (name == QLatin1String(t.picture))
                    target = &t;
            ASSERT_NE(target, nullptr) << media.toStdString();
            EXPECT_EQ(media, QStringLiteral("/tour/%1/%2/%3.png").arg(brand, language, name));
            targets.push_back(target);
            const QString key = brand + QLatin1Char('_') + language + QLatin1Char('_') + name +
                                QStringLiteral(".png");
            TourStep step;
            step.picture = QUrl(m_pictures.url(key));
            step.config = config;
            options.steps.push_back(step);
            ++stepIndex;
        }
    }
    ASSERT_EQ(targets.size(), 3u);

    // The real overlay over the real home page, to know where its controls lie.
    // Its steps ask for pictures of their own, never served: the overlay shown afterwards
    // must not join those downloads.
    TourOverlayOptions probing = options;
    for (TourStep &step : probing.steps)
        step.picture = QUrl(
            m_pictures.url(QStringLiteral("probe_") + QFileInfo(step.picture.path()).fileName()));
    auto *overlay = new TourOverlay(probing);
    QPointer<TourOverlay> guard(overlay);
    navigatorKey().navigator()->insertOverlay(overlay, corvalen::toolkit::OverlayKind::Tour);
    processEvents();
    for (int n = 0; n < int(targets.size()); ++n) {
        const StepTarget &t = *targets[size_t(n)];
        SCOPED_TRACE(t.picture);
        while (overlay->currentStep() < n)
            overlay->next();
        processEvents();
        auto *target = m_env->home()->window()->findChild<QWidget *>(QLatin1String(t.widget));
        ASSERT_NE(target, nullptr) << t.widget;
        ASSERT_TRUE(target->isVisible());
        const QRect targetBox(target->mapTo(window, QPoint(0, 0)), target->size());
        ASSERT_TRUE(window->rect().contains(targetBox)) << "the target is on screen";
        // A target as wide as the window is ringed just inside its edges.
        const QRect ringed = targetBox.intersected(window->rect().adjusted(4, 4, -4, -4));
        QList<QRect> controls;
        for (QWidget *c : {static_cast<QWidget *>(overlay->skipButton()),
                           static_cast<QWidget *>(overlay->nextButton()),
                           static_cast<QWidget *>(overlay->previousButton())})
            if (c->isVisible())
                controls.append(
                    QRect(c->mapTo(window, QPoint(0, 0)), c->size()).adjusted(-6, -6, 6, 6));
        // Alone, the next button stands in the middle of its row.
        if (n == 0) {
            const QRect next(overlay->nextButton()->mapTo(window, QPoint(0, 0)),
                             overlay->nextButton()->size());
            EXPECT_NEAR(next.center().x(), window->rect().center().x(), 2);
        }

        const QString file = pictureFile(brand, language, t.picture);
        if (qEnvironmentVariableIsSet("CORVALEN_WRITE_TOUR_PICTURES")) {
            QDir().mkpath(QFileInfo(file).path());
            const QString text = QString::fromUtf8(language == QLatin1String("en") ? t.en : t.zh);
            ASSERT_TRUE(drawStep(window->size(), targetBox, text, accent,
                                 controls + QList<QRect>{targetBox})
                            .save(file));
        }
        const QImage picture(file);
        ASSERT_FALSE(picture.isNull()) << file.toStdString();
        EXPECT_EQ(picture.size(), window->size())
            << "a full-window picture: drawn as it is, cover or contain";

        const QRect ring = pixelsNear(picture, accent, 40);
        ASSERT_FALSE(ring.isEmpty()) << "a ring in the accent";
        EXPECT_TRUE(ring.contains(ringed)) << "the ring is around its target";
        EXPECT_LE(ringed.top() - ring.top(), 16) << "and close to it";
        EXPECT_LE(ring.bottom() - ringed.bottom(), 16);
        EXPECT_LE(ringed.left() - ring.left(), 16);
        EXPECT_LE(ring.right() - ringed.right(), 16);
        const QRect text = pixelsNear(picture, Qt::white, 30);
        ASSERT_FALSE(text.isEmpty()) << "the step has its text";
        EXPECT_GE(text.width(), 80);
        EXPECT_FALSE(text.intersects(targetBox)) << "beside the target, not over it";
        EXPECT_LE(
            std::min(std::abs(text.top() - ring.bottom()), std::abs(ring.top() - text.bottom())),
            60)
            << "next to the target";
        for (const QRect &c : controls)
            EXPECT_FALSE(text.intersects(c)) << "clear of the tour's controls";
        EXPECT_TRUE(window->rect().adjusted(4, 4, -4, -4).contains(text));

        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        m_pictures.pictures.insert(QFileInfo(options.steps[size_t(n)].picture.path()).fileName(),
                                   in.readAll());
    }
    overlay->skip();
    if (guard)
        delete guard.data();

    // Served to a real overlay: what the user sees.
    auto *shown = new TourOverlay(options);
    QPointer<TourOverlay> shownGuard(shown);
    navigatorKey().navigator()->insertOverlay(shown, corvalen::toolkit::OverlayKind::Tour);
    const QString dir = artefactsDir(QStringLiteral("content"));
    QDir().mkpath(dir);
    for (int n = 0; n < int(targets.size()); ++n) {
        while (shown->currentStep() < n)
            shown->next();
        ASSERT_TRUE(waitUntil([&] { return shownGuard && shownGuard->hasPicture(); }));
        processEvents();
        const QImage grab = window->grab().toImage();
        // The ring is drawn where the picture has it, over the dimmed target: the first
        // opaque ring pixel down the target's middle column.
        const QImage picture = QImage(pictureFile(brand, language, targets[size_t(n)]->picture))
                                   .convertToFormat(QImage::Format_ARGB32);
        auto *target = m_env->home()->window()->findChild<QWidget *>(
            QLatin1String(targets[size_t(n)]->widget));
        const int column = target->mapTo(window, target->rect().center()).x();
        std::optional<QPoint> onRing;
        for (int y = 0; y < picture.height() && !onRing; ++y)
            if (picture.pixel(column, y) == accent.rgba())
                onRing = QPoint(column, y);
        ASSERT_TRUE(onRing);
        const QColor drawn = grab.pixelColor(*onRing);
        EXPECT_LE(std::abs(drawn.red() - accent.red()) + std::abs(drawn.green() - accent.green()) +
                      std::abs(drawn.blue() - accent.blue()),
                  30)
            << targets[size_t(n)]->picture << ": " << drawn.name().toStdString();
        grab.save(
            dir +
            QStringLiteral("/tour_home_%1_%2_%3.png").arg(brand, language, QString::number(n + 1)));
    }
}

INSTANTIATE_TEST_SUITE_P(BrandsAndLanguages, HomeTourPictures,
                         ::testing::Values(TourCase{"corvalen", "en"},
                                           TourCase{"corvalen", "zh_hans"}, TourCase{"ruvo", "en"},
                                           TourCase{"ruvo", "zh_hans"}),
                         [](const auto &info) {
                             return std::string(info.param.brand) + "_" + info.param.language;
                         });

} // namespace tourpictures_test
