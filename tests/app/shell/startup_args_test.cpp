#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/shell/appentry.h"

#include <dlfcn.h>

using namespace corvalen::app;

namespace {

struct ArgumentsRow {
    const char *name;
    QStringList arguments;
    bool uninstall;
    // Empty both when no language was asked for and when the one asked for is not accepted.
    std::optional<QString> language;
};

class EntryArgumentsTest : public ::testing::TestWithParam<ArgumentsRow> {};

TEST_P(EntryArgumentsTest, ReadsTheTwoOptions)
{
    const EntryArguments parsed = parseEntryArguments(GetParam().arguments);
    EXPECT_EQ(parsed.uninstallDriver, GetParam().uninstall);
    EXPECT_EQ(parsed.presetLanguage, GetParam().language);
}

// The first "--lang=" argument decides alone: "fr" followed by "zh_hans" gives no language,
// because a refused value does not pass the choice on to the next one. Values and option names are
// compared with their case, so "zh_Hans" and "--uninstalldriver" count as nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, EntryArgumentsTest,
    ::testing::Values(
        ArgumentsRow{"Empty", {}, false, std::nullopt},
        ArgumentsRow{"French", {QStringLiteral("--lang=fr")}, false, std::nullopt},
        ArgumentsRow{"English", {QStringLiteral("--lang=en")}, false, QStringLiteral("en")},
        ArgumentsRow{
            "Chinese", {QStringLiteral("--lang=zh_hans")}, false, QStringLiteral("zh_hans")},
        ArgumentsRow{"NotExact", {QStringLiteral("--lang=zh_Hans")}, false, std::nullopt},
        ArgumentsRow{"EmptyValue", {QStringLiteral("--lang=")}, false, std::nullopt},
        ArgumentsRow{"OnlyFirstCounts",
                     {QStringLiteral("--lang=fr"), QStringLiteral("--lang=zh_hans")},
                     false,
                     std::nullopt},
        ArgumentsRow{"FirstWins",
                     {QStringLiteral("--lang=zh_hans"), QStringLiteral("--lang=en")},
                     false,
                     QStringLiteral("zh_hans")},
        ArgumentsRow{"Uninstall",
                     {QStringLiteral("-x"), QStringLiteral("--uninstallDriver")},
                     true,
                     std::nullopt},
        ArgumentsRow{
            "UninstallNeedsExactName", {QStringLiteral("--uninstalldriver")}, false, std::nullopt},
        ArgumentsRow{"Other", {QStringLiteral("corvalen://open/home")}, false, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("CORVALEN_TEST_DRIVER_CALLED"); }
    static bool called() { return qEnvironmentVariableIsSet("CORVALEN_TEST_DRIVER_CALLED"); }
};

TEST_F(DriverTest, AbsentLibraryIsIgnored)
{
    QTemporaryDir dir;
    EXPECT_EQ(uninstallDriver(dir.path()), DriverUninstall::NotLoaded);
    EXPECT_FALSE(called());
}

TEST_F(DriverTest, CallsTheLibraryInTheGivenFolder)
{
    QTemporaryDir dir;
    // The copy needs the exact library name, since uninstallDriver is told just the folder.
    ASSERT_TRUE(QFile::copy(QStringLiteral(CORVALEN_DRIVER_FIXTURE),
                            dir.filePath(QLatin1String(kDriverLibraryName))));
    EXPECT_EQ(uninstallDriver(dir.path()), DriverUninstall::Called);
    EXPECT_TRUE(called());
}

TEST_F(DriverTest, NeverSearchesOtherFolders)
{
    // The library sits in the working directory and on the library path, not in the
    // executable's folder: it must not be found.
    QTemporaryDir elsewhere;
    QTemporaryDir executableDir;
    ASSERT_TRUE(QFile::copy(QStringLiteral(CORVALEN_DRIVER_FIXTURE),
                            elsewhere.filePath(QLatin1String(kDriverLibraryName))));
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    qputenv("LD_LIBRARY_PATH", elsewhere.path().toLocal8Bit());
    EXPECT_EQ(uninstallDriver(executableDir.path()), DriverUninstall::NotLoaded);
    EXPECT_EQ(uninstallDriver(QStringLiteral("relative/dir")), DriverUninstall::NotLoaded);
    // Goes back before the temporary folders are removed at the end of the scope, so the process
    // is not left standing in a deleted directory.
    QDir::setCurrent(oldCwd);
    EXPECT_FALSE(called());
}

// A load by the bare name would take a library of that name already in the process (as
// it would one on the search paths the loader read at start): only the given folder's
// file counts.
TEST_F(DriverTest, ALibraryOfThatNameLoadedFromElsewhereIsNotTaken)
{
    QTemporaryDir elsewhere;
    QTemporaryDir executableDir;
    const QString loaded = elsewhere.filePath(QLatin1String(kDriverLibraryName));
    ASSERT_TRUE(QFile::copy(QStringLiteral(CORVALEN_DRIVER_FIXTURE), loaded));
    // The handle stays open across the uninstallDriver call, so a library of that name really is
    // in the process while the empty folder is tried.
    void *held = dlopen(QFile::encodeName(loaded).constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(held, nullptr) << dlerror();
    EXPECT_EQ(uninstallDriver(executableDir.path()), DriverUninstall::NotLoaded);
    dlclose(held);
    EXPECT_FALSE(called());
}

} // namespace
