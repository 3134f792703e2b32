// The custom TCP protocol: frames, scrambling and every failure code.
#include "app/service/customprotocol.h"
#include "tests/app/service/api_customserver.h"
#include "tests/app/service/api_env.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using Behaviour = CustomProtocolServer::Behaviour;

namespace {

// The key is the frame's length modulo 256, the same for each byte: 300 % 256 is 44, so 'a' (0x61)
// goes out as 0x4d, 'M'. XOR with an equal key cancels out, and the length doesn't change, so a
// second pass restores the text.
TEST(CustomFrames, RequestScramblingIsAnXorWithTheLengthAndUndoesItself)
{
    QByteArray frame(300, 'a');
    scrambleFrame(frame);
    EXPECT_EQ(frame, QByteArray(300, char('a' ^ (300 % 256))));
    scrambleFrame(frame);
    EXPECT_EQ(frame, QByteArray(300, 'a'));
}

// 256 % 256 is 0, and XOR with 0 changes nothing. The same holds for any multiple of 256, so a
// plain frame on the wire is a valid one.
TEST(CustomFrames, AFrameOf256BytesIsSentUnchanged)
{
    QByteArray frame(256, 'x');
    scrambleFrame(frame);
    EXPECT_EQ(frame, QByteArray(256, 'x'));
}

// A reply byte is XORed with the length key and also with the plain byte before it. At 256 bytes
// the key is 0, which leaves the second part alone to be checked: the plain bytes start 3, 10, so
// the wire starts 3, 3 ^ 10 = 9.
TEST(CustomFrames, AReplyOf256BytesOnlyChainsNeighbours)
{
    QByteArray plain(256, '\0');
    for (int i = 0; i < 256; ++i)
        plain[i] = char(i * 7 + 3);
    QByteArray wire = plain;
    scrambleReplyFrame(wire);
    EXPECT_EQ(wire[0], plain[0]);
    for (int i = 1; i < 256; ++i)
        EXPECT_EQ(char(wire[i]), char(plain[i] ^ plain[i - 1])) << i;
    unscrambleFrame(wire);
    EXPECT_EQ(wire, plain);
}

// The length key here would be 1, yet the byte stays as it is: the first byte of a reply takes
// neither the key nor a neighbour.
TEST(CustomFrames, AOneByteReplyIsThatByte)
{
    QByteArray wire("7");
    unscrambleFrame(wire);
    EXPECT_EQ(wire, QByteArray("7"));
}

// Every length from 0 to 70 (word and tail paths, k odd and even) round-trips.
TEST(CustomFrames, ReplyScramblingRoundTripsAtEveryLength)
{
    for (int n = 0; n <= 70; ++n) {
        QByteArray plain(n, '\0');
        for (int i = 0; i < n; ++i)
            plain[i] = char((i * 37 + n) & 0xff);
        QByteArray wire = plain;
        scrambleReplyFrame(wire);
        // A byte-at-a-time decoder to hold the real one against. It must run from front to back,
        // because slow[i - 1] has to be plain already when byte i is decoded. For n = 3 the plain
        // bytes are 3, 40, 77; the last travels as 77 ^ 40 ^ 3 = 102 and comes back as 102 ^ 3 ^
        // 40 = 77. With n of 0 or 1 the loop doesn't run.
        QByteArray slow = wire;
        const auto k = static_cast<unsigned char>(n % 256);
        for (int i = 1; i < n; ++i)
            slow[i] = char(static_cast<unsigned char>(slow[i]) ^ k ^
                           static_cast<unsigned char>(slow[i - 1]));
        unscrambleFrame(wire);
        EXPECT_EQ(wire, plain) << n;
        EXPECT_EQ(slow, plain) << n;
    }
}

// The text is compared byte for byte: "b" stays ahead of "a" as inserted, "ü" goes as raw UTF-8
// and not as an escape, and there is no white space. The time is passed in, so the result is
// fixed.
TEST(CustomFrames, TheMessageHasItsFourMembersInOrder)
{
    CustomMessage message{.path = QStringLiteral("/api/v3/user/get"),
                          .domain = QStringLiteral("example.test"),
                          .data = Json{{"b", 1}, {"a", "ü"}}};
    EXPECT_EQ(
        encodeCustomMessage(message, 1700000000000),
        QByteArray(
            R"({"path":"/api/v3/user/get","domain":"example.test","data":{"b":1,"a":"ü"},"timestamp":1700000000000})"));
}

// {"a":"<padding><bytes>..."} with `bytes` starting one byte before offset 65536.
QByteArray textAcrossSeam(const QByteArray &bytes)
{
    QByteArray text = R"({"a":")";
    // The opening {"a":" takes 6 bytes, so 65529 bytes of padding follow and `bytes` starts at
    // offset 65535: its first byte is the last of one 64 KiB piece and the rest falls into the
    // next.
    text += QByteArray(64 * 1024 - 1 - text.size(), 'p');
    return text + bytes + "pp\"}";
}

