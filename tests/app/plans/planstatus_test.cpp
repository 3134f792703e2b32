// The byte-size text: its units, its rounding and the values outside its domain.
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/plans/planstatus.h"
#include "tests/support/qtprinters.h"

using namespace corvalen::app;

namespace planstatus_test {

// One size and its expected text. A null text turns the row into a check for the exception.
struct SizeRow {
    const char *name;
    double bytes;
    const char *text; // nullptr: outside the domain
};

class DataSizes : public ::testing::TestWithParam<SizeRow> {};

TEST_P(DataSizes, UseTheLargestFittingUnitWithoutDecimals)
{
    const auto &row = GetParam();
    // Must come first, as a null text cannot be turned into the expected string.
    if (!row.text) {
        EXPECT_THROW(formatDataSize(row.bytes), std::domain_error);
        return;
    }
    EXPECT_EQ(formatDataSize(row.bytes), QString::fromLatin1(row.text));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DataSizes,
    ::testing::Values(SizeRow{"Zero", 0, "0 B"}, SizeRow{"OneByte", 1, "1 B"},
                      SizeRow{"JustUnderAKilobyte", 1023, "1023 B"},
                      SizeRow{"Kilobyte", 1024, "1 KB"}, SizeRow{"HalfRoundsUp", 1536, "2 KB"},
                      SizeRow{"JustUnderAMegabyte", 1048575, "1024 KB"},
                      SizeRow{"Megabyte", 1048576, "1 MB"}, SizeRow{"Billion", 1e9, "954 MB"},
                      SizeRow{"FiveGigabytes", 5 * std::pow(2.0, 30), "5 GB"},
                      SizeRow{"Terabyte", std::pow(2.0, 40), "1 TB"},
                      SizeRow{"Yottabytes", 3 * std::pow(2.0, 80), "3 YB"},
                      SizeRow{"HalfAByte", 0.5, nullptr}, SizeRow{"Negative", -1, nullptr},
                      SizeRow{"BeyondTheUnits", std::pow(2.0, 90), nullptr},
                      SizeRow{"NotANumber", NAN, nullptr}, SizeRow{"Infinite", INFINITY, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace planstatus_test
