/*
 * Checks the hub report from its JSON body to the handling of its reply. buildHubReport turns
 * probe failures into parallel lists, and reportHubStatus adds the device facts, posts the result
 * to the current host and returns the reply's inner data object. The body tests need no server,
 * while the others point the client at a local one and inspect the request it recorded. The
 * configured API version and the failed ad units are shared by the whole process, so tests that
 * depend on them must set or clear them.
 */
#include "app/content/state/contenthooks.h"
#include "app/foundation/remoteconfig.h"
#include "app/service/apiexception.h"
#include "app/service/discovery/hubreport.h"
#include "tests/app/service/discovery/discovery_fixture.h"
#include "tests/app/service/discovery/discovery_servers.h"

namespace corvalen::testing {
namespace {

using Json = nlohmann::ordered_json;

// Index i in the lists belongs to the same failure, so a missing detail becomes null instead of
// being dropped. The text comes from "reason", the type from "raw.type" and the code from
// "error_code". The third failure has just "message" and "code", which are not read, so it yields
// nulls like the second, which has no error at all. Comparing the dumped text also fixes the key
// order.
TEST(HubReportBody, OneEntryPerFailureInEachList)
{
    const std::vector<Json> failures{
        {{"host", "https://a"},
         {"error",
          {{"raw", {{"type", "ClientException"}, {"text", "Connection refused"}}},
           {"reason", "Connection refused"},
           {"message", "m"},
           {"error_code", "7400"}}}},
        {{"host", "https://b"}},
        {{"host", "tcp://c:637"}, {"error", {{"message", "server said no"}, {"code", 403}}}},
    };
    const Json report = app::buildHubReport(failures, QStringLiteral("tok"));
    EXPECT_EQ(
        report.dump(),
        R"({"hub_invalid":["https://a","https://b","tcp://c:637"],)"
        R"("msg":["Connection refused",null,null],"error_type":["ClientException",null,null],)"
        R"("error_code":["7400",null,null],"token":"tok"})");
}

TEST(HubReportBody, NoFailuresGiveEmptyListsAndNoToken)
{
    // An empty token leaves the key out altogether instead of sending an empty string.
    EXPECT_EQ(app::buildHubReport({}, {}).dump(),
              R"({"hub_invalid":[],"msg":[],"error_type":[],"error_code":[]})");
}

struct ModeRow {
    const char *name;
    // The configured API version, which decides the path the report is posted to.
    const char *apiVersion;
    const char *path;
};
void PrintTo(const ModeRow &row, std::ostream *os)
{
    *os << row.name;
}

class HubReportRequest : public DiscoveryTest, public ::testing::WithParamInterface<ModeRow> {
protected:
    // Both values outlive the fixture, so they are put back here; otherwise a later test would
    // inherit the legacy path or a failed unit.
    void TearDown() override
    {
        app::RemoteConfig::shared().setConfiguredApiVersion(QStringLiteral("3"));
        app::failedAdUnits().clear();
        DiscoveryTest::TearDown();
    }
};

TEST_P(HubReportRequest, PostsTheReportWithTheDeviceFactsToTheCurrentHost)
{
    app::RemoteConfig::shared().setConfiguredApiVersion(QString::fromLatin1(GetParam().apiVersion));
    // What the content's ad loading keeps for a unit that failed.
    app::failedAdUnits().insert(QStringLiteral("unit-1"),
                                QVariantMap{{QStringLiteral("timestamp"), qint64(1700000000000)}});
    // The handler answers alike on whatever path it is called, so a wrong path shows up in the
    // recorded request below and not as a failed call.
    TestHttpServer server([](const HttpRequestRecord &) {
        return HttpReplyPlan{.body =
                                 R"({"status":"ok","data":{"status":"ok","hub":["https://x"]}})"};
    });
    m_api->setCurrentHost(server.baseUrl());
    state().hubHosts = {server.baseUrl()};

    const auto data =
        runTask(app::reportHubStatus(*m_api, app::buildHubReport({{{"host", "https://a"}}}, {})));
    ASSERT_TRUE(data);
    // The caller gets the content of "data", not the envelope around it.
    EXPECT_EQ((*data)["hub"], Json::array({"https://x"}));

    ASSERT_EQ(server.requests().size(), 1);
    const HttpRequestRecord &request = server.requests().first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path, QString::fromLatin1(GetParam().path));
    const Json body = Json::parse(request.body.toStdString());
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it)
        keys.push_back(it.key());
    // The report's own four lists lead, followed by the device facts and the failed units. The
    // keys after these are checked for presence alone, so their order is left open.
    const std::vector<std::string> leading{"hub_invalid",     "msg",          "error_type",
                                           "error_code",      "device_model", "device_os_version",
                                           "failed_admob_ids"};
    // Guards the iterator arithmetic below, which would run past the end of a shorter list.
    ASSERT_GE(keys.size(), leading.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + std::ptrdiff_t(leading.size())),
              leading);
    EXPECT_TRUE(body.contains("app"));
    EXPECT_TRUE(body.contains("timestamp"));
    EXPECT_TRUE(body.contains("sign"));
    // The units are keyed by their id, and a timestamp too large for 32 bits must arrive
    // unchanged.
    EXPECT_EQ(body["failed_admob_ids"]["unit-1"]["timestamp"], Json(1700000000000));
}