struct DecodeCase {
    const char *name;
    QByteArray plain;
    const char *code; // "" for success
};

class CustomDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CustomDecode, GivesTheObjectOrTheFailureCode)
{
    const CustomReply reply = decodeCustomReply(GetParam().plain);
    // An empty code string, recognised by its terminating zero, marks a case that must decode.
    if (*GetParam().code == 0) {
        ASSERT_TRUE(reply.data.has_value());
        EXPECT_FALSE(reply.error.has_value());
    } else {
        ASSERT_TRUE(reply.error.has_value());
        EXPECT_EQ((*reply.error)["code"], GetParam().code);
    }
}

// Broken UTF-8 is reported ahead of broken JSON: in CutOffAtTheEnd a complete object is followed
// by two bytes of a three-byte character, and the code is 6006, not 6007. Valid JSON that isn't an
// object gets 6007 just as truncated text does, while an object with an "error" member is an
// ordinary success.
INSTANTIATE_TEST_SUITE_P(
    Replies, CustomDecode,
    ::testing::Values(
        DecodeCase{"Object", R"({"a":1})", ""},
        DecodeCase{"ObjectWithError", R"({"error":{"message":"x"}})", ""},
        DecodeCase{"InvalidUtf8", QByteArray("{\"a\":\"\xff\"}"), "6006"},
        DecodeCase{"Array", "[1,2]", "6007"}, DecodeCase{"Number", "7", "6007"},
        DecodeCase{"Truncated", R"({"a":)", "6007"},
        // The check goes a piece of 64 KiB at a time: a character across the
        // seam is whole, and a broken one there is still found.
        DecodeCase{"FourByteCharacterAcrossThePieceSeam", textAcrossSeam("\xf0\x9f\x98\x80"), ""},
        DecodeCase{"TwoByteCharacterAcrossThePieceSeam", textAcrossSeam("\xc3\xbc"), ""},
        DecodeCase{"LeadByteWithoutItsRestAtTheSeam", textAcrossSeam("\xf0\x9f"), "6006"},
        DecodeCase{"StrayContinuationBytesAtTheSeam", textAcrossSeam("\x80\x80\x80\x80\x80"),
                   "6006"},
        DecodeCase{"CutOffAtTheEnd", QByteArray("{\"a\":1}\xe2\x82"), "6006"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CustomDecode, ALongFailureQuotesTheStartOfTheReplyOnly)
{
    // Four-byte characters: a quote cut by bytes rather than characters would come out short.
    QByteArray text = "[\"";
    // Each character is four bytes in UTF-8 but two QChars in the decoded text, so the whole is
    // 12004 bytes and 6004 QChars. The limit counts QChars, as QString::left does.
    for (int i = 0; i < 3000; ++i)
        text += "\xf0\x9f\x98\x80";
    text += "\"]";
    const CustomReply reply = decodeCustomReply(text);
    ASSERT_TRUE(reply.error.has_value());
    const QString message = QString::fromStdString((*reply.error)["message"].get<std::string>());
    EXPECT_EQ(message, QString::fromUtf8(text).left(kMaxQuotedReplyChars) +
                           QStringLiteral("... - ") +
                           QStringLiteral("The reply is not a JSON object"));
    // A reply within the limit is quoted whole, without the dots.
    const CustomReply shortOne = decodeCustomReply("[\"\xc3\xbc\"]");
    ASSERT_TRUE(shortOne.error.has_value());
    EXPECT_EQ((*shortOne.error)["message"], "[\"\xc3\xbc\"] - The reply is not a JSON object");
}

class ApiCustomTest : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        ASSERT_NE(m_server.port(), 0);
        m_host = QStringLiteral("tcp://127.0.0.1:%1").arg(m_server.port());
        useHost(m_host);
    }

    // Fills in a limit of 3 seconds only where the caller gave none, so the failure cases can keep
    // their shorter one.
    Json customRequest(ApiRequestOptions options = {})
    {
        if (!options.timeout)
            options.timeout = std::chrono::milliseconds(3000);
        return request(QStringLiteral("/api/v3/user/get"), std::move(options));
    }

    CustomProtocolServer m_server;
    QString m_host;
};

