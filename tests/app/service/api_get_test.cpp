// The GET transport: the request line on the wire is exactly the signed text.
#include <QCryptographicHash>
#include <QScopeGuard>
#include <QUrlQuery>

#include "tests/app/service/api_env.h"
#include "tests/app/service/api_rawhttp.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace {

// The service's check of a GET signature: the target up to "&sign=", the substitution
// table applied, MD5.
QString expectedSign(const QByteArray &target)
{
    // The signature is the last parameter, so the cut is made at the last "&sign=". The path, the
    // "?" and every parameter before it stay in the signed text.
    const qsizetype at = target.lastIndexOf("&sign=");
    QString signedText = QString::fromLatin1(target.left(at));
    // The pairs run in table order over the whole text, each on the result of the one before. With
    // a to b followed by b to c, an "a" would end as "c", so the order of the table is part of the
    // signature.
    for (const auto &[from, to] : querySubstitutions())
        signedText.replace(from, to);
    return QString::fromLatin1(
        QCryptographicHash::hash(signedText.toUtf8(), QCryptographicHash::Md5).toHex());
}

// The signature runs to the end of the target; 6 is the length of "&sign=".
QByteArray signOf(const QByteArray &target)
{
    return target.mid(target.lastIndexOf("&sign=") + 6);
}

// Runs against a raw server, so that the tests compare the target as it was sent and not a parsed
// form of it. Each test gets its own fixture and server, which is why index 0 is the test's own
// request.
class ApiGetTest : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        // A fatal failure in SetUp makes googletest skip the test body, so no request is sent
        // without a listening port.
        ASSERT_NE(m_server.port(), 0);
        useHost(localBase(m_server.port()));
    }
    RawHttpServer m_server;
};

TEST_F(ApiGetTest, TheRequestLineIsTheSignedText)
{
    // The caller's parameters keep the order given, "region" before "count", and the number 2 is
    // written as plain text. The common parameters follow them.
    const Json result =
        request(QStringLiteral("/api/v3/node/get"),
                {.params = Json{{"region", "jp"}, {"count", 2}}, .mode = QStringLiteral("get")});
    EXPECT_EQ(result["data"]["ok"], true) << result.dump();
    ASSERT_EQ(m_server.heads.size(), 1u);
    const QByteArray target = m_server.target(0);
    // The comparison stops at "timestamp=" because the value differs on each run.
    EXPECT_TRUE(
        target.startsWith("/api/v3/node/get?region=jp&count=2&app=corvalen&version=2.3.4&lang=en"
                          "&platform=macos&device=device-0001&channel=corvalen&timestamp="))
        << target.constData();
    EXPECT_EQ(QString::fromLatin1(signOf(target)), expectedSign(target));
    EXPECT_EQ(m_server.requestLine(0), "GET " + target + " HTTP/1.1");
}

TEST_F(ApiGetTest, ALegacyCommandPathGetsAnAmpersandBeforeTheTimestamp)
{
    m_client->hostState().apiMode = QStringLiteral("1");
    const QString path = m_client->pickApiPath(QStringLiteral("/api/v3/user/get"),
                                               QStringLiteral("/light/dispatch/v2?cmd=status"));
    EXPECT_EQ(path, QStringLiteral("/light/dispatch/v2?cmd=status"));
    // No mode is given here, unlike in the other requests of this fixture, yet the timestamp and
    // the signature are still expected in the target.
    request(path, {.withCommonParams = false});
    ASSERT_EQ(m_server.heads.size(), 1u);
    const QByteArray target = m_server.target(0);
    // The path brings its own "?", so the timestamp has to join with "&". A second "?" would
    // become part of the value of "cmd".
    EXPECT_TRUE(target.startsWith("/light/dispatch/v2?cmd=status&timestamp="))
        << target.constData();
    EXPECT_EQ(QString::fromLatin1(signOf(target)), expectedSign(target));
}

TEST_F(ApiGetTest, AnEmptyParameterMapLeavesAQuestionMarkBeforeTheCommonParameters)
{
    // The map is present but empty: the "?" is written for it, and the common parameters then
    // start with their usual "&". The signature covers this exact text, so tidying "?&" to "?"
    // would change the hash.
    request(QStringLiteral("/api/v3/plan/get"),
            {.params = Json::object(), .mode = QStringLiteral("get")});
    ASSERT_EQ(m_server.heads.size(), 1u);
    const QByteArray target = m_server.target(0);
    EXPECT_TRUE(target.startsWith("/api/v3/plan/get?&app=corvalen")) << target.constData();
    EXPECT_EQ(QString::fromLatin1(signOf(target)), expectedSign(target));
}

TEST_F(ApiGetTest, ValuesWithQueryCharactersArriveIntactAndSigned)
{
    // Unescaped, "&" and "=" would split the value, "+" would read as a space, "#" would start a
    // fragment, "%" would start an escape and the space would end the target in the request line.
    // The "ü" takes two bytes in UTF-8.
    const QString tricky = QStringLiteral("a&b=c+d#e%f g/ü");
    request(QStringLiteral("/api/v3/node/get"),
            {.params = Json{{"q", tricky.toStdString()}, {"n", "1"}},
             .withCommonParams = false,
             .mode = QStringLiteral("get")});
    ASSERT_EQ(m_server.heads.size(), 1u);
    const QByteArray target = m_server.target(0);
    EXPECT_EQ(QString::fromLatin1(signOf(target)), expectedSign(target));
    const QUrlQuery query(QUrl::fromEncoded("http://x" + target).query(QUrl::FullyEncoded));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), tricky);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("n")), QStringLiteral("1"));
    // An item named "b" would mean that the "&" inside the value had acted as a separator.
    EXPECT_FALSE(query.hasQueryItem(QStringLiteral("b")));
}

