// Every reader of outside or stored JSON against hostile texts: deep nesting, a 10 MB
// string, numbers past every range. None may crash; each refuses with its own clear error
// or reads the text as it is.
#include <limits>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/foundation/featureswitch.h"
#include "app/service/apienvelope.h"
#include "app/service/customframe.h"
#include "app/service/httpexchange.h"
#include "tests/app/service/api_customserver.h"
#include "tests/app/service/api_env.h"
#include "toolkit/json/boundedjson.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace api_untrusted_json_test {

enum class Reader { HttpReply, CustomReply, SettingsFile, StoredSwitch, Translations };
enum class Payload { Depth65, Depth2000, TenMegabyteString, FloatPastRange, IntegerPastRange };

// Told apart where the reader says why; the stored switch and the translations only
// ever know "not read".
enum class Outcome { Read, TooDeep, Malformed, TooLarge, NotRead };

// Gives the first half of a test's name. There is no default branch, so a compiler that checks
// switches over enums can point out a new Reader without a name.
const char *readerName(Reader r)
{
    switch (r) {
    case Reader::HttpReply:
        return "HttpReply";
    case Reader::CustomReply:
        return "CustomReply";
    case Reader::SettingsFile:
        return "SettingsFile";
    case Reader::StoredSwitch:
        return "StoredSwitch";
    case Reader::Translations:
        return "Translations";
    }
    return "";
}

const char *payloadName(Payload p)
{
    switch (p) {
    case Payload::Depth65:
        return "Depth65";
    case Payload::Depth2000:
        return "Depth2000";
    case Payload::TenMegabyteString:
        return "TenMegabyteString";
    case Payload::FloatPastRange:
        return "FloatPastRange";
    case Payload::IntegerPastRange:
        return "IntegerPastRange";
    }
    return "";
}

// One line, one object: the probe member tells a read text from a refused one, and the
// members that make a stored switch on come first.
QByteArray hostileText(Payload p)
{
    // Becomes the value of member "x", the last one in the object. A reader that gave up there but
    // kept what came before would still show "io_probe" as "yes", so the probe also catches a
    // half-read text.
    std::string value;
    switch (p) {
    case Payload::Depth65:
    case Payload::Depth2000: {
        // The object itself is the first level.
        const std::size_t arrays = (p == Payload::Depth65 ? 65 : 2000) - 1;
        // Depth65 gives 64 opening and 64 closing brackets: with the object around them that makes
        // 65 levels, one past the limit. Depth2000 gives 1999 arrays in the same way.
        value = std::string(arrays, '[') + std::string(arrays, ']');
        break;
    }
    case Payload::TenMegabyteString:
        value = '"' + std::string(10 * 1024 * 1024, 'x') + '"';
        break;
    // Valid JSON grammar, but far above the largest double (about 1.8e308), so the number can't be
    // held even as a rounded value.
    case Payload::FloatPastRange:
        value = "1e999999";
        break;
    // 39 digits, too many for a signed or unsigned 64-bit integer (at most 20 digits), yet well
    // within the range of a double.
    case Payload::IntegerPastRange:
        value = "123456789012345678901234567890123456789";
        break;
    }
    return QByteArray::fromStdString(R"({"status":"on","macos":"all","io_probe":"yes","x":)" +
                                     value + "}");
}

// The table the test checks against. Depth and the float are refused by every reader, and the huge
// integer is read by every reader; the long string splits them, as the settings file alone is
// expected to refuse it for its size.
Outcome expected(Reader r, Payload p)
{
    const bool tellsWhy = r != Reader::StoredSwitch && r != Reader::Translations;
    switch (p) {
    case Payload::Depth65:
    case Payload::Depth2000:
        return tellsWhy ? Outcome::TooDeep : Outcome::NotRead;
    case Payload::TenMegabyteString:
        return r == Reader::SettingsFile ? Outcome::TooLarge : Outcome::Read;
    case Payload::FloatPastRange:
        return tellsWhy ? Outcome::Malformed : Outcome::NotRead;
    case Payload::IntegerPastRange:
        // Read as the nearest real number, like any JSON reader.
        return Outcome::Read;
    }
    return Outcome::Read;
}

