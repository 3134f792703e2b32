#pragma once

#include <cstddef>

#include <QtGlobal>

namespace corvalen::testing {

// Each write of the writer process carries this much padding, so that a cut write leaves
// most of a file behind.
inline constexpr std::size_t kPaddingBytes = 2 * 1024 * 1024;

// The letter that fills write n's padding.
inline char paddingLetter(qint64 n)
{
    return static_cast<char>('a' + n % 26);
}

} // namespace corvalen::testing
