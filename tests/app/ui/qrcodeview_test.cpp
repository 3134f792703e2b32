// The QR code view: a named image that reads back as its text, the quiet margin is empty and
// transparent, and a text too long for any code shows nothing (or itself, when asked).
#include <QAccessible>
#include <QImage>

#include <gtest/gtest.h>

#include "app/ui/qrcodeview.h"
#include "tests/app/content/qrdecode.h"

using namespace corvalen::app;
using namespace corvalen::testing;

// The name becomes the suffix of the generated test, as in
// Texts/QrCodeViewReads.BackAsItsText/PayLink, so it must be unique and hold only letters, digits
// or underscores. The size serves as both width and height.
struct QrTextCase {
    const char *name;
    QString text;
    int size;
};

class QrCodeViewReads : public ::testing::TestWithParam<QrTextCase> {};

TEST_P(QrCodeViewReads, BackAsItsText)
{
    QrCodeView view(GetParam().text, GetParam().size);
    EXPECT_TRUE(view.encoded());
    EXPECT_EQ(view.size(), QSize(GetParam().size, GetParam().size));
    EXPECT_EQ(view.accessibleName(), QStringLiteral("qr code"));
    // Qt keeps ownership of this interface, so it is not deleted here; the null check has to abort
    // the test because the pointer is dereferenced next.
    QAccessibleInterface *heard = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(heard, nullptr);
    EXPECT_EQ(heard->role(), QAccessible::Graphic) << "a named image";
    EXPECT_EQ(heard->text(QAccessible::Name), QStringLiteral("qr code"));
    const QImage grab = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(decodeQrImage(grab), GetParam().text);
    // The margin holds no module, and the background is see-through.
    for (int i = 0; i < grab.width(); ++i) {
        // One index can walk both a row and a column because the view is square. kMargin - 1 is
        // the last line before the modules may start, at the top and at the left.
        ASSERT_EQ(qAlpha(grab.pixel(i, QrCodeView::kMargin - 1)), 0) << i;
        ASSERT_EQ(qAlpha(grab.pixel(QrCodeView::kMargin - 1, i)), 0) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QrCodeViewReads,
    ::testing::Values(
        QrTextCase{"PayLink", QStringLiteral("http://127.0.0.1:8080/demo/pay/ord-30001"), 200},
        QrTextCase{"UsdtAddress", QStringLiteral("TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE"), 150},
        QrTextCase{"Unicode", QStringLiteral("支付 ✓ https://corvalen.example/p?x=1&y=2"), 200}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(QrCodeViewTooLong, ShowsNothingOrTheTextWhenAsked)
{
    // Even the largest QR code holds at most 7089 digits, and fewer letters, so 8000 characters
    // fit in none.
    const QString text(8000, u'x');
    QrCodeView view(text, 200);
    EXPECT_FALSE(view.encoded());
    EXPECT_EQ(view.moduleCount(), 0);
    const QImage empty = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    bool drawn = false;
    for (int y = 0; y < empty.height() && !drawn; ++y)
        for (int x = 0; x < empty.width() && !drawn; ++x)
            drawn = qAlpha(empty.pixel(x, y)) != 0;
    EXPECT_FALSE(drawn);
    view.setFallbackTextShown(true);
    const QImage withText = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Without this reset, a true left from the first scan would skip the loops and pass the check
    // unread.
    drawn = false;
    for (int y = 0; y < withText.height() && !drawn; ++y)
        for (int x = 0; x < withText.width() && !drawn; ++x)
            drawn = qAlpha(withText.pixel(x, y)) != 0;
    EXPECT_TRUE(drawn);
}
