/*
 * Turns bytes into a QR grid by having the module's encoder fill a flat buffer, then copying the
 * used part into the result.
 */
#include "platform/modules/qrencoding.h"

#include <vector>

#include "platform/modules/engine/qrencodemodule.h"
#include "platform/modules/optionalmodule.h"

namespace corvalen::platform {

QrModules encodeQrModules(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    const auto entry =
        reinterpret_cast<QrEncodeEntry>(resolveModuleSymbol(kQrEncodeModule, kQrEncodeEntry));
    if (!entry)
        return {};
    // Sized for the largest symbol, because the width is known only after encoding.
    std::vector<unsigned char> grid(kQrMaxModules);
    const int width = entry(reinterpret_cast<const unsigned char *>(bytes.constData()),
                            int(bytes.size()), grid.data(), int(grid.size()));
    QrModules out;
    if (width <= 0)
        return out;
    // The cells are packed by the actual width, not the buffer's maximum: width 21 reads entries 0
    // to 440.
    out.width = width;
    out.dark.reserve(width * width);
    for (int i = 0; i < width * width; ++i)
        out.dark.append(grid[i] != 0);
    return out;
}

} // namespace corvalen::platform
