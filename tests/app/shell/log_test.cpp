#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/foundation/applog.h"
#include "tests/app/shell/startup_fixture.h"
#include "tests/support/runtask.h"

using namespace corvalen::app;
using namespace std::chrono_literals;
using corvalen::testing::AppInstallation;
using corvalen::testing::runTask;

namespace {

const QString kTop = QStringLiteral("┌") + QString(119, u'─');
const QString kDivider = QStringLiteral("├") + QString(119, u'┄');
const QString kBottom = QStringLiteral("└") + QString(119, u'─');

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(LogFraming, OneLineEntry)
{
    const QString entry =
        formatLogEntry(QStringLiteral("SDpgc"), QTime(9, 5, 7, 42), 3'723'004'005us);
    EXPECT_EQ(entry, kTop + u'\n' + QStringLiteral("│ 09:05:07.042 (+1:02:03.004005)\n") +
                         kDivider + u'\n' + QStringLiteral("│ 🐛 SDpgc\n") + kBottom + u'\n');
}

TEST(LogFraming, EveryMessageLineGetsTheBar)
{
    const QString entry = formatLogEntry(QStringLiteral("first\nsecond"), QTime(0, 0), 12us);
    EXPECT_EQ(entry, kTop + u'\n' + QStringLiteral("│ 00:00:00.000 (+0:00:00.000012)\n") +
                         kDivider + u'\n' + QStringLiteral("│ 🐛 first\n│ 🐛 second\n") + kBottom +
                         u'\n');
}

TEST(LogFraming, MapsAreIndentedJson)
{
    const QVariantMap message{{QStringLiteral("a"), 1},
                              {QStringLiteral("b"), QVariantList{true, QStringLiteral("x")}}};
    const QStringList lines = formatLogEntry(message, QTime(1, 2, 3), 0us).split(u'\n');
    const QStringList body = lines.mid(3, lines.size() - 5);
    EXPECT_EQ(body, (QStringList{QStringLiteral("│ 🐛 {"), QStringLiteral("│ 🐛   \"a\": 1,"),
                                 QStringLiteral("│ 🐛   \"b\": ["), QStringLiteral("│ 🐛     true,"),
                                 QStringLiteral("│ 🐛     \"x\""), QStringLiteral("│ 🐛   ]"),
                                 QStringLiteral("│ 🐛 }")}));
}

TEST(LogFile, EmptiedWhenOpenedAndFramedOnDisk)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logs.txt"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("last launch\n");
    }
    LogFile file(path);
    file.write(QStringLiteral("fresh"));
    const QStringList lines = readAll(path).split(u'\n');
    ASSERT_EQ(lines.size(), 6); // five lines and the final newline
    EXPECT_EQ(lines[0], kTop);
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^│ \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\(\\+0:00:00\\.\\d{6}\\)$"))
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], kDivider);
    EXPECT_EQ(lines[3], QStringLiteral("│ 🐛 fresh"));
    EXPECT_EQ(lines[4], kBottom);
    EXPECT_FALSE(readAll(path).contains(QStringLiteral("last launch")));
}

struct FilterRow {
    const char *name;
    LogFilter filter;
    bool developmentBuild;
    bool written;
};

class LogFilterTest : public ::testing::TestWithParam<FilterRow> {};

