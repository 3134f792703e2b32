/*
 * Supplies header pictures for dialogs, either loaded from an asset path that arrives later or
 * painted directly as a badge. FutureAssetImage starts waiting in its constructor and ends in one
 * of two states: a scaled, optionally tinted picture in m_image, or the fallback widget shown in
 * its place. themedErrorImage joins the two, with the badge as fallback for the picture.
 */
#include "app/ui/dialogheaders.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/foundation/assets.h"
#include "toolkit/ui/materialicons.h"

namespace corvalen::app {

namespace {

const QRgb kErrorRed = 0xFFF44336;
constexpr char32_t kCross = 0xE16A;

class ErrorBadge final : public QWidget {
public:
    ErrorBadge() { setFixedSize(60, 60); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF ring = QRectF(rect()).adjusted(6.5, 6.5, -6.5, -6.5);
        p.setPen(QPen(QColor::fromRgba(kErrorRed), 3));
        // The pen is 3 wide and centred on the outline, so an inset of 1.5 keeps the whole stroke
        // inside the widget.
        p.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
        Q_UNUSED(ring)
        toolkit::paintMaterialIcon(p, QRectF(8, 8, 44, 44), kCross, QColor::fromRgba(kErrorRed));
    }
};

// Every pixel becomes `color` at the pixel's own coverage. Computed, not composed: filling
// the scaled picture with SourceIn left its soft edge pixels brighter than their alpha, and
// those blended into another hue on the dialog's fill.
void tintInPlace(QImage &img, const QColor &color)
{
    const int red = color.red();
    const int green = color.green();
    const int blue = color.blue();
    const int alpha = color.alpha();
    for (int y = 0; y < img.height(); ++y) {
        // Reading a line as QRgb needs a 32-bit format, so the image must be converted before this
        // call. With the opaque red 244, a pixel of alpha 128 keeps alpha 128 and stores red as
        // 122, premultiplied.
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = qPremultiply(qRgba(red, green, blue, qAlpha(line[x]) * alpha / 255));
    }
}

} // namespace

FutureAssetImage::FutureAssetImage(QCoro::Task<std::optional<QString>> imagePath, QWidget *fallback,
                                   std::optional<QColor> color, int width, int height,
                                   QWidget *parent)
    : QWidget(parent)
    , m_fallback(fallback)
    , m_color(color)
    , m_width(width)
    , m_height(height)
{
    // The size is fixed before the picture is known, so the dialog does not shift when it arrives.
    setFixedSize(width, height);
    if (m_fallback) {
        m_fallback->setParent(this);
        // The explicit hide keeps the fallback from appearing along with its parent while the path
        // is still loading.
        m_fallback->hide();
    }
    // A QCoro task starts running at once, and dropping the returned task does not stop it.
    await(std::move(imagePath));
}

QCoro::Task<void> FutureAssetImage::await(QCoro::Task<std::optional<QString>> imagePath)
{
    // The widget may be deleted during the wait, so no member may be touched after it until this
    // pointer has been checked.
    QPointer<FutureAssetImage> self(this);
    std::optional<QString> path;
    try {
        path = co_await std::move(imagePath);
    } catch (...) {
        // A failed lookup is treated like a missing path and leads to the fallback.
        path.reset();
    }
    if (!self)
        co_return;
    m_resolved = true;
    QImage img = path && !path->isEmpty() ? loadAssetImage(*path) : QImage();
    if (img.isNull()) {
        if (m_fallback) {
            m_fallback->move((width() - m_fallback->width()) / 2,
                             (height() - m_fallback->height()) / 2);
            m_fallback->show();
        }
        co_return;
    }
    // The picture keeps its proportions: one of 120 by 60 in a box of 60 by 60 becomes 60 by 30,
    // and paintEvent draws it 15 down. The conversion gives tintInPlace the pixel layout it
    // writes.
    img = img.scaled(m_width, m_height, Qt::KeepAspectRatio, Qt::SmoothTransformation)
              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (m_color)
        tintInPlace(img, *m_color);
    m_image = img;
    update();
}

void FutureAssetImage::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.drawImage(QPoint((width() - m_image.width()) / 2, (height() - m_image.height()) / 2),
                m_image);
}

QWidget *futureAssetImage(QCoro::Task<std::optional<QString>> imagePath, QWidget *fallback,
                          std::optional<QColor> color, int width, int height)
{
    return new FutureAssetImage(std::move(imagePath), fallback, color, width, height);
}

QWidget *themedErrorImage()
{
    return futureAssetImage(resolveAsset(QStringLiteral("assets/images/themes/corvalen/error.png")),
                            errorBadge(), QColor::fromRgba(kErrorRed));
}

QWidget *errorBadge()
{
    return new ErrorBadge();
}

} // namespace corvalen::app
