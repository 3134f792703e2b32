/*
 * Checks how a list of host failures is condensed into at most two entries, each with a host and a
 * message that may carry counts. Each table row gives error codes and the expected entries; the
 * test body builds the failures from the codes, calls summarizeHostFailures() once and compares
 * the results in order.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/service/discovery/failuresummary.h"

namespace corvalen::testing {
namespace {

using Json = nlohmann::ordered_json;

struct SummaryRow {
    const char *name;
    std::vector<const char *> codes; // failure i: host "h<i>", message "m<i>"; "" has no message
    std::vector<std::pair<const char *, const char *>> expected; // host, message
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SummaryRow.
void PrintTo(const SummaryRow &row, std::ostream *os)
{
    *os << row.name;
}

class FailureSummary : public ::testing::TestWithParam<SummaryRow> {};

TEST_P(FailureSummary, TakesTheFirstOfEachSideWithTheCounts)
{
    const SummaryRow &row = GetParam();
    std::vector<Json> failures;
    for (std::size_t i = 0; i < row.codes.size(); ++i) {
        Json error = {{"raw", {{"type", "T"}, {"text", "t"}}}, {"reason", "r"}};
        if (*row.codes[i])
            error["message"] = "m" + std::to_string(i);
        // A failure without a message still gets a code that other rows count, so the missing
        // message is what must keep it out.
        error["error_code"] = *row.codes[i] ? row.codes[i] : "7400";
        failures.push_back({{"host", "h" + std::to_string(i)}, {"error", error}});
    }
    // A failure without an error (a probe that gave nothing) never counts.
    failures.push_back({{"host", "silent"}});

    const auto summary = app::summarizeHostFailures(failures);
    // Stops the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(summary.size(), row.expected.size());
    for (std::size_t i = 0; i < summary.size(); ++i) {
        EXPECT_EQ(summary[i]["host"], Json(row.expected[i].first));
        EXPECT_EQ(summary[i]["error"]["message"], Json(row.expected[i].second));
        EXPECT_TRUE(summary[i]["error"].contains("raw"));
    }
}

// In TimeLimitFirstWithTheLaterClientKinds, 9408 occurs at 1 and 3, so h1 leads with "m1 (2)",
// followed by the codes 7408 and 7400 with one each, although 7400 came first. The names become
// test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Mixes, FailureSummary,
    ::testing::Values(
        SummaryRow{"NoFailures", {}, {}},
        SummaryRow{"OnlyClientTimeoutsKeepTheMessage", {"7408", "7408"}, {{"h0", "m0"}}},
        SummaryRow{"OnlyOtherFailuresKeepTheMessage", {"9500", "6004"}, {{"h0", "m0"}}},
        SummaryRow{"TimeLimitFirstWithTheLaterClientKinds",
                   {"7400", "9408", "7408", "9408"},
                   {{"h1", "m1 (2), 7408 (1), 7400 (1)"}}},
        SummaryRow{"ClientTimeoutBeforeClientFailure",
                   {"7400", "7408", "7400"},
                   {{"h1", "m1 (1), 7400 (2)"}}},
        SummaryRow{"ClientFailureAndTlsWithOthers",
                   {"9502", "7400", "9500", "9502"},
                   {{"h1", "m1 (1)"}, {"h0", "m0 (2), 9500 (1)"}}},
        SummaryRow{
            "OtherBesideNetwork", {"9500", "7400", "7400"}, {{"h1", "m1 (2)"}, {"h0", "m0 (1)"}}},
        SummaryRow{"OnlyTls", {"9502", "9502", "9502"}, {{"h0", "m0"}}},
        SummaryRow{"FailuresWithoutMessageDoNotCount", {"", "7400", ""}, {{"h1", "m1"}}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace corvalen::testing
