// libqrencode behind one C entry, loaded only by the screens that draw QR codes.
#include "platform/modules/engine/qrencodemodule.h"

#include <qrencode.h>

extern "C" __attribute__((visibility("default"))) int
corvalen_qr_encode(const unsigned char *data, int size, unsigned char *modules, int capacity)
{
    if (!data || size <= 0 || !modules)
        return 0;
    QRcode *code = QRcode_encodeData(size, data, 0, QR_ECLEVEL_L);
    if (!code)
        return 0;
    const int width = code->width;
    if (width * width > capacity) {
        QRcode_free(code);
        return 0;
    }
    for (int i = 0; i < width * width; ++i)
        modules[i] = code->data[i] & 1;
    QRcode_free(code);
    return width;
}
