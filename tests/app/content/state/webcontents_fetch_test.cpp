// The web-contents fetch against a recording server and against the demo service.
#include <deque>

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTemporaryDir>

#include "app/content/state/imageloader.h"
#include "app/content/state/webcontents.h"
#include "tests/app/content/pictureserver.h"
#include "tests/app/service/api_env.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/webcontents.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace webcontents_fetch_test {

// Holds one scripted answer. ContentServer gives these out in turn and records every request body,
// and ContentFetch runs fetchWebContents against it, so a test fills the replies, fetches, and
// then checks both the records and what was asked. The later tests use the demo service instead,
// which answers from files the test writes into a temporary folder. Both fixtures point the client
// at their server during set-up, before the first fetch.
struct Reply {
    QHttpServerResponder::StatusCode status = QHttpServerResponder::StatusCode::Ok;
    QByteArray body;
};

// Answers the web-contents path with the scripted replies in turn and keeps each body.
class ContentServer {
public:
    // The route is registered before listening starts. Its handler captures this, so the object
    // has to stay where it was built.
    ContentServer()
    {
        m_http.route(
            QStringLiteral("/api/v3/web-contents"), [this](const QHttpServerRequest &request) {
                // Parsing with exceptions turned off stores a body that is not JSON as a discarded
                // value instead of throwing inside the handler.
                bodies.push_back(Json::parse(request.body().toStdString(), nullptr, false));
                // Once the script is used up, the answer is an empty list with status Ok. An extra
                // request therefore shows up in bodies and not as an error.
                Reply reply = replies.empty() ? Reply{QHttpServerResponder::StatusCode::Ok, "[]"}
                                              : replies.front();
                if (!replies.empty())
                    replies.pop_front();
                return QHttpServerResponse(QByteArrayLiteral("application/json"), reply.body,
                                           reply.status);
            });
        m_port = m_http.listen(QHostAddress::LocalHost, 0);
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QStringList languages() const
    {
        QStringList out;
        // "?" stands for a request that named no language. Each body has to be a JSON object here,
        // since value throws on anything else.
        for (const Json &body : bodies)
            out << QString::fromStdString(body.value("content_language", std::string("?")));
        return out;
    }

    std::deque<Reply> replies;
    std::vector<Json> bodies;

private:
    // Declared after replies and bodies, so it is destroyed before them; its handler uses both.
    QHttpServer m_http;
    quint16 m_port = 0;
};

constexpr auto kNotFound = QHttpServerResponder::StatusCode::NotFound;
// Has to stay on one line: an array with a line break between its elements yields no records, as
// the reply shapes further down show.
const QByteArray kTwoRecords = R"([{"nid":"1","title":"One"},{"nid":"2","title":"Two"}])";

class ContentFetch : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        useHost(m_server.base());
    }

    // Runs the fetch to its end. An ApiException raised in the task comes out of this call, which
    // the error tests rely on.
    std::optional<std::vector<ContentRecord>> fetch(const char *type, const char *language)
    {
        return runTask(fetchWebContents(QString::fromLatin1(type), QString::fromLatin1(language)));
    }

    ContentServer m_server;
};

TEST_F(ContentFetch, SendsTheTypeAndTheHyphenatedLanguage)
{
    m_server.replies = {{QHttpServerResponder::StatusCode::Ok, kTwoRecords}};
    const auto records = fetch("top-sites", "zh_hans");
    ASSERT_TRUE(records);
    ASSERT_EQ(m_server.bodies.size(), 1u);
    EXPECT_EQ(m_server.bodies[0].value("content_type", std::string()), "top-sites");
    EXPECT_EQ(m_server.languages(), QStringList{QStringLiteral("zh-hans")});
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[1].text("title"), QStringLiteral("Two"));
    // The record must keep its data exactly as sent, with no field added or dropped.
    EXPECT_EQ((*records)[0].data.dump(), R"({"nid":"1","title":"One"})");
}

TEST_F(ContentFetch, ANotFoundHyphenatedLanguageIsAskedOnceMoreRaw)
{
    // The first request goes out as "zh-hans" and gets the 404; the second uses the raw "zh_hans",
    // and its reply supplies the records.
    m_server.replies = {{kNotFound, "{}"}, {QHttpServerResponder::StatusCode::Ok, kTwoRecords}};
    const auto records = fetch("faq", "zh_hans");
    ASSERT_TRUE(records);
    EXPECT_EQ(m_server.languages(),
              (QStringList{QStringLiteral("zh-hans"), QStringLiteral("zh_hans")}));
    EXPECT_EQ(records->size(), 2u);
}

