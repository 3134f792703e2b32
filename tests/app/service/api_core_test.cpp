// Small rules of the request core: paths, modes, query texts, signing forms, fetch throttle.
#include "tests/app/foundation/records_testing.h"
#include "tests/app/service/api_env.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace {

// An empty v3 or legacy text means that the request has no path of that kind.
struct PathCase {
    const char *name;
    QString v3;
    QString legacy;
    QString mode;
    QString expected;
};

class PickApiPath : public ApiEnv, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PickApiPath, ChoosesByMode)
{
    EXPECT_EQ(m_client->pickApiPath(GetParam().v3, GetParam().legacy, GetParam().mode),
              GetParam().expected);
}

const QString kV3 = QStringLiteral("/api/v3/user/get");
const QString kLegacy = QStringLiteral("/light/dispatch/v2?cmd=status");

// The legacy path wins in mode "1" when there is one, and in other modes when it is the sole path.
// An empty mode falls back to the client's current mode, which in this fixture leads to the v3
// path.
INSTANTIATE_TEST_SUITE_P(
    Paths, PickApiPath,
    ::testing::Values(PathCase{"LegacyModeTakesLegacy", kV3, kLegacy, QStringLiteral("1"), kLegacy},
                      PathCase{"LegacyModeWithOnlyV3", kV3, QString(), QStringLiteral("1"), kV3},
                      PathCase{"PostModeTakesV3", kV3, kLegacy, QStringLiteral("3"), kV3},
                      PathCase{"CustomModeTakesV3", kV3, kLegacy, QStringLiteral("crv"), kV3},
                      PathCase{"OnlyLegacyInEveryMode", QString(), kLegacy, QStringLiteral("3"),
                               kLegacy},
                      PathCase{"EmptyModeIsTheCurrentOne", kV3, kLegacy, QString(), kV3}),
    [](const auto &info) { return std::string(info.param.name); });

// A tcp host gives "crv" whatever the version, and an https host follows the configured version,
// which is "3" until the test sets "1". An empty host stands for the current one.
TEST_F(ApiEnv, TheApiModeFollowsTheHostAndTheConfiguredVersion)
{
    EXPECT_EQ(m_client->apiModeFor(QString()), QStringLiteral("3"));
    EXPECT_EQ(m_client->apiModeFor(QStringLiteral("tcp://h.test:637")), QStringLiteral("crv"));
    EXPECT_EQ(m_client->apiModeFor(QStringLiteral("https://h.test")), QStringLiteral("3"));
    RemoteConfig::shared().setConfiguredApiVersion(QStringLiteral("1"));
    EXPECT_EQ(m_client->apiModeFor(QStringLiteral("https://h.test")), QStringLiteral("1"));
    // Choosing a host changes the mode that apiMode() reports and logs one chosen_domain event
    // carrying that host.
    m_client->setCurrentHost(QStringLiteral("https://h.test"));
    EXPECT_EQ(m_client->apiMode(), QStringLiteral("1"));
    const auto chosen = eventsNamed(QStringLiteral("chosen_domain"));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen.front().parameters.value(QStringLiteral("host")).toString(),
              QStringLiteral("https://h.test"));
}

TEST(QueryText, SeparatorsAndPairs)
{
    EXPECT_EQ(querySeparator(QStringLiteral("/a")), QStringLiteral("?"));
    EXPECT_EQ(querySeparator(QStringLiteral("/a?b=1")), QStringLiteral("&"));
    // Pairs keep the order in which they were inserted, so b stays before a, and the number 1 is
    // written without quotes.
    EXPECT_EQ(joinQueryPairs(Json{{"b", "2"}, {"a", 1}}), QStringLiteral("b=2&a=1"));
    // The & and = inside a value are escaped; left bare, they would read as the start of another
    // pair.
    EXPECT_EQ(joinQueryPairs(Json{{"q", "x&y=z"}}), QStringLiteral("q=x%26y%3Dz"));
    EXPECT_EQ(buildQueryString(Json{{"a", "1"}}, QStringLiteral("?")), QStringLiteral("?a=1"));
    // With no pairs the prefix is dropped too, so a path does not end in a lone "?".
    EXPECT_EQ(buildQueryString(Json::object(), QStringLiteral("?")), QString());
}

