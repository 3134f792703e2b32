// The language given on the command line: the bundle started with --lang=... runs in it.
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "tests/e2e/corvalenprocess.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::testing;

namespace {

// The language the app stored in its preferences file (anywhere in its home).
QString storedLanguage(const CorvalenHome &home)
{
    QDirIterator it(home.path("home"), {QStringLiteral("preferences.json")},
                    QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    if (!it.hasNext())
        return {};
    QFile file(it.next());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto stored = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    if (!stored.is_object())
        return {};
    // The store may keep plain values or typed entries: find the text under "langCode".
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (QString::fromStdString(it.key()).endsWith(QLatin1String("langCode"))) {
            if (it->is_string())
                return QString::fromStdString(it->get<std::string>());
            if (it->is_object() && it->contains("value") && (*it)["value"].is_string())
                return QString::fromStdString((*it)["value"].get<std::string>());
        }
    }
    return {};
}

struct LanguageCase {
    const char *name;
    const char *argument; // nullptr: none
    const char *stored;   // the language the app keeps in its preferences ("" for none)
};

class LanguageTest : public ::testing::TestWithParam<LanguageCase> {
protected:
    void SetUp() override
    {
        ASSERT_NE(m_demo.listen(0), 0);
        m_home = std::make_unique<CorvalenHome>(m_demo.baseUrl());
        ASSERT_TRUE(m_home->isValid());
        ASSERT_TRUE(QFile::exists(CorvalenProcess::executable()));
    }

    corvalen::demo::DemoService m_demo;
    std::unique_ptr<CorvalenHome> m_home;
};

TEST_P(LanguageTest, TheAppRunsInTheChosenLanguage)
{
    CorvalenProcess app(*m_home);
    // An English system, so that only the argument can make it Chinese.
    QProcessEnvironment env = m_home->environment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    env.remove(QStringLiteral("LANGUAGE"));
    app.process().setProcessEnvironment(env);
    app.start(GetParam().argument ? QStringList{QString::fromLatin1(GetParam().argument)}
                                  : QStringList{});

    ASSERT_TRUE(waitUntil(
        [&]() {
            return m_home->logMessages().contains(QStringLiteral("r()e")) || !app.isRunning();
        },
        kAppStartLimit))
        << "no r()e marker; output:\n"
        << app.output().toStdString();
    // The language chosen at start-up is kept for the next launches when it was given on
    // the command line; the system's own language is not stored.
    const QString expected = QString::fromLatin1(GetParam().stored);
    if (!expected.isEmpty()) {
        EXPECT_TRUE(waitUntil([&]() { return storedLanguage(*m_home) == expected; },
                              std::chrono::seconds(10)))
            << "stored: " << storedLanguage(*m_home).toStdString();
    } else {
        EXPECT_EQ(storedLanguage(*m_home), QString());
    }
    app.process().terminate();
    EXPECT_TRUE(app.waitForExit());
}

INSTANTIATE_TEST_SUITE_P(Arguments, LanguageTest,
                         ::testing::Values(LanguageCase{"Chinese", "--lang=zh_hans", "zh_hans"},
                                           LanguageCase{"English", "--lang=en", "en"},
                                           LanguageCase{"UnknownIsIgnored", "--lang=fr", ""},
                                           LanguageCase{"None", nullptr, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