TEST_F(ContentFetch, TheRawRetryIsTheLastTry)
{
    // Just two replies are scripted. A third try would receive the default empty list, and then
    // nothing would be thrown.
    m_server.replies = {{kNotFound, "{}"}, {kNotFound, "{}"}};
    EXPECT_THROW(fetch("faq", "zh_hans"), ApiException);
    EXPECT_EQ(m_server.bodies.size(), 2u);
}

TEST_F(ContentFetch, NotFoundForALanguageWithoutUnderscoreRaisesAtOnce)
{
    // "en" reads the same with or without the hyphen rule, so a second request would only repeat
    // the first.
    m_server.replies = {{kNotFound, "{}"}};
    try {
        fetch("ads", "en");
        // Reached only when fetch returns normally, so a missing exception counts as a failure.
        ADD_FAILURE() << "no exception";
    } catch (const ApiException &e) {
        ASSERT_TRUE(e.errorMap());
        EXPECT_EQ((*e.errorMap())["code"], 404);
    }
    EXPECT_EQ(m_server.languages(), QStringList{QStringLiteral("en")});
}

TEST_F(ContentFetch, OtherErrorsAreNotRetried)
{
    // The language has an underscore and would qualify for the second try, so it is the status 500
    // that rules it out.
    m_server.replies = {{QHttpServerResponder::StatusCode::InternalServerError, "{}"}};
    EXPECT_THROW(fetch("tour", "zh_hans"), ApiException);
    EXPECT_EQ(m_server.bodies.size(), 1u);
}

struct BodyRow {
    const char *name;
    const char *body;
    // Zero is a regular result: the fetch then succeeds with an empty list.
    std::size_t records;
};

class ContentReplyShapes : public ContentFetch, public ::testing::WithParamInterface<BodyRow> {};

TEST_P(ContentReplyShapes, GiveRecordsOrNone)
{
    m_server.replies = {{QHttpServerResponder::StatusCode::Ok, GetParam().body}};
    const auto records = fetch("ads", "en");
    // Even a malformed body must give a value and not an exception; only the number of records
    // differs.
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), GetParam().records);
}

// A list counts as a whole or not at all: one text among the objects, or a trailing comma, gives 0
// and not the records before it. The list may stand at the top level or under data.content; a
// "content" that is an object does not count. A top-level array broken over two lines gives 0 as
// well, although it is valid JSON.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ContentReplyShapes,
    ::testing::Values(BodyRow{"OneLineArray", R"([{"nid":"1"},{"nid":"2"},{"nid":"3"}])", 3},
                      BodyRow{"ArrayWithALineBreak", "[{\"nid\":\"1\"},\n{\"nid\":\"2\"}]", 0},
                      BodyRow{"EmptyArray", "[]", 0},
                      BodyRow{"ContentInData", R"({"data":{"content":[{"nid":"1"}]}})", 1},
                      BodyRow{"DataWithoutContent", R"({"data":{"items":[{"nid":"1"}]}})", 0},
                      BodyRow{"ContentNotAList", R"({"data":{"content":{"nid":"1"}}})", 0},
                      BodyRow{"ElementNotAnObject", R"([{"nid":"1"},"two"])", 0},
                      BodyRow{"BrokenArray", R"([{"nid":"1"},])", 0},
                      BodyRow{
                          "TooDeep",
                          "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]"
                          "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
                          0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ContentReplies, OverTheCustomProtocolATextIsNoList)
{
    // Here "data" is a text that contains JSON. With the flag false it is parsed and gives one
    // record; with the flag true, the custom protocol, it stays a text and gives none.
    const Json reply = {{"data", R"([{"nid":"1"}])"}};
    EXPECT_EQ(webContentRecordsOf(reply, false).size(), 1u);
    EXPECT_TRUE(webContentRecordsOf(reply, true).empty());
    // A real list under data.content is still read with the flag set, and an object without fields
    // counts as a record.
    EXPECT_EQ(
        webContentRecordsOf(Json{{"data", {{"content", Json::array({Json::object()})}}}}, true)
            .size(),
        1u);
}

// The demo service reads its records and pictures from files.
class ContentDemo : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        // Opening a file for writing does not create its folder, so the folder must exist before a
        // test writes a picture into it.
        QDir().mkpath(m_dir.filePath(QStringLiteral("pictures")));
        // The option tells the demo service which folder to read. The service is built here
        // because that path has to be known first.
        m_demo = std::make_unique<corvalen::demo::DemoService>(
            QStringList{QStringLiteral("--web-contents=") + m_dir.path()});
        ASSERT_NE(m_demo->listen(0), 0);
        useHost(m_demo->baseUrl());
        // The request log belongs to the demo service's code and not to this object, so entries
        // from earlier tests have to be cleared.
        corvalen::demo::webContentsRequests().clear();
    }

    // A failed assertion leaves only this helper, and the test goes on. The file is closed on
    // return, so its bytes are written out before the next request.
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<corvalen::demo::DemoService> m_demo;
};

