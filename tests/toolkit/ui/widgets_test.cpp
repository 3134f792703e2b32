#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include "toolkit/ui/styledbutton.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/theme.h"

using namespace corvalen::toolkit;

namespace {

TEST(MaterialIcons, EveryTableRowHasAGlyphInTheInstalledFont)
{
    for (char32_t cp : {0xE159u, 0xE15Fu, 0xE16Au, 0xE51Bu, 0xE5B5u, 0xEF5Au, 0xF052Fu, 0xF0532u}) {
        ASSERT_NE(findMaterialIcon(cp), nullptr) << std::hex << quint32(cp);
        EXPECT_TRUE(materialIconAvailable(cp)) << findMaterialIcon(cp)->name;
    }
    EXPECT_EQ(findMaterialIcon(0x1), nullptr);
    EXPECT_FALSE(materialIconAvailable(0x1));
}

TEST(MaterialIcons, AnIconIsDrawnInItsColour)
{
    IconView icon(0xE16A, 44, QColor::fromRgba(0xFFF44336));
    const QImage img = icon.grab().toImage();
    int red = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            red += img.pixelColor(x, y).rgb() == 0xFFF44336 ? 1 : 0;
    EXPECT_GT(red, 20);
}

TEST(Theme, NearestThemeWins)
{
    QWidget root;
    auto *child = new QWidget(&root);
    AppTheme t;
    t.accent = QColor::fromRgba(0xFF0EBA6C);
    AppTheme::apply(&root, t);
    EXPECT_EQ(AppTheme::of(child).accent, t.accent);
    AppTheme inner = t;
    inner.accent = Qt::red;
    AppTheme::apply(child, inner);
    EXPECT_EQ(AppTheme::of(child).accent, QColor(Qt::red));
    EXPECT_EQ(AppTheme::of(&root).accent, t.accent);
}

TEST(StyledButton, ResolvesItsStyleByState)
{
    StyledButton b(QStringLiteral("Go"));
    ButtonStyle s;
    s.fill = [](ButtonStates st) { return st.testFlag(ButtonState::Focused) ? QColor(Qt::white) : QColor(Qt::green); };
    s.minimumSize = {0, 50};
    s.fullWidth = true;
    b.setButtonStyle(s);
    EXPECT_EQ(b.currentFill(), QColor(Qt::green));
    EXPECT_EQ(b.sizeHint().height(), 50);
    EXPECT_EQ(b.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    b.setEnabled(false);
    EXPECT_TRUE(b.states().testFlag(ButtonState::Disabled));
}

TEST(BackgroundPaint, GradientsAndColoursFillTheBox)
{
    QImage img(10, 10, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    Background::ofGradient({{0, QColor(Qt::red)}, {1, QColor(Qt::blue)}}).paint(p, QRect(0, 0, 10, 10));
    p.end();
    EXPECT_GT(img.pixelColor(5, 0).red(), 200);
    EXPECT_GT(img.pixelColor(5, 9).blue(), 200);
}

} // namespace