TEST(QueryText, FullUriEncoding)
{
    // Characters with a meaning in a URI stay as they are, while blanks, brackets, a bare % and
    // non-ASCII text are escaped. The ü becomes its two UTF-8 bytes, C3 and BC.
    EXPECT_EQ(encodeFullUri(QStringLiteral("/a b/%/ü?x=[1]&y=!$'()*+,;:@~#")),
              QStringLiteral("/a%20b/%25/%C3%BC?x=%5B1%5D&y=!$'()*+,;:@~#"));
    // With the flag set, a valid escape such as %41 is kept. The % before zz starts no valid
    // escape, so it becomes %25.
    EXPECT_EQ(encodeFullUri(QStringLiteral("%41%zz"), true), QStringLiteral("%41%25zz"));
    // One character held as two UTF-16 units must come out as its four UTF-8 bytes, not as two
    // separately encoded halves.
    EXPECT_EQ(encodeFullUri(QStringLiteral("😀")), QStringLiteral("%F0%9F%98%80"));
}

TEST(Signing, Md5HexAndTheEmptyText)
{
    EXPECT_EQ(md5Hex(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // An empty text gives an empty result here, not the digest that MD5 defines for zero bytes.
    EXPECT_EQ(md5Hex(QString()), QString());
    // Text is hashed as UTF-8: the character and its three bytes give the same digest.
    EXPECT_EQ(md5Hex(QStringLiteral("中")), md5Hex(QByteArray("\xe4\xb8\xad")));
}

TEST(Signing, KeysSortByUtf16CodeUnits)
{
    // Uppercase B (0x42) comes before lowercase a (0x61), so the order is not the alphabetical one
    // that ignores case.
    EXPECT_TRUE(compareEntryKeys("B", "a"));
    EXPECT_TRUE(compareEntryKeys("a", "ab"));
    // U+1F600 sorts after U+FF21 by code point but before it in UTF-16 (a surrogate pair).
    EXPECT_TRUE(compareEntryKeys("\xf0\x9f\x98\x80", "\xef\xbc\xa1"));
    // The emoji starts with the unit D83D, which is below FF21. Its first UTF-8 byte, F0, is above
    // EF, so a plain byte comparison would give the opposite answer.
    EXPECT_FALSE(compareEntryKeys("\xef\xbc\xa1", "\xf0\x9f\x98\x80"));
}

// The objects one and two differ in top-level order alone, and sorting removes that difference.
// The object three swaps x and y inside a, and nested members are signed in the order they were
// given.
TEST(Signing, MemberOrderDoesNotMatterButNestedOrderDoes)
{
    Json one{{"b", 1}, {"a", Json{{"x", 1}, {"y", 2}}}};
    Json two{{"a", Json{{"x", 1}, {"y", 2}}}, {"b", 1}};
    Json three{{"a", Json{{"y", 2}, {"x", 1}}}, {"b", 1}};
    const QString salt = QStringLiteral("s");
    EXPECT_EQ(signRequest(one, 1000, salt), signRequest(two, 1000, salt));
    EXPECT_NE(signRequest(one, 1000, salt), signRequest(three, 1000, salt));
    // The timestamp shows up because signRequest above wrote it into the object, so this check
    // depends on running after it. The keys then sort as a, b, timestamp.
    EXPECT_EQ(signedBodyText(one), R"({"a":{"x":1,"y":2},"b":1,"timestamp":1000})");
    // The signature is the MD5 of exactly that text with the salt appended directly, without a
    // separator.
    EXPECT_EQ(signRequest(one, 1000, salt),
              md5Hex(QStringLiteral(R"({"a":{"x":1,"y":2},"b":1,"timestamp":1000}s)")));
}

TEST(Signing, ValuesAreWrittenAsTheServiceReadsThem)
{
    Json body{{"t", "q\"\\\n\x01/é"}, {"r", 1.5}, {"w", 2.0}, {"n", nullptr}, {"f", false}};
    EXPECT_EQ(signedBodyText(body),
              "{\"f\":false,\"n\":null,\"r\":1.5,\"t\":\"q\\\"\\\\\\n\\u0001/é\",\"w\":2.0}");
}

// A table of this test's own, with a chain ("t" to "T", then "T" to "7") that only table
// order resolves; the digests were worked out by hand (md5sum of the substituted texts).
class QuerySigning : public ::testing::Test {
protected:
    void SetUp() override
    {
        Json table = Json::array();
        // Each two-character text is one substitution, from the first character to the second. The
        // pair tT has to come before T7 for the chain to work.
        for (const char *pair : {"/_", "?!", "=~", "&^", "tT", "T7", "mM", "xy", "pq", "lL", "cC"})
            table.push_back(Json::array({std::string(1, pair[0]), std::string(1, pair[1])}));
        corvalen::platform::Settings::instance().setForTesting("query_substitutions", table);
        // Changing the setting is not enough: the signing code works from a loaded table, so it is
        // reloaded here and again after the setting is cleared in TearDown.
        reloadSigningSettings();
    }
    void TearDown() override
    {
        corvalen::platform::Settings::instance().clearForTesting();
        reloadSigningSettings();
    }
};

TEST_F(QuerySigning, SeparatorSuffixAndTheSubstitutedDigest)
{
    // Confirms that all 11 pairs of the test table were loaded. With another table the digests
    // below would fail without showing why.
    ASSERT_EQ(querySubstitutions().size(), 11u);
    // "/p?timestamp=42" signed as "_q!7iMes7aMq~42".
    EXPECT_EQ(substitutedQueryText(QStringLiteral("/p"), 42), QStringLiteral("_q!7iMes7aMq~42"));
    // The result is just the suffix to append. It begins with "?" because the path has no query
    // yet, and it carries the plain timestamp although the digest was taken from the substituted
    // text.
    EXPECT_EQ(signRequest(QStringLiteral("/p"), 42),
              QStringLiteral("?timestamp=42&sign=3ed623c4dcd1ef25bf9bf8a708c356ef"));
    // "/l?cmd=x&timestamp=42" signed as "_L!CMd~y^7iMes7aMq~42".
    EXPECT_EQ(substitutedQueryText(QStringLiteral("/l?cmd=x"), 42),
              QStringLiteral("_L!CMd~y^7iMes7aMq~42"));
    // This path already has a query, so the suffix starts with "&", and that same separator is
    // part of the signed text, where it becomes "^".
    EXPECT_EQ(signRequest(QStringLiteral("/l?cmd=x"), 42),
              QStringLiteral("&timestamp=42&sign=c17e033df7606954bf385fc2ccbafb89"));
}

// An array has no named members to sort and sign, so the result is an empty text instead of an
// error.
TEST(Signing, ANonObjectGivesAnEmptySign)
{
    Json list = Json::array({1});
    EXPECT_EQ(signRequest(list, 1, QStringLiteral("s")), QString());
}

// The fetch throttle.
class FetchThrottle : public ApiEnv {
protected:
    // The same name is used as the member of the last_modified objects below; that is how a server
    // stamp finds its fetch time.
    const QString key = QStringLiteral("config");
};

TEST_F(FetchThrottle, NothingIsRecordedBeforeAHostAnswered)
{
    // The host is not marked ready, so this mark is dropped and the key stays due.
    m_client->markFetched(key);
    EXPECT_FALSE(m_client->fetchTime(key).has_value());
    EXPECT_TRUE(m_client->isFetchDue(key));
}

TEST_F(FetchThrottle, AFetchIsDueByStampOrAge)
{
    // Fetch times are recorded from here on, because the host counts as ready.
    m_client->hostState().hostReady = true;
    m_client->markFetched(key);
    EXPECT_FALSE(m_client->isFetchDue(key)) << "not due without a server stamp";
    FetchDueOptions byAge;
    byAge.notDueWithoutStamp = false;
    EXPECT_TRUE(m_client->isFetchDue(key, byAge)) << "due without a maximum age";
    byAge.maxAge = std::chrono::minutes(1);
    EXPECT_FALSE(m_client->isFetchDue(key, byAge));
    // No age is below -1 ms, so the fetch made a moment ago already counts as too old and the test
    // need not wait.
    byAge.maxAge = std::chrono::milliseconds(-1);
    EXPECT_TRUE(m_client->isFetchDue(key, byAge));

    // A stamp one minute ahead is later than the fetch just recorded, which makes the key due
    // under the default options.
    m_client->storeLastModified(Json{{"config", QDateTime::currentMSecsSinceEpoch() + 60'000}});
    EXPECT_TRUE(m_client->isFetchDue(key)) << "the server's data is newer";
    // If this old stamp replaced the newer one, the last fetch would be later than the stamp and
    // the key would no longer be due.
    m_client->storeLastModified(Json{{"config", "2000-01-01 00:00:00"}});
    EXPECT_TRUE(m_client->isFetchDue(key)) << "an older stamp does not replace a newer one";

    // A fetch in progress wins over the newer stamp, which prevents a second fetch of the same
    // data alongside it.
    m_client->setFetchInProgress(key, true);
    EXPECT_FALSE(m_client->isFetchDue(key));
    m_client->setFetchInProgress(key, false);

    EXPECT_TRUE(m_client->isFetchDue(key, {.language = QStringLiteral("zh_hans")}))
        << "per language";
}

// Due "exactly when the last fetch is earlier than" the server's stamp: an equal stamp
// is not due.
TEST_F(FetchThrottle, AStampEqualToTheLastFetchIsNotDue)
{
    m_client->hostState().hostReady = true;
    m_client->markFetched(key);
    const auto fetched = m_client->fetchTime(key);
    ASSERT_TRUE(fetched.has_value());
    // The time is taken from the client and not from the clock, so the three stamps sit exactly
    // one millisecond before, at and after the recorded fetch.
    const qint64 at = fetched->toMSecsSinceEpoch();
    // The stamps have to be stored in rising order, since an older one does not replace a newer
    // one.
    m_client->storeLastModified(Json{{"config", at - 1}});
    EXPECT_FALSE(m_client->isFetchDue(key));
    m_client->storeLastModified(Json{{"config", at}});
    EXPECT_FALSE(m_client->isFetchDue(key)) << "equal";
    m_client->storeLastModified(Json{{"config", at + 1}});
    EXPECT_TRUE(m_client->isFetchDue(key)) << "a millisecond newer";
}

struct RemarkRow {
    const char *name;
    qint64 stampAfterFetch; // ms from the last fetch to the reply's "config" stamp
};

// Repeats one check for a stamp a minute before the fetch and for one equal to it; both mean that
// the server has nothing newer.
class FetchRemark : public FetchThrottle, public ::testing::WithParamInterface<RemarkRow> {};

// A reply whose "config" stamp is not newer than the last fetch proves the held
// configuration current: its fetch time becomes now.
TEST_P(FetchRemark, AReplyWithAnOlderOrEqualStampMarksTheConfigurationFetched)
{
    m_client->hostState().hostReady = true;
    m_client->markFetched(key);
    const QDateTime fetched = *m_client->fetchTime(key);
    // Waits for the clock to pass the recorded time. Within the same millisecond a renewed fetch
    // time could equal the old one, and the strict comparison below would fail.
    ASSERT_TRUE(waitUntil([&]() { return QDateTime::currentDateTime() > fetched; }));
    const Json body{
        {"data", Json::object()},
        {"last_modified", {{"config", fetched.toMSecsSinceEpoch() + GetParam().stampAfterFetch}}}};
    // The test does not mark the key a second time: handling the reply has to renew the fetch time
    // from the stamp it carries.
    m_client->checkApiEnvelope(nullptr, body, QString(), true);
    ASSERT_TRUE(m_client->fetchTime(key).has_value());
    EXPECT_GT(*m_client->fetchTime(key), fetched);
    EXPECT_FALSE(m_client->isFetchDue(key));
}

INSTANTIATE_TEST_SUITE_P(Stamps, FetchRemark,
                         ::testing::Values(RemarkRow{"Older", -60'000}, RemarkRow{"Equal", 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FetchThrottle, StampsAreMillisecondsOrUtcTexts)
{
    // The number and the text name the same instant, 1700000000000 ms, so both forms must give
    // equal stamps.
    m_client->storeLastModified(
        Json{{"a", 1700000000000}, {"b", "2023-11-14 22:13:20"}, {"c", "garbage"}});
    ASSERT_TRUE(m_client->serverStamp(QStringLiteral("a")).has_value());
    EXPECT_EQ(m_client->serverStamp(QStringLiteral("a"))->toMSecsSinceEpoch(), 1700000000000);
    ASSERT_TRUE(m_client->serverStamp(QStringLiteral("b")).has_value());
    EXPECT_EQ(m_client->serverStamp(QStringLiteral("b"))->toMSecsSinceEpoch(), 1700000000000);
    EXPECT_FALSE(m_client->serverStamp(QStringLiteral("c")).has_value());
    // A stamp that cannot be read differs from one that is merely older: it removes the stored
    // value, while an older one leaves it in place.
    m_client->storeLastModified(Json{{"a", "unreadable"}});
    EXPECT_FALSE(m_client->serverStamp(QStringLiteral("a")).has_value())
        << "an unreadable text clears the stamp";
    // With the flag set the new object replaces the whole table, so b disappears although the
    // object does not mention it.
    m_client->storeLastModified(Json{{"z", 5}}, true);
    EXPECT_FALSE(m_client->serverStamp(QStringLiteral("b")).has_value());
    // An array is no table of stamps and is ignored, so z survives.
    m_client->storeLastModified(Json::array());
    EXPECT_TRUE(m_client->serverStamp(QStringLiteral("z")).has_value());
}

// Stamp texts are read as every server time is: a text without a zone is UTC, whatever
// the machine's zone (here nine hours east of UTC).
struct StampTextRow {
    const char *name;
    const char *text;
    // No value means that the text must leave the key without a stamp.
    std::optional<qint64> msecs;
};

class StampTexts : public FetchThrottle, public ::testing::WithParamInterface<StampTextRow> {};

TEST_P(StampTexts, AreServerTimes)
{
    // The POSIX sign counts westward, so -9 puts local time ahead of UTC. Read as local time,
    // 22:13:20 would come out nine hours, or 32400000 ms, too early.
    const ScopedTimeZone tokyo("JST-9");
    m_client->storeLastModified(Json{{"config", GetParam().text}});
    const std::optional<QDateTime> stamp = m_client->serverStamp(key);
    // Checks that a stamp is present exactly when the row expects one, which makes reading the
    // row's value below valid.
    ASSERT_EQ(stamp.has_value(), GetParam().msecs.has_value());
    if (stamp) {
        EXPECT_EQ(stamp->toMSecsSinceEpoch(), *GetParam().msecs);
    }
}

// The texts vary around one instant. A date alone means midnight, 22:13:20 or 80000 s earlier;
// leaving out the seconds loses 20 s; and 07:13:20 at +09:00 is 22:13:20 UTC on the day before.
INSTANTIATE_TEST_SUITE_P(
    Texts, StampTexts,
    ::testing::Values(StampTextRow{"DateAndTime", "2023-11-14 22:13:20", 1700000000000},
                      StampTextRow{"DateOnly", "2023-11-14", 1699920000000},
                      StampTextRow{"Compact", "20231114T221320", 1700000000000},
                      StampTextRow{"HoursAndMinutes", "2023-11-14 22:13", 1699999980000},
                      StampTextRow{"Utc", "2023-11-14T22:13:20Z", 1700000000000},
                      StampTextRow{"Offset", "2023-11-15T07:13:20+09:00", 1700000000000},
                      StampTextRow{"NotADate", "14/11/2023", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FetchThrottle, ClearRemovesTheKeyInEveryLanguage)
{
    m_client->hostState().hostReady = true;
    m_client->markFetched(key, {.language = QStringLiteral("en")});
    m_client->markFetched(key, {.language = QStringLiteral("zh_hans"), .keySuffix = QString()});
    // Clearing without naming a language removes the times of both languages recorded above.
    m_client->markFetched(key, {.clear = true});
    EXPECT_FALSE(m_client->fetchTime(key, QStringLiteral("en")).has_value());
    EXPECT_FALSE(m_client->fetchTime(key, QStringLiteral("zh_hans")).has_value());
    m_client->markFetched(key);
    // Drops recorded times without being given a key, unlike the clear option above.
    m_client->clearFetchThrottles();
    EXPECT_FALSE(m_client->fetchTime(key).has_value());
}

TEST_F(ApiEnv, ExceptionTexts)
{
    // The reason stands before the arrow when there is one; without it the text is the message
    // alone.
    EXPECT_EQ(ApiException(Json{{"reason", "bad"}, {"message", "Oops"}}).toString(),
              QStringLiteral("ApiException: bad -> Oops"));
    EXPECT_EQ(ApiException(Json{{"message", "Oops"}}).toString(),
              QStringLiteral("ApiException: Oops"));
    // With no reply body to take a message from, the exception falls back to the translated
    // error_503 text.
    EXPECT_EQ(ApiException().message(), translate(QStringLiteral("error_503")));
    EXPECT_STREQ(ApiException(Json{{"message", "Oops"}}).what(), "ApiException: Oops");
}

TEST_F(ApiEnv, LaunchParameterExtrasFollowTheConfiguration)
{
    RemoteConfig::shared().setRemoteConfig(
        Json{{"config", {{"req_append_clipboard_data", "src|ref|none"}}}}, QStringLiteral("en"));
    // The configuration already names the wanted parameters, but no source has been set, so the
    // result is an empty object.
    EXPECT_EQ(launchParameterExtras(), Json::object());
    setLaunchParametersSource([]() {
        return QHash<QString, QString>{{QStringLiteral("ref"), QStringLiteral("r1")},
                                       {QStringLiteral("src"), QStringLiteral("s1")},
                                       {QStringLiteral("other"), QStringLiteral("o")}};
    });
    // The configured list picks the names and their order: src comes before ref, the source's
    // "other" is not listed and is left out, and "none" has no value in the source and is skipped.
    EXPECT_EQ(launchParameterExtras(), Json({{"src", "s1"}, {"ref", "r1"}}));
    // The source is set outside the fixture, so it is removed here to keep later tests from seeing
    // these parameters.
    setLaunchParametersSource({});
}

} // namespace

namespace {

// The code is compared as text, since a custom failure can bring its own code as a string.
struct CodeCase {
    const char *name;
    RequestFailure failure;
    const char *code;
    const char *type; // the analytics type
};

class RequestErrorCodes : public ::testing::TestWithParam<CodeCase> {};

// The address carries a token and some failure texts repeat the address or host. The event may
// keep the host in its own field, but the reason must contain neither the token nor the host name.
TEST_P(RequestErrorCodes, FollowTheKindOfFailure)
{
    const QUrl address =
        QUrl::fromEncoded("https://api.corvalen.test:8443/light/dispatch/v2?cmd=status&token=t0k");
    EXPECT_EQ(requestErrorCode(GetParam().failure), QString::fromLatin1(GetParam().code));
    const QVariantMap event = requestErrorEvent(GetParam().failure, address);
    EXPECT_EQ(event.value(QStringLiteral("type")).toString(), QString::fromLatin1(GetParam().type));
    EXPECT_EQ(event.value(QStringLiteral("host")).toString(),
              QStringLiteral("https://api.corvalen.test:8443"));
    // Of the query, cmd is kept because legacy requests share one path and differ by command; the
    // token is dropped.
    EXPECT_EQ(event.value(QStringLiteral("url")).toString(),
              QStringLiteral("/light/dispatch/v2?cmd=status"));
    EXPECT_FALSE(event.value(QStringLiteral("reason")).toString().contains(QStringLiteral("t0k")));
    EXPECT_FALSE(event.value(QStringLiteral("reason"))
                     .toString()
                     .contains(QStringLiteral("api.corvalen.test")));
}

struct EventUrlCase {
    const char *name;
    const char *address; // encoded
    const char *url;
};

class RequestErrorUrl : public ::testing::TestWithParam<EventUrlCase> {};

TEST_P(RequestErrorUrl, IsTheEncodedPathAndTheCommand)
{
    const QUrl address = QUrl::fromEncoded(GetParam().address);
    // An address that does not parse would make the url check below pass or fail for the wrong
    // reason.
    ASSERT_TRUE(address.isValid());
    // The failure is the same for every row, because these cases vary the address alone.
    const QVariantMap event = requestErrorEvent(
        RequestFailure::client(QStringLiteral("ClientException: refused")), address);
    EXPECT_EQ(event.value(QStringLiteral("url")).toString(), QString::fromUtf8(GetParam().url));
}

// The path stays in its encoded form: decoding a%2Fb would turn one segment into two. A query
// without cmd is dropped whole, and an address without a path gives an empty text rather than "/".
INSTANTIATE_TEST_SUITE_P(
    Addresses, RequestErrorUrl,
    ::testing::Values(
        EventUrlCase{"Plain", "https://h.test/api/v3/ping", "/api/v3/ping"},
        EventUrlCase{"Blank", "https://h.test/api/v3/a%20b", "/api/v3/a%20b"},
        EventUrlCase{"NonAscii", "https://h.test/api/v3/%E4%B8%AD", "/api/v3/%E4%B8%AD"},
        EventUrlCase{"EncodedSlash", "https://h.test/api/v3/a%2Fb", "/api/v3/a%2Fb"},
        EventUrlCase{"Legacy", "https://h.test/light/dispatch/v2?cmd=status&token=t",
                     "/light/dispatch/v2?cmd=status"},
        EventUrlCase{"OtherQueryDropped", "https://h.test/api/v3/user?lang=en", "/api/v3/user"},
        EventUrlCase{"NoPath", "https://h.test", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A client failure gives 7400, or 7408 when its text tells of a timeout, while a missed deadline
// gives 9408. A custom failure keeps its own code and falls back to 6000 without one. The type is
// taken from the start of the failure text where no separate type is passed, so "CRVException: x"
// gives CRVException.
INSTANTIATE_TEST_SUITE_P(
    Failures, RequestErrorCodes,
    ::testing::Values(
        CodeCase{"ClientTimedOut",
                 RequestFailure::client(QStringLiteral(
                     "ClientException with SocketException: Socket operation timed out, "
                     "uri=https://api.corvalen.test:8443/light/dispatch/v2?cmd=status&token=t0k")),
                 "7408", "ClientException: ClientException with SocketException"},
        CodeCase{"ClientRefused",
                 RequestFailure::client(
                     QStringLiteral("ClientException: Connection refused by api.corvalen.test")),
                 "7400", "ClientException"},
        CodeCase{"Deadline",
                 RequestFailure::timeout(QStringLiteral(
                     "TimeoutException after 30000 ms: the request did not complete")),
                 "9408", "TimeoutException"},
        CodeCase{"Tls",
                 RequestFailure::tls(QStringLiteral("HandshakeException"),
                                     QStringLiteral("HandshakeException: bad")),
                 "9502", "HandshakeException"},
        CodeCase{"CustomWithCode",
                 RequestFailure::custom(QStringLiteral("6004"),
                                        QStringLiteral("CRVException: Connection timeout")),
                 "6004", "CRVException"},
        CodeCase{"CustomWithoutCode",
                 RequestFailure::custom(std::nullopt, QStringLiteral("CRVException: x")), "6000",
                 "CRVException"},
        CodeCase{"HostChanged",
                 RequestFailure::other(QStringLiteral("Exception"), QStringLiteral("Host changed")),
                 "9500", "Exception"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