TEST_F(ApiCustomTest, ACustomHostCarriesEveryRequestEvenAPost)
{
    EXPECT_EQ(m_client->apiMode(), QStringLiteral("crv"));
    const Json result =
        customRequest({.params = Json{{"who", "me"}}, .mode = QStringLiteral("post")});
    EXPECT_EQ(result, Json({{"data", {{"ok", true}}}}));
    ASSERT_EQ(m_server.messages.size(), 1u);
    const Json &message = m_server.messages.front();
    EXPECT_EQ(message["path"], "/api/v3/user/get");
    EXPECT_EQ(message["domain"], "127.0.0.1");
    EXPECT_EQ(message["data"]["who"], "me");
    EXPECT_EQ(message["data"]["app"], "corvalen");
    EXPECT_TRUE(message["data"].contains("sign"));
    EXPECT_TRUE(message["timestamp"].is_number_integer());
}

// The path goes percent-encoded as in the address, without the query.
TEST_F(ApiCustomTest, ThePathIsSentEncodedAsInTheAddress)
{
    // The lone % at the end starts no escape, so it has to become %25 itself; "ä" gives its two
    // UTF-8 bytes, %C3%A4.
    request(QStringLiteral("/api/v3/web-logo/ä b%"), {.timeout = std::chrono::milliseconds(3000)});
    ASSERT_EQ(m_server.messages.size(), 1u);
    EXPECT_EQ(m_server.messages.front()["path"], "/api/v3/web-logo/%C3%A4%20b%25");
}