TEST_P(LogFilterTest, DebugLogKeepsEntriesOnlyInDevelopmentBuilds)
{
    QTemporaryDir dir;
    auto file = std::make_shared<LogFile>(dir.filePath(QStringLiteral("logs.txt")));
    AppLogger logger(GetParam().filter, file, GetParam().developmentBuild);
    logger.log(QStringLiteral("entry"));
    EXPECT_EQ(readAll(file->path()).contains(QStringLiteral("│ 🐛 entry")), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LogFilterTest,
    ::testing::Values(FilterRow{"ProdInRelease", LogFilter::Production, false, true},
                      FilterRow{"ProdInDevelopment", LogFilter::Production, true, true},
                      FilterRow{"DebugInRelease", LogFilter::Development, false, false},
                      FilterRow{"DebugInDevelopment", LogFilter::Development, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AppLogs, BothLogsShareOneFileEmptiedOnce)
{
    AppInstallation app;
    setAppSupportDir(lookUpAppSupportDir());
    createAppLoggers();
    prodLog(QStringLiteral("one"));
    debugLog(QStringLiteral("two"));
    createAppLoggers(); // already there: the file is not emptied again
    prodLog(QVariantMap{{QStringLiteral("token"), QStringLiteral("s3cr3t")}});
    QStringList expected{QStringLiteral("one")};
    if (isDevelopmentBuild())
        expected.append(QStringLiteral("two"));
    expected += QStringList{QStringLiteral("{"), QStringLiteral("  \"token\": \"***\""),
                            QStringLiteral("}")};
    EXPECT_EQ(app.logMessages(), expected);
    EXPECT_FALSE(readAll(app.logPath()).contains(QStringLiteral("s3cr3t")));
}

std::optional<QString> noSupportDir()
{
    return std::nullopt;
}

TEST(AppLogs, WithoutSupportFolderTheLogGoesToAPrivateTemporaryFolder)
{
    AppInstallation app;
    QTemporaryDir temp;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    setAppSupportDirLookupForTesting(&noSupportDir);
    resetAppLoggersForTesting();

    setAppSupportDir(lookUpAppSupportDir());
    EXPECT_FALSE(appSupportDir().has_value());
    const QString dir = appLogDir();
    ASSERT_FALSE(dir.isEmpty());
    EXPECT_EQ(QFileInfo(dir).absolutePath(), QFileInfo(temp.path()).absoluteFilePath())
        << "a folder of its own inside the temporary folder, not the shared folder itself";
    EXPECT_EQ(QFileInfo(dir).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                   QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
              QFileDevice::Permissions{})
        << "only this user may enter it";
    EXPECT_EQ(appLogFile(), dir + QStringLiteral("/logs.txt"));
    createAppLoggers();
    prodLog(QStringLiteral("kept"));
    EXPECT_TRUE(readAll(appLogFile()).contains(QStringLiteral("kept")));

    resetAppLoggersForTesting();
    qputenv("TMPDIR", oldTmp);
}

// The loggers the registry creates keep debug entries exactly in development builds.
struct BuildKindRow {
    const char *name;
    bool developmentBuild;
};

class AppLoggersBuildKind : public ::testing::TestWithParam<BuildKindRow> {};

TEST_P(AppLoggersBuildKind, DebugEntriesOnlyInDevelopmentBuilds)
{
    AppInstallation app;
    setAppSupportDir(lookUpAppSupportDir());
    createAppLoggers(GetParam().developmentBuild);
    prodLog(QStringLiteral("kept"));
    debugLog(QStringLiteral("debug entry"));
    debugLog(QVariantMap{{QStringLiteral("debug"), 1}});
    QStringList expected{QStringLiteral("kept")};
    if (GetParam().developmentBuild)
        expected += QStringList{QStringLiteral("debug entry"), QStringLiteral("{"),
                                QStringLiteral("  \"debug\": 1"), QStringLiteral("}")};
    EXPECT_EQ(app.logMessages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AppLoggersBuildKind,
                         ::testing::Values(BuildKindRow{"Release", false},
                                           BuildKindRow{"Development", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppLogs, TheBuildKindFollowsTheBuildSetting)
{
    // CMake tells this test what CORVALEN_DEVELOPMENT_BUILD came to for this build.
    EXPECT_EQ(isDevelopmentBuild(), bool(CORVALEN_EXPECT_DEVELOPMENT_BUILD));
    AppInstallation app;
    setAppSupportDir(lookUpAppSupportDir());
    createAppLoggers();
    debugLog(QStringLiteral("debug entry"));
    EXPECT_EQ(app.logMessages().contains(QStringLiteral("debug entry")),
              bool(CORVALEN_EXPECT_DEVELOPMENT_BUILD));
}

struct RedactRow {
    const char *name;
    QString text;
    QString expected;
};

class RedactTest : public ::testing::TestWithParam<RedactRow> {};

TEST_P(RedactTest, HidesSecretsOnly)
{
    EXPECT_EQ(redactSecrets(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RedactTest,
    ::testing::Values(
        RedactRow{"JsonToken", QStringLiteral(R"({"token":"abc","uid":"7"})"),
                  QStringLiteral(R"({"token":"***","uid":"7"})")},
        RedactRow{"JsonEscapes", QStringLiteral(R"({"password": "a\"b"})"),
                  QStringLiteral(R"({"password": "***"})")},
        RedactRow{"Query", QStringLiteral("name=bo&pass=x1&lang=en"),
                  QStringLiteral("name=bo&pass=***&lang=en")},
        RedactRow{"ErrorCodeStays", QStringLiteral(R"({"code": "7400"})"),
                  QStringLiteral(R"({"code": "7400"})")},
        RedactRow{"QueryCode", QStringLiteral("GET /verify?email=a&code=123456&x=1"),
                  QStringLiteral("GET /verify?email=a&code=***&x=1")},
        RedactRow{"SmsCode", QStringLiteral("sms_code: 123456, type: register"),
                  QStringLiteral("sms_code: ***, type: register")},
        RedactRow{"PrefixedToken", QStringLiteral("newRelicToken={\"macosToken\":\"k\"}"),
                  QStringLiteral("newRelicToken={***}")},
        RedactRow{"DeviceTokens", QStringLiteral(R"("device_tokens": "x")"),
                  QStringLiteral(R"("device_tokens": "***")")},
        RedactRow{"Bearer", QStringLiteral("header Bearer abc.def"),
                  QStringLiteral("header Bearer ***")},
        RedactRow{"UserRecordText",
                  QStringLiteral("set UserRecord(uid: 7, token: t, email: a@b.c)"),
                  QStringLiteral("set UserRecord(***)")},
        RedactRow{"UserRecordAlone", QStringLiteral("UserRecord{7}"),
                  QStringLiteral("UserRecord{***}")},
        RedactRow{"UserTextForm",
                  QStringLiteral(
                      "user User { data: {status: ok, token: {token: abc}, email: a@b.c}} done"),
                  QStringLiteral("user User {***} done")},
        RedactRow{"UserTextFormUnclosed", QStringLiteral("User { data: {token: abc, uid: 7"),
                  QStringLiteral("User {***}")},
        RedactRow{"TwoUserForms", QStringLiteral("old User {data: {a: 1}} new User {data: {b: 2}}"),
                  QStringLiteral("old User {***} new User {***}")},
        RedactRow{"BracesInQuotes", QStringLiteral(R"(User {data: {note: "}", token: t}} after)"),
                  QStringLiteral("User {***} after")},
        RedactRow{"NestedValueIsOneBlock", QStringLiteral("{token: {token: abc}"),
                  QStringLiteral("{token: {***}")},
        RedactRow{"NestedListValue", QStringLiteral("tokens: [a1, {id: b2}], uid: 7"),
                  QStringLiteral("tokens: [***], uid: 7")},
        RedactRow{"NestedJsonValue",
                  QStringLiteral(R"({"token": {"token": "abc", "exp": 1}, "uid": 7})"),
                  QStringLiteral(R"({"token": {***}, "uid": 7})")},
        RedactRow{"ValueAfterBlockStillRedacted", QStringLiteral("token: {a: 1}, password: pw"),
                  QStringLiteral("token: {***}, password: ***")},
        RedactRow{"UsernameStays", QStringLiteral("Username {x} and Users: 3"),
                  QStringLiteral("Username {x} and Users: 3")},
        RedactRow{"BasicScheme", QStringLiteral("basic QWxh"), QStringLiteral("basic ***")},
        RedactRow{"LangCodeStays", QStringLiteral("lang_code=zh&countryCode=US_auto"),
                  QStringLiteral("lang_code=zh&countryCode=US_auto")},
        RedactRow{"WordsStay", QStringLiteral("invalid token"), QStringLiteral("invalid token")},
        RedactRow{"NullStays", QStringLiteral(R"({"token": null})"),
                  QStringLiteral(R"({"token": null})")},
        RedactRow{"NewPassword", QStringLiteral(R"({"name":"bo","new_password":"n3w;pw"})"),
                  QStringLiteral(R"({"name":"bo","new_password":"***"})")},
        RedactRow{"CaptchaPicture",
                  QStringLiteral(R"({"status":"ok","base64_verification_image":"iVBORw0KGgo="})"),
                  QStringLiteral(R"({"status":"ok","base64_verification_image":"***"})")},
        RedactRow{"AccountBodyCode",
                  QStringLiteral(R"({"name":"bo@x.io","code":"482913","type":"email"})"),
                  QStringLiteral(R"({"name":"bo@x.io","code":"***","type":"email"})")},
        RedactRow{"AccountBodyBareCode", QStringLiteral("email: bo@x.io, code: 482913"),
                  QStringLiteral("email: bo@x.io, code: ***")},
        RedactRow{"ErrorMapCodeStays",
                  QStringLiteral(R"({"error": {"code": "7400", "message": "Timed out"}})"),
                  QStringLiteral(R"({"error": {"code": "7400", "message": "Timed out"}})")}),
    [](const auto &info) { return std::string(info.param.name); });

struct SecretKeyRow {
    const char *name;
    QString key;
    bool secret;
};

class SecretKeyTest : public ::testing::TestWithParam<SecretKeyRow> {};

TEST_P(SecretKeyTest, NamesSecretsOnly)
{
    EXPECT_EQ(isSecretKey(GetParam().key), GetParam().secret);
}

// A key is a secret in a map exactly when it is one in a text: "key=value" loses its value.
TEST_P(SecretKeyTest, AgreesWithTheTextForm)
{
    const QString text = GetParam().key + QStringLiteral("=v1");
    EXPECT_EQ(redactSecrets(text) == GetParam().key + QStringLiteral("=***"), GetParam().secret);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SecretKeyTest,
    ::testing::Values(SecretKeyRow{"Token", QStringLiteral("token"), true},
                      SecretKeyRow{"Tokens", QStringLiteral("tokens"), true},
                      SecretKeyRow{"PrefixedToken", QStringLiteral("newRelicToken"), true},
                      SecretKeyRow{"UpperCase", QStringLiteral("PASSWORD"), true},
                      SecretKeyRow{"Passwd", QStringLiteral("old_passwd"), true},
                      SecretKeyRow{"Secrets", QStringLiteral("client_secrets"), true},
                      SecretKeyRow{"Pwd", QStringLiteral("pwd"), true},
                      SecretKeyRow{"Pass", QStringLiteral("Pass"), true},
                      SecretKeyRow{"VerifyCode", QStringLiteral("verifyCode"), true},
                      SecretKeyRow{"VerificationCode", QStringLiteral("verification_code"), true},
                      SecretKeyRow{"SmsCode", QStringLiteral("smscode"), true},
                      SecretKeyRow{"EmailCode", QStringLiteral("email_code"), true},
                      SecretKeyRow{"Captcha", QStringLiteral("captcha"), true},
                      SecretKeyRow{"VerificationImage", QStringLiteral("base64_verification_image"),
                                   true},
                      SecretKeyRow{"Authorization", QStringLiteral("Authorization"), true},
                      SecretKeyRow{"Salt", QStringLiteral("salt"), true},
                      SecretKeyRow{"SigningSalt", QStringLiteral("signing_salt"), true},
                      SecretKeyRow{"StorageKey", QStringLiteral("storage_key"), true},
                      SecretKeyRow{"ApiKey", QStringLiteral("apiKey"), true},
                      SecretKeyRow{"AccessKey", QStringLiteral("access_key"), true},
                      SecretKeyRow{"LangCode", QStringLiteral("lang_code"), false},
                      SecretKeyRow{"CountryCode", QStringLiteral("countryCode"), false},
                      SecretKeyRow{"BareCode", QStringLiteral("code"), false},
                      SecretKeyRow{"WordAfterToken", QStringLiteral("token_type"), false},
                      SecretKeyRow{"TwoPlurals", QStringLiteral("tokenss"), false},
                      SecretKeyRow{"Passes", QStringLiteral("passes"), false},
                      SecretKeyRow{"Bypass", QStringLiteral("bypass"), false},
                      SecretKeyRow{"Salty", QStringLiteral("salty"), false},
                      SecretKeyRow{"KeyOfNoKind", QStringLiteral("public_key"), false},
                      SecretKeyRow{"ImageAlone", QStringLiteral("image"), false},
                      SecretKeyRow{"Name", QStringLiteral("name"), false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Redact, KeysWithOtherCharactersAreNoSecretNames)
{
    // The pattern's name characters: a space or a dot ends the name.
    EXPECT_FALSE(isSecretKey(QStringLiteral("my token")));
    EXPECT_FALSE(isSecretKey(QStringLiteral("user.token")));
    EXPECT_TRUE(isSecretKey(QStringLiteral("x-auth-token")));
    EXPECT_FALSE(isSecretKey(QStringLiteral("x-verification_image")));
    EXPECT_FALSE(isSecretKey(QString()));
}

TEST(Redact, AccountFieldsInAnyCaseMakeTheCodeSecret)
{
    for (const char *field :
         {"name", "EMAIL", "Phone", "username", "original_username", "password", "new_password"}) {
        const QVariantMap body{{QLatin1String(field), QStringLiteral("x")},
                               {QStringLiteral("code"), QStringLiteral("482913")}};
        EXPECT_EQ(redactSecrets(QVariant(body)).toMap().value(QStringLiteral("code")),
                  QStringLiteral("***"))
            << field;
    }
    const QVariantMap other{{QStringLiteral("names"), QStringLiteral("x")},
                            {QStringLiteral("code"), QStringLiteral("7400")}};
    EXPECT_EQ(redactSecrets(QVariant(other)).toMap(), other);
}

TEST(Redact, MapsAtAnyDepth)
{
    const QVariantMap in{
        {QStringLiteral("token"), QStringLiteral("t")},
        {QStringLiteral("user"), QVariantMap{{QStringLiteral("Password"), QStringLiteral("p")},
                                             {QStringLiteral("name"), QStringLiteral("bo")}}},
        {QStringLiteral("list"), QVariantList{QStringLiteral("verify_code=9")}},
        {QStringLiteral("lang_code"), QStringLiteral("en")},
        {QStringLiteral("code"), QStringLiteral("7400")}};
    const QVariantMap out{
        {QStringLiteral("token"), QStringLiteral("***")},
        {QStringLiteral("user"), QVariantMap{{QStringLiteral("Password"), QStringLiteral("***")},
                                             {QStringLiteral("name"), QStringLiteral("bo")}}},
        {QStringLiteral("list"), QVariantList{QStringLiteral("verify_code=***")}},
        {QStringLiteral("lang_code"), QStringLiteral("en")},
        {QStringLiteral("code"), QStringLiteral("7400")}};
    EXPECT_EQ(redactSecrets(QVariant(in)).toMap(), out);
}

TEST(Redact, CodeOfAnAccountBodyOnly)
{
    const QVariantMap body{{QStringLiteral("phone"), QStringLiteral("8613800138000")},
                           {QStringLiteral("code"), QStringLiteral("482913")}};
    const QVariantMap error{{QStringLiteral("code"), QStringLiteral("7400")},
                            {QStringLiteral("phrase"), QStringLiteral("Timed out")}};
    const QVariantMap redacted = redactSecrets(QVariant(body)).toMap();
    EXPECT_EQ(redacted.value(QStringLiteral("code")), QStringLiteral("***"));
    EXPECT_EQ(redacted.value(QStringLiteral("phone")), QStringLiteral("8613800138000"));
    EXPECT_EQ(redactSecrets(QVariant(error)).toMap(), error);
}

} // namespace
