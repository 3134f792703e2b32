#include "app/ui/qrcodeview.h"

#include <algorithm>

#include <QFont>
#include <QPaintEvent>
#include <QPainter>

#include "platform/modules/qrencoding.h"
#include "toolkit/ui/accessibility.h"

namespace corvalen::app {

namespace {

// One pixel per module, black on transparent; a null image when the text cannot be encoded.
QImage qrModuleImage(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return {};
    const platform::QrModules code = platform::encodeQrModules(bytes);
    if (code.width <= 0)
        return {};
    const int width = code.width;
    QImage image(width, width, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
            if (code.dark[y * width + x])
                image.setPixel(x, y, qRgb(0, 0, 0));
    return image;
}

} // namespace

QrCodeView::QrCodeView(QString text, int size, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_size(size)
{
    // A picture to assistive tools, named (the role first: naming asks for the interface).
    toolkit::setAccessibleRole(this, QAccessible::Graphic);
    setAccessibleName(QStringLiteral("qr code"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_bits = qrModuleImage(m_text);
    m_modules = m_bits.isNull() ? 0 : m_bits.width();
    setFixedSize(sizeHint());
}

void QrCodeView::setFallbackTextShown(bool shown)
{
    if (m_fallbackText == shown)
        return;
    m_fallbackText = shown;
    update();
}

QSize QrCodeView::sizeHint() const
{
    return {m_size, m_size};
}

void QrCodeView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!encoded()) {
        if (!m_fallbackText)
            return;
        QFont font = p.font();
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(rect(), int(Qt::AlignCenter | Qt::TextWrapAnywhere), m_text);
        return;
    }
    const QRect area = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    if (area.width() <= 0 || area.height() <= 0)
        return;
    // Whole pixels per module keep the modules square and gapless; the rest is centred.
    const int side = std::min(area.width(), area.height());
    const int scale = std::max(1, side / m_modules);
    const int drawn = scale * m_modules;
    const QRect target(area.x() + (area.width() - drawn) / 2,
                       area.y() + (area.height() - drawn) / 2, drawn, drawn);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(target, m_bits);
}

} // namespace corvalen::app
