/*
 * Turns raw picture bytes into a QImage, testing the byte size before Qt sees them and the pixel
 * count both before and after decoding.
 */
#include <QBuffer>
#include <QImageReader>

#include "app/content/state/imageloader.h"

namespace corvalen::app {

namespace {

// 16,777,216 pixels, whatever the shape: 8192 x 2048 is exactly at the limit and passes.
constexpr qint64 kImageDecodeMaxPixels = 4096LL * 4096LL;

} // namespace

QImage decodeNetworkImage(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > kMaxImageBytes)
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kImageDecodeMaxPixels)
        return {};
    QImage image = reader.read();
    // Tested again because size() is invalid for a format that cannot tell its size before
    // decoding.
    if (image.isNull() || qint64(image.width()) * image.height() > kImageDecodeMaxPixels)
        return {};
    return image;
}

} // namespace corvalen::app