TEST_F(ApiCustomTest, A256ByteRequestIsSentUnscrambled)
{
    // The first request, with an empty pad, measures everything but the pad; the second adds what
    // is missing to 256. If the first were 120 bytes, the pad would be 136. This works because 'p'
    // takes one byte in JSON and the rest of the frame keeps its length between the two calls.
    customRequest({.params = Json{{"pad", ""}}, .withCommonParams = false});
    ASSERT_EQ(m_server.rawFrames.size(), 1u);
    const qsizetype first = m_server.rawFrames.front().size();
    ASSERT_LT(first, 256);
    customRequest({.params = Json{{"pad", std::string(std::size_t(256 - first), 'p')}},
                   .withCommonParams = false});
    ASSERT_EQ(m_server.rawFrames.size(), 2u);
    const QByteArray &raw = m_server.rawFrames.back();
    ASSERT_EQ(raw.size(), 256);
    // The raw bytes are parsed without unscrambling, which succeeds only if the key was 0. With
    // exceptions off, a failed parse gives a discarded value.
    const auto parsed = Json::parse(raw.toStdString(), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "a 256-byte frame is plain JSON on the wire";
    EXPECT_EQ(parsed["data"]["pad"].get<std::string>().size(), std::size_t(256 - first));
}

TEST_F(ApiCustomTest, AOneByteReplyIsDecodedAsThatByte)
{
    m_server.reply = "7";
    const Json result = customRequest();
    EXPECT_EQ(result["error"]["error_code"], "6007") << result.dump();
    EXPECT_TRUE(jsonString(result["error"], "reason").contains(QStringLiteral("7 - ")))
        << result.dump();
}

// An "error" at the top level of the result means that the exchange itself failed. One sent by the
// server is plain content and must not be taken for that.
TEST_F(ApiCustomTest, AnErrorMemberInTheReplyStaysUnderData)
{
    m_server.reply = R"({"error":{"message":"nope"}})";
    const Json result = customRequest();
    EXPECT_FALSE(result.contains("error"));
    EXPECT_EQ(result["data"]["error"]["message"], "nope");
}

struct FailureCase {
    const char *name;
    Behaviour behaviour;
    QByteArray reply;
    const char *code;
};

// The fixture base already is a gtest Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class ApiCustomFailure : public ApiCustomTest, public ::testing::WithParamInterface<FailureCase> {};

// The short limit keeps the case that never answers quick, since it has to wait the limit out.
// Each failure must log exactly one event, with the full host address in "host" and only the path
// in "url".
TEST_P(ApiCustomFailure, GivesItsCodeAndAnEvent)
{
    m_server.behaviour = GetParam().behaviour;
    m_server.reply = GetParam().reply;
    const Json result = customRequest({.timeout = std::chrono::milliseconds(400)});
    ASSERT_TRUE(result.contains("error")) << result.dump();
    EXPECT_EQ(result["error"]["error_code"], GetParam().code) << result.dump();
    EXPECT_EQ(result["error"]["raw"]["type"], "CRVException");
    const auto events = eventsNamed(QStringLiteral("error_app_api"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().parameters.value(QStringLiteral("host")).toString(), m_host);
    EXPECT_EQ(events.front().parameters.value(QStringLiteral("url")).toString(),
              QStringLiteral("/api/v3/user/get"));
}

INSTANTIATE_TEST_SUITE_P(
    Server, ApiCustomFailure,
    ::testing::Values(FailureCase{"ResetWhileReceiving", Behaviour::Reset, {}, "6003"},
                      FailureCase{"NeverAnswers", Behaviour::Silent, {}, "6004"},
                      FailureCase{"ClosesAtOnce", Behaviour::CloseAtOnce, {}, "6005"},
                      FailureCase{"NotUtf8", Behaviour::ReplyRaw, QByteArray("\xc3\x28\xa0\xa1"),
                                  "6006"},
                      FailureCase{"AnArray", Behaviour::Reply, "[1,2,3]", "6007"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ApiCustomTest, ARefusedConnectionGives6001)
{
    // SetUp has already stored the port in the host address, so the request goes to a port where
    // nothing listens any more.
    m_server.close();
    const Json result = customRequest();
    EXPECT_EQ(result["error"]["error_code"], "6001") << result.dump();
}

TEST_F(ApiCustomTest, ABodyThatCannotBeEncodedGives6002)
{
    // The bytes 0xff 0xfe aren't UTF-8, so the JSON library can't write the message out. The
    // failure comes before anything is sent, hence no message at the server.
    const Json result = customRequest({.params = Json{{"bad", std::string("\xff\xfe")}}});
    EXPECT_EQ(result["error"]["error_code"], "6002") << result.dump();
    EXPECT_TRUE(m_server.messages.empty());
}

TEST_F(ApiCustomTest, AReplyForAHostThatLeftTheCandidatesIsRefused)
{
    // The host in use is still the one from SetUp, but the candidate list no longer names it. The
    // server is up and able to answer, and the result is an error all the same.
    m_client->hostState().hubHosts = {QStringLiteral("https://other.test")};
    const Json result = customRequest();
    EXPECT_EQ(result["error"]["error_code"], "9500") << result.dump();
    EXPECT_EQ(result["error"]["reason"], "Host changed");
}

TEST(CustomException, WithoutMessageOrCodeSaysNA)
{
    // The store is shared by the whole process, so it is reset before the English texts are
    // loaded; texts left by an earlier test could otherwise change the message.
    corvalen::app::TranslationStore::shared().resetForTesting();
    corvalen::app::TranslationStore::shared().loadAssetTranslations(QStringLiteral("en"));
    const CRVException error(Json::object());
    EXPECT_FALSE(error.code().has_value());
    EXPECT_TRUE(error.message().contains(QStringLiteral("(N/A)"))) << error.message().toStdString();
    EXPECT_EQ(error.toString(), QStringLiteral("CRVException: ") + error.message());
}

} // namespace