struct HostileCase {
    Reader reader;
    Payload payload;
};

// Each method feeds the text to one reader and turns that reader's own way of reporting into an
// Outcome, so that a single test body can compare all of them with expected().
class HostileJson : public ApiEnv, public ::testing::WithParamInterface<HostileCase> {
protected:
    // Hands a ready-made 200 response straight to the client's reply reader, so no server or
    // network takes part. The host is put in use first and then passed along with an address on
    // that same host.
    Outcome readHttpReply(const QByteArray &text)
    {
        const QString host = QStringLiteral("https://api.corvalen.test");
        useHost(host);
        HttpOutcome outcome;
        outcome.response = HttpResponse{.status = 200,
                                        .reasonPhrase = "OK",
                                        .body = text,
                                        .contentType = "application/json; charset=utf-8"};
        const Json result =
            runTask(m_client->readApiResponse(
                        outcome, QUrl::fromEncoded("https://api.corvalen.test/api/v3/user/get"),
                        host, false, false))
                .value_or(Json());
        if (!result.contains("error"))
            return result["data"].value("io_probe", "") == "yes" ? Outcome::Read : Outcome::NotRead;
        // Both refusals take the malformed-reply path.
        EXPECT_EQ(result["error"]["error_code"], "9500") << result.dump().substr(0, 400);
        const QString reason = jsonString(result["error"], "reason");
        // Error code 9500 is the same for both refusals, so only the wording of the reason tells
        // them apart. Any other wording counts as NotRead, which then fails the comparison for
        // this reader.
        if (reason.contains(QStringLiteral("deeper than 64 levels")))
            return Outcome::TooDeep;
        return reason.contains(QStringLiteral("Unexpected character")) ? Outcome::Malformed
                                                                       : Outcome::NotRead;
    }

    static Outcome readCustomReply(const QByteArray &text)
    {
        const CustomReply reply = decodeCustomReply(text);
        if (reply.data)
            return reply.data->value("io_probe", "") == "yes" ? Outcome::Read : Outcome::NotRead;
        EXPECT_EQ((*reply.error)["code"], "6007");
        // Besides its code, the error carries one text: a quote from the reply with the cause at
        // the end. The 64 characters allowed on top of the quote limit leave room for the words
        // around the quote.
        const QString message =
            QString::fromStdString((*reply.error)["message"].get<std::string>());
        // The message quotes the reply, but never all of a long one.
        EXPECT_LE(message.size(), kMaxQuotedReplyChars + 64);
        // Matched at the end of the message, not anywhere in it, because the quoted reply comes
        // from outside and could hold the same words.
        if (message.endsWith(QStringLiteral(" - Nested deeper than 64 levels")))
            return Outcome::TooDeep;
        return message.endsWith(QStringLiteral(" - Invalid JSON")) ? Outcome::Malformed
                                                                   : Outcome::NotRead;
    }