INSTANTIATE_TEST_SUITE_P(Modes, HubReportRequest,
                         ::testing::Values(ModeRow{"Current", "3", "/api/v3/hub/report"},
                                           ModeRow{"Legacy", "1", "/api/v2/domain/report"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DiscoveryTest, WithoutFailedAdUnitsTheReportLeavesThemOut)
{
    // Cleared first because an entry left by an earlier test would put the key back in the body.
    app::failedAdUnits().clear();
    TestHttpServer server([](const HttpRequestRecord &) {
        // No outer "status" here: the one inside "data" is enough for the report to count as
        // accepted.
        return HttpReplyPlan{.body = R"({"data":{"status":"ok"}})"};
    });
    m_api->setCurrentHost(server.baseUrl());
    state().hubHosts = {server.baseUrl()};
    ASSERT_TRUE(runTask(app::reportHubStatus(*m_api, app::buildHubReport({}, {}))));
    ASSERT_EQ(server.requests().size(), 1);
    const Json body = Json::parse(server.requests().first().body.toStdString());
    EXPECT_FALSE(body.contains("failed_admob_ids")) << body.dump();
    EXPECT_TRUE(body.contains("device_model"));
}

class HubReportFailure : public DiscoveryTest {};

// Two kinds of failure stay distinguishable to callers: a reply that arrives but refuses the
// report raises a std::runtime_error carrying the server's reason, while an HTTP error status
// raises ApiException.
TEST_F(HubReportFailure, AStatusOtherThanOkRaisesTheReasonAndAnErrorRaisesApiException)
{
    TestHttpServer refusing([](const HttpRequestRecord &) {
        return HttpReplyPlan{.body = R"({"data":{"status":"fail","reason":"bad report"}})"};
    });
    m_api->setCurrentHost(refusing.baseUrl());
    state().hubHosts = {refusing.baseUrl()};
    try {
        runTask(app::reportHubStatus(*m_api, app::buildHubReport({}, {})));
        // Reached when nothing was thrown; without it a silently accepted refusal would pass.
        ADD_FAILURE() << "no error raised";
    } catch (const app::ApiException &) {
        ADD_FAILURE() << "ApiException for a status reply";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "bad report");
    }

    TestHttpServer broken([](const HttpRequestRecord &) {
        return HttpReplyPlan{.status = 500, .body = R"({"message":"down"})"};
    });
    m_api->setCurrentHost(broken.baseUrl());
    state().hubHosts = {broken.baseUrl()};
    EXPECT_THROW(runTask(app::reportHubStatus(*m_api, app::buildHubReport({}, {}))),
                 app::ApiException);
}

} // namespace
} // namespace corvalen::testing
