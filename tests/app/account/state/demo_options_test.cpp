// The demo service's run options the account work added: "--config FILE" merges the
// file's values over the configuration at every request, "--record FILE" writes one line
// per request.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "tests/app/service/api_env.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace {

// Runs the demo service in-process with both options set and checks their effects through real
// HTTP requests. SetUp only chooses the two file paths inside a temporary directory, so the
// service starts before a config file exists. writeConfig then creates or replaces that file
// between calls to configuration(), with no restart of the service. The record file is read back
// after the requests it should describe.
class DemoOptions : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        m_config = m_dir.filePath(QStringLiteral("config.json"));
        m_record = m_dir.filePath(QStringLiteral("requests.jsonl"));
        // The two spellings are deliberate cover: "--config" takes its value from the next list
        // entry, "--record=" carries it in the same one.
        m_demo = std::make_unique<corvalen::demo::DemoService>(QStringList{
            QStringLiteral("--config"), m_config, QStringLiteral("--record=") + m_record});
        // Port 0 lets the system pick a free port, which listen returns; 0 as a result means it
        // could not listen.
        ASSERT_NE(m_demo->listen(0), 0);
        useHost(m_demo->baseUrl());
    }

    void writeConfig(const QByteArray &text)
    {
        // Truncate drops the earlier text, and the file is flushed and closed when the helper
        // returns, before the next request reads it.
        QFile out(m_config);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
    }

    Json configuration()
    {
        const Json result =
            request(QStringLiteral("/api/v3/configurations"), {.params = Json{{"token", "tk-1"}}});
        return result.contains("data") ? result["data"]["config"] : Json();
    }

    QTemporaryDir m_dir;
    QString m_config;
    QString m_record;
    std::unique_ptr<corvalen::demo::DemoService> m_demo;
};

TEST_F(DemoOptions, TheConfigFileIsReadAtEveryRequest)
{
    EXPECT_EQ(configuration()["popup_display_limit"], "3")
        << "no file yet: the service's own values";
    writeConfig(R"({"popup_display_limit": "9", "default_routing_mode": "global"})");
    Json config = configuration();
    EXPECT_EQ(config["popup_display_limit"], "9");
    EXPECT_EQ(config["default_routing_mode"], "global");
    EXPECT_EQ(config["api_version"], "3") << "values the file lacks stay";
    // Text that does not parse adds nothing, and the last good file is not remembered: the limit
    // goes from "9" back to "3".
    writeConfig("not json");
    EXPECT_EQ(configuration()["popup_display_limit"], "3");
}

TEST_F(DemoOptions, EveryRequestIsRecorded)
{
    configuration();
    request(QStringLiteral("/api/v3/user/get"),
            {.params = Json{{"token", corvalen::demo::kDemoUserToken}}});
    QFile in(m_record);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Without trimmed() the newline ending the last record would give split an empty extra item.
    const QList<QByteArray> lines = in.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    const QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(first.value(QStringLiteral("path")).toString(),
              QStringLiteral("/api/v3/configurations"));
    EXPECT_EQ(first.value(QStringLiteral("token")).toString(), QStringLiteral("tk-1"));
    EXPECT_EQ(second.value(QStringLiteral("path")).toString(), QStringLiteral("/api/v3/user/get"));
    EXPECT_EQ(second.value(QStringLiteral("token")).toString(),
              QString::fromLatin1(corvalen::demo::kDemoUserToken));
    EXPECT_TRUE(
        QDateTime::fromString(second.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs)
            .isValid());
}

} // namespace
