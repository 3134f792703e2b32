#pragma once

// The C entry of the QR module (libcorvalen_qrencode.so).
namespace corvalen::platform {

inline constexpr char kQrEncodeModule[] = "libcorvalen_qrencode.so";
inline constexpr char kQrEncodeEntry[] = "corvalen_qr_encode";
// The widest symbol (version 40) has 177 modules a side.
inline constexpr int kQrMaxModules = 177 * 177;

// Encodes `size` bytes at error-correction level L into `modules` (row-major, 1 for a dark
// module; `capacity` bytes); returns the symbol's width in modules, 0 when the data does not
// fit a symbol or the buffer.
using QrEncodeEntry = int (*)(const unsigned char *data, int size, unsigned char *modules,
                              int capacity);

} // namespace corvalen::platform