TEST_F(ContentDemo, AnswersTheFileOfTheTypeAndLanguage)
{
    // The file name keeps the underscore while the request says "zh-hans", so the service has to
    // map one to the other. The text spans several lines, yet its record must arrive, although the
    // client takes no records from a broken-up array.
    write(QStringLiteral("faq.zh_hans.json"), "[\n  {\"nid\": \"7\", \"title\": \"问\"}\n]\n");
    const auto records =
        runTask(fetchWebContents(QStringLiteral("faq"), QStringLiteral("zh_hans")));
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0].text("title"), QStringLiteral("问"));
    EXPECT_EQ(corvalen::demo::webContentsRequests(), QStringList{QStringLiteral("faq|zh-hans")});

    // A type and language without a file give an empty list, not an error.
    const auto none = runTask(fetchWebContents(QStringLiteral("faq"), QStringLiteral("en")));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(ContentDemo, TheConfigurationStampsTheTypesThatHaveFiles)
{
    // This is the one content file in the folder, so "top_sites" is the one content type checked
    // for a stamp, and "faq" must have none.
    write(QStringLiteral("top-sites.en.json"), "[]");
    const Json result =
        request(QStringLiteral("/api/v3/configurations"), {.params = Json{{"token", ""}}});
    ASSERT_FALSE(result.contains("error")) << result.dump();
    const Json stamps = result["data"]["last_modified"];
    // The type is spelled with a hyphen in the file name and with an underscore in the stamps.
    // "config" is stamped without having a file here.
    EXPECT_TRUE(stamps.contains("top_sites")) << stamps.dump();
    EXPECT_GT(stamps.value("top_sites", 0LL), 0LL);
    EXPECT_FALSE(stamps.contains("faq"));
    EXPECT_TRUE(stamps.contains("config"));
}

TEST_F(ContentDemo, ServesPicturesBelowTheProxyWithOrWithoutALanguage)
{
    write(QStringLiteral("pictures/banner.png"), solidPng(Qt::green));
    NetworkImageLoader loader(m_dir.filePath(QStringLiteral("cache")));
    const QString proxy = m_demo->baseUrl() + QStringLiteral("/proxy/web-content/");
    // Both paths must lead to pictures/banner.png, so the language part is skipped when the file
    // is looked up.
    for (const char *path : {"banner.png", "zh-hans/banner.png"}) {
        const auto image = runTask(loader.load(QUrl(proxy + QLatin1String(path))));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelColor(1, 1), QColor(Qt::green)) << path;
    }
    // This picture lies beside the pictures folder, not in it. It has to exist, because otherwise
    // a null image would only show that there was nothing to find.
    write(QStringLiteral("secret.png"), solidPng(Qt::red));
    // "%2E%2E" is ".." with its dots encoded. The last path steps up twice, once out of the
    // language part and once out of the pictures folder, and must still give a null image.
    for (const char *path : {"missing.png", "x/../secret.png", "%2E%2E/secret.png",
                             "zh-hans/%2E%2E/%2E%2E/secret.png"}) {
        const auto image = runTask(loader.load(QUrl(proxy + QLatin1String(path))));
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->isNull()) << path;
    }
}

} // namespace webcontents_fetch_test