    static Outcome readSettingsFile(const QByteArray &text)
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Closing writes out what QFile still buffers; without it the load below could see a
        // shorter file.
        file.close();
        auto &settings = corvalen::platform::Settings::instance();
        settings.loadFrom(path);
        // The settings object is shared by the whole process, so the error and the probe are both
        // taken before the second loadFrom, which turns it away from the temporary file. The
        // fallback "default" differs from "yes", so a missing member can't pass for a read one.
        const QString error = settings.loadError();
        const QString probe = settings.string("io_probe", QStringLiteral("default"));
        settings.loadFrom(QString());
        if (error.isEmpty())
            return probe == QStringLiteral("yes") ? Outcome::Read : Outcome::NotRead;
        // Refused: the defaults stand.
        EXPECT_EQ(probe, QStringLiteral("default"));
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        if (error.contains(QStringLiteral("nests deeper than 64 levels")))
            return Outcome::TooDeep;
        if (error.contains(QStringLiteral("larger than")))
            return Outcome::TooLarge;
        return error.contains(QStringLiteral("not a JSON object")) ? Outcome::Malformed
                                                                   : Outcome::NotRead;
    }

    // The text is stored as a string within the configuration, not as parsed JSON, so it is up to
    // the switch lookup to parse it. The members "status" and "macos" turn the switch on, so an on
    // switch means the text was read, and an off one that it was refused.
    static Outcome readStoredSwitch(const QByteArray &text)
    {
        RemoteConfig::shared().setRemoteConfig(
            Json{{"config", {{"io_switch", text.toStdString()}}}}, QStringLiteral("en"));
        return isSwitchOnFor(QStringLiteral("io_switch")) ? Outcome::Read : Outcome::NotRead;
    }

    // The merge reports nothing back here, so the result is seen through a lookup: "io_probe"
    // translates to "yes" once the text's members have been taken in.
    static Outcome readTranslations(const QByteArray &text)
    {
        TranslationStore::shared().mergeAssetTranslations(QStringLiteral("en"), text);
        return translate(QStringLiteral("io_probe")) == QStringLiteral("yes") ? Outcome::Read
                                                                              : Outcome::NotRead;
    }
};

TEST_P(HostileJson, IsRefusedClearlyOrReadAsItIs)
{
    const QByteArray text = hostileText(GetParam().payload);
    Outcome got = Outcome::NotRead;
    switch (GetParam().reader) {
    case Reader::HttpReply:
        got = readHttpReply(text);
        break;
    case Reader::CustomReply:
        got = readCustomReply(text);
        break;
    case Reader::SettingsFile:
        got = readSettingsFile(text);
        break;
    case Reader::StoredSwitch:
        got = readStoredSwitch(text);
        break;
    case Reader::Translations:
        got = readTranslations(text);
        break;
    }
    // Compared as integers, so a failure prints positions in Outcome: 0 is Read, 1 TooDeep, 2
    // Malformed, 3 TooLarge and 4 NotRead.
    EXPECT_EQ(int(got), int(expected(GetParam().reader, GetParam().payload)));
}

// Pairs each of the 5 readers with each of the 5 payloads, 25 cases in all. A new enum value must
// be added to these lists too, or it is never run.
std::vector<HostileCase> everyReaderAndPayload()
{
    std::vector<HostileCase> cases;
    for (Reader r : {Reader::HttpReply, Reader::CustomReply, Reader::SettingsFile,
                     Reader::StoredSwitch, Reader::Translations})
        for (Payload p : {Payload::Depth65, Payload::Depth2000, Payload::TenMegabyteString,
                          Payload::FloatPastRange, Payload::IntegerPastRange})
            cases.push_back({r, p});
    return cases;
}

// Names come out like "HttpReply_Depth65". GoogleTest wants them unique and made of letters,
// digits and underscores, so enum values must not share a name.
INSTANTIATE_TEST_SUITE_P(Readers, HostileJson, ::testing::ValuesIn(everyReaderAndPayload()),
                         [](const auto &info) {
                             return std::string(readerName(info.param.reader)) + "_" +
                                    payloadName(info.param.payload);
                         });

// The limit itself: 64 levels are read, 65 are not.
TEST_F(ApiEnv, SixtyFourLevelsAreStillRead)
{
    // 63 arrays inside the one object make exactly 64 levels.
    const std::string inner(63, '[');
    const QByteArray text =
        QByteArray::fromStdString(R"({"io_probe":"yes","x":)" + inner + std::string(63, ']') + "}");
    const CustomReply reply = decodeCustomReply(text);
    ASSERT_TRUE(reply.data.has_value());
    EXPECT_EQ((*reply.data)["io_probe"], "yes");
    // The same text goes through the HTTP side's parser as well. Its result is a variant, and
    // holding the optional Json instead of another alternative is what shows the text wasn't
    // refused.
    const auto parsed = parseReplyText(QString::fromUtf8(text));
    ASSERT_TRUE(std::holds_alternative<std::optional<Json>>(parsed));
}

