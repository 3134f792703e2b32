/*
 * Flattens a grab onto white, turns it grey and has ZXing look for a QR code in it, giving the
 * code's text or nothing when none can be read.
 */
#pragma once
// Reads a QR code back from a grab, as a phone camera would: on white, through ZXing.
#include <optional>

#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>

#ifndef ZX_USE_UTF8
#define ZX_USE_UTF8
#endif
#include <ZXing/ReadBarcode.h>

namespace corvalen::testing {

inline std::optional<QString> decodeQrImage(const QImage &grab)
{
    // This format has no alpha, so see-through parts of the grab end up white.
    QImage onWhite(grab.size(), QImage::Format_RGB888);
    onWhite.fill(Qt::white);
    {
        QPainter p(&onWhite);
        p.drawImage(0, 0, grab);
    }
    const QImage gray = onWhite.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    // The view only borrows the pixels, so `gray` must outlive the read. The row length is passed
    // because QImage pads rows to 4 bytes: 50 pixels take 52.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(),
                                ZXing::ImageFormat::Lum, int(gray.bytesPerLine()));
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return std::nullopt;
    return QString::fromStdString(result.text());
}

inline std::optional<QString> decodeQr(QWidget *widget)
{
    return decodeQrImage(widget->grab().toImage());
}

} // namespace corvalen::testing