// A service reads "+" in a query as a space: a plus in a value goes as "%2B".
TEST_F(ApiGetTest, APlusInAValueIsSentEscaped)
{
    request(
        QStringLiteral("/api/v3/node/get"),
        {.params = Json{{"q", "c+d"}}, .withCommonParams = false, .mode = QStringLiteral("get")});
    ASSERT_EQ(m_server.heads.size(), 1u);
    const QByteArray target = m_server.target(0);
    EXPECT_TRUE(target.startsWith("/api/v3/node/get?q=c%2Bd&timestamp=")) << target.constData();
    EXPECT_FALSE(target.contains('+')) << target.constData();
    EXPECT_EQ(QString::fromLatin1(signOf(target)), expectedSign(target));
}

// The configured launch parameters follow the common ones, inside what is signed.
TEST_F(ApiGetTest, LaunchExtrasAreInTheSignedQuery)
{
    // The list, split at "|", decides which launch parameters are sent and in what order. QHash
    // has no fixed order, so "src" before "ref" can only come from here.
    RemoteConfig::shared().setRemoteConfig(
        Json{{"config", {{"req_append_clipboard_data", "src|ref"}}}}, QStringLiteral("en"));
    setLaunchParametersSource([]() {
        return QHash<QString, QString>{{QStringLiteral("ref"), QStringLiteral("r&1")},
                                       {QStringLiteral("src"), QStringLiteral("s1")}};
    });
    // The source is set outside the fixture, so the guard clears it even when an ASSERT leaves the
    // test early.
    const auto restore = qScopeGuard([]() { setLaunchParametersSource({}); });
    request(QStringLiteral("/api/v3/node/get"),
            {.params = Json{{"region", "jp"}}, .mode = QStringLiteral("get")});
    ASSERT_EQ(m_server.heads.size(), 1u);
    const QByteArray target = m_server.target(0);
    // The "&" in "r&1" is escaped, giving "r%261": "%26" followed by the character 1.
    EXPECT_TRUE(target.startsWith(
        "/api/v3/node/get?region=jp&app=corvalen&version=2.3.4&lang=en"
        "&platform=macos&device=device-0001&channel=corvalen&src=s1&ref=r%261&timestamp="))
        << target.constData();
    EXPECT_EQ(QString::fromLatin1(signOf(target)), expectedSign(target));
}

TEST_F(ApiGetTest, NonAsciiPathCharactersAreSentAsUpperCaseEscapes)
{
    // Without common parameters and signature the target has no query at all, not even a
    // timestamp. The "ä" becomes its UTF-8 bytes C3 A4 and the space becomes "%20".
    request(QStringLiteral("/api/v3/web-logo/ä b"),
            {.withCommonParams = false, .sign = false, .mode = QStringLiteral("get")});
    ASSERT_EQ(m_server.heads.size(), 1u);
    EXPECT_EQ(m_server.target(0), QByteArray("/api/v3/web-logo/%C3%A4%20b"));
}

TEST_F(ApiGetTest, TheSubstitutionTableComesFromTheSettings)
{
    // Eleven rows of two one-character strings. No replacement character is itself replaced by
    // another row, so the rows cannot chain.
    Json table = Json::array();
    for (const char *pair : {"ab", "cd", "ef", "gh", "ij", "kl", "mn", "op", "qr", "st", "uv"})
        table.push_back(Json::array({std::string(1, pair[0]), std::string(1, pair[1])}));
    corvalen::platform::Settings::instance().setForTesting("query_substitutions", table);
    // The reload has to follow the change of the setting, since it is what brings the new table
    // into use.
    reloadSigningSettings();
    ASSERT_EQ(querySubstitutions().size(), 11u);
    EXPECT_EQ(querySubstitutions().front().first, QLatin1Char('a'));
    EXPECT_EQ(querySubstitutions().front().second, QLatin1Char('b'));
    request(QStringLiteral("/api/v3/node/get"), {.mode = QStringLiteral("get")});
    ASSERT_EQ(m_server.heads.size(), 1u);
    // expectedSign reads the same table as the client, so this shows only that the request uses
    // the current table. The checks above show that the table is the configured one.
    EXPECT_EQ(QString::fromLatin1(signOf(m_server.target(0))), expectedSign(m_server.target(0)));

    // The second string has two characters where one is required. The expected first pair, a to 4,
    // is neither this row nor the a to b set before, so the earlier table is not kept either.
    corvalen::platform::Settings::instance().setForTesting("query_substitutions",
                                                           Json::array({Json::array({"a", "bc"})}));
    reloadSigningSettings();
    EXPECT_EQ(querySubstitutions().front().first, QLatin1Char('a'));
    EXPECT_EQ(querySubstitutions().front().second, QLatin1Char('4'))
        << "a malformed table falls back whole";
}

} // namespace
