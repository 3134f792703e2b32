#pragma once

#include <QByteArray>
#include <QList>

namespace corvalen::platform {

// A QR symbol's module grid: `width` modules a side, row-major, true for dark.
struct QrModules {
    int width = 0;
    QList<bool> dark;
};

// Encodes `bytes` as one QR symbol at error-correction level L (libqrencode, a module loaded
// at the first call). An empty grid when the bytes are empty, do not fit one symbol, or the
// module cannot be loaded. Any thread; the first call blocks while the module loads.
QrModules encodeQrModules(const QByteArray &bytes);

} // namespace corvalen::platform