// A deep reply of 140 KB over the wire ends as the malformed-reply failure, not a crash.
TEST_F(ApiEnv, ADeepCustomReplyOverTheWireFailsAsMalformed)
{
    CustomProtocolServer server;
    ASSERT_NE(server.port(), 0);
    useHost(QStringLiteral("tcp://127.0.0.1:%1").arg(server.port()));
    // 70,000 opening and 70,000 closing brackets plus the 6 characters around them: 140,006 bytes,
    // against the 8 KB that the whole error map must stay below further down.
    server.reply = "{\"a\":" + QByteArray(70'000, '[') + QByteArray(70'000, ']') + "}";
    const Json result =
        request(QStringLiteral("/api/v3/user/get"), {.timeout = std::chrono::milliseconds(5000)});
    ASSERT_TRUE(result.contains("error")) << result.dump().substr(0, 400);
    EXPECT_EQ(result["error"]["error_code"], "6007");
    EXPECT_TRUE(jsonString(result["error"], "reason")
                    .endsWith(QStringLiteral(" - Nested deeper than 64 levels")));
    EXPECT_LT(result.dump().size(), std::size_t(8 * 1024))
        << "the error map must not carry the whole reply";
}

// The text is put into the file without quotes, so the parser sees a number and not a string. The
// value is what the lookup must return: the number itself, or -7 where the default is expected.
struct IntegerCase {
    const char *name;
    const char *text;
    qint64 value;
};

class SettingsIntegers : public ::testing::TestWithParam<IntegerCase> {};

// Only numbers that are the integer they say are taken; the rest give the default.
TEST_P(SettingsIntegers, TakeOnlyWhatFitsASignedInteger)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(R"({"helper_uid":)") + GetParam().text + "}");
    file.close();
    auto &settings = corvalen::platform::Settings::instance();
    settings.loadFrom(path);
    // Checked for the refused numbers too: a number out of range is no fault of the file, which
    // still loads, and only the lookup falls back to the default.
    EXPECT_TRUE(settings.loadError().isEmpty()) << settings.loadError().toStdString();
    EXPECT_EQ(settings.integer("helper_uid", -7), GetParam().value);
    settings.loadFrom(QString());
}

// The rows step over each border. 9223372036854775808 fits only an unsigned 64-bit integer, and
// 18446744073709551616 (2 to the power of 64) fits neither kind. A plain cast would turn
// 18446744073709551615 into -1, which the default of -7 keeps apart from a proper refusal.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsIntegers,
    ::testing::Values(
        IntegerCase{"Largest", "9223372036854775807", std::numeric_limits<qint64>::max()},
        IntegerCase{"Smallest", "-9223372036854775808", std::numeric_limits<qint64>::min()},
        IntegerCase{"OnePastLargest", "9223372036854775808", -7},
        IntegerCase{"LargestUnsigned", "18446744073709551615", -7},
        IntegerCase{"PastEveryInteger", "18446744073709551616", -7}),
    [](const auto &info) { return std::string(info.param.name); });

// A file of exactly the cap is still read.
TEST(SettingsSize, AFileOfExactlyTheCapIsRead)
{
    const std::string head = R"({"io_probe":"yes","pad":")";
    const std::string tail = "\"}";
    // The head is 25 bytes and the tail 2, so the padding is the cap less 27 bytes and the file
    // meets the cap to the byte.
    const std::string pad(
        std::size_t(corvalen::platform::kMaxSettingsFileBytes) - head.size() - tail.size(), 'p');
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(head + pad + tail));
    file.close();
    // Makes sure the test really stands at the border: a file cut short on writing would load as
    // well and prove nothing about the cap.
    ASSERT_EQ(QFileInfo(path).size(), corvalen::platform::kMaxSettingsFileBytes);
    auto &settings = corvalen::platform::Settings::instance();
    settings.loadFrom(path);
    EXPECT_TRUE(settings.loadError().isEmpty()) << settings.loadError().toStdString();
    EXPECT_EQ(settings.string("io_probe", QString()), QStringLiteral("yes"));
    settings.loadFrom(QString());
}

} // namespace api_untrusted_json_test
