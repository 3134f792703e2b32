/*
 * Checks phone region lookup and QR encoding, and that the libraries behind them enter the process
 * only when a call needs them. Loading is observed from outside, through the process's own memory
 * map, while the lookups and the encoder are checked by their results. Unknown regions, unsuitable
 * data and modules that cannot be found are expected to give plain values such as 0 or null.
 */
#include <QFile>

#include <gtest/gtest.h>

#include "platform/modules/optionalmodule.h"
#include "platform/modules/phonenumbers.h"
#include "platform/modules/qrencoding.h"
#include "tests/support/freshprocess.h"

using namespace corvalen::platform;

namespace {

// Searches the memory map that Linux keeps for this process, where each mapped library appears
// with its path. An unreadable map also gives false.
bool mapped(const char *library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

// Nothing of the optional libraries is in the process until a call needs them, and then
// only that one.
TEST(OptionalModules, LoadedOnlyAtTheirFirstUse)
{
    // A library stays mapped once another test has used it, so the "not yet loaded" checks mean
    // something only in a process where nothing else has run.
    if (!corvalen::testing::inFreshProcess())
        return;
    EXPECT_FALSE(mapped("libphonenumber.so"));
    EXPECT_FALSE(mapped("libprotobuf.so"));
    EXPECT_FALSE(mapped("libqrencode.so"));
    EXPECT_EQ(phoneCountryCodeForRegion(QStringLiteral("CN")), 86);
    EXPECT_TRUE(mapped("libphonenumber.so"));
    EXPECT_FALSE(mapped("libqrencode.so"));
    // The 8 bytes fit the smallest symbol, which is 21 modules a side.
    EXPECT_EQ(encodeQrModules("corvalen").width, 21);
    EXPECT_TRUE(mapped("libqrencode.so"));
}

struct RegionRow {
    const char *name;
    const char *region;
    int code;
};

class PhoneRegions : public ::testing::TestWithParam<RegionRow> {};

TEST_P(PhoneRegions, CallingCodeOfTheRegion)
{
    EXPECT_EQ(phoneCountryCodeForRegion(QString::fromLatin1(GetParam().region)), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Table, PhoneRegions,
                         ::testing::Values(RegionRow{"China", "CN", 86},
                                           RegionRow{"UnitedStates", "US", 1},
                                           RegionRow{"HongKong", "HK", 852},
                                           RegionRow{"Unknown", "XX", 0},
                                           RegionRow{"Empty", "", 0}),
                         [](const auto &info) { return std::string(info.param.name); });

struct CodeRow {
    const char *name;
    int code;
    const char *region;
};

class PhoneCodes : public ::testing::TestWithParam<CodeRow> {};

TEST_P(PhoneCodes, MainRegionOfTheCode)
{
    EXPECT_EQ(phoneRegionForCountryCode(GetParam().code), QString::fromLatin1(GetParam().region));
}

// Code 1 is shared by several regions and gives the main one, US. The code 800 belongs to no
// country and gives "001"; an unknown code gives "ZZ", not an empty string.
INSTANTIATE_TEST_SUITE_P(Table, PhoneCodes,
                         ::testing::Values(CodeRow{"One", 1, "US"}, CodeRow{"China", 86, "CN"},
                                           CodeRow{"UnitedKingdom", 44, "GB"},
                                           CodeRow{"NonGeographic", 800, "001"},
                                           CodeRow{"Unknown", 999, "ZZ"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A dark 7 x 7 finder ring with a dark 3 x 3 centre in three corners.
bool finderAt(const QrModules &qr, int left, int top)
{
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) {
            const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
            const bool centre = x >= 2 && x <= 4 && y >= 2 && y <= 4;
            // Modules are stored row by row. In a symbol 61 wide, with left 54 and top 0, the
            // point x 6, y 1 is at 1 * 61 + 54 + 6 = 121, the last module of the second row.
            if (qr.dark[(top + y) * qr.width + left + x] != (ring || centre))
                return false;
        }
    return true;
}

TEST(QrEncoding, SymbolWithItsFinderPatterns)
{
    // 300 bytes at level L need version 11 (up to 321 bytes): 61 modules a side.
    const QrModules qr = encodeQrModules(QByteArray(300, 'a'));
    // These two must stop the test on failure, because finderAt indexes the modules without
    // checking bounds.
    ASSERT_EQ(qr.width, 61);
    ASSERT_EQ(qr.dark.size(), 61 * 61);
    EXPECT_TRUE(finderAt(qr, 0, 0));
    EXPECT_TRUE(finderAt(qr, 61 - 7, 0));
    EXPECT_TRUE(finderAt(qr, 0, 61 - 7));
    // The fourth corner has no finder, which also shows that finderAt can say no.
    EXPECT_FALSE(finderAt(qr, 61 - 7, 61 - 7));
}

TEST(QrEncoding, NothingForEmptyOrTooLongData)
{
    EXPECT_EQ(encodeQrModules(QByteArray()).width, 0);
    // Level L holds at most 2953 bytes in one symbol.
    EXPECT_EQ(encodeQrModules(QByteArray(2954, 'x')).width, 0);
    EXPECT_GT(encodeQrModules(QByteArray(2953, 'x')).width, 0);
}

TEST(OptionalModules, MissingModuleOrEntryIsNull)
{
    EXPECT_EQ(resolveModuleSymbol("libcorvalen_no_such_module.so", "entry"), nullptr);
    // Asked again: still null, without a second load attempt's side effects.
    EXPECT_EQ(resolveModuleSymbol("libcorvalen_no_such_module.so", "entry"), nullptr);
    // Here the entry name is what cannot be found, and the answer is the same null.
    EXPECT_EQ(resolveModuleSymbol("libcorvalen_qrencode.so", "no_such_entry"), nullptr);
}

} // namespace
