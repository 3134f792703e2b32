#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/preferences/fakepreferencesstore.h"
#include "platform/preferences/jsonpreferencesstore.h"
#include "platform/preferences/preferencesstore.h"
#include "platform/settings/settings.h"
#include "tests/support/qtprinters.h"

using namespace corvalen::platform;
using json = nlohmann::ordered_json;

namespace {

class JsonPreferencesTest : public ::testing::Test {
protected:
    QString file() const { return m_dir.filePath(QStringLiteral("cfg/preferences.json")); }
    QByteArray fileBytes() const
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir m_dir;
};

TEST_F(JsonPreferencesTest, KeepsTypesAndOrderAcrossReopen)
{
    QString error;
    auto store = JsonPreferencesStore::open(file(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    EXPECT_TRUE(store->keys().isEmpty());
    EXPECT_TRUE(store->setValue(QStringLiteral("b"), json("text")));
    EXPECT_TRUE(store->setValue(QStringLiteral("a"), json(true)));
    EXPECT_TRUE(store->setValue(QStringLiteral("n"), json(9007199254740993LL)));
    EXPECT_TRUE(store->setValue(QStringLiteral("l"), json::array({"x", "y"})));

    auto again = JsonPreferencesStore::open(file(), &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->keys(), (QStringList{QStringLiteral("b"), QStringLiteral("a"),
                                          QStringLiteral("n"), QStringLiteral("l")}));
    EXPECT_EQ(again->value(QStringLiteral("b")), json("text"));
    EXPECT_EQ(again->value(QStringLiteral("a")), json(true));
    ASSERT_TRUE(again->value(QStringLiteral("n"))->is_number_integer());
    EXPECT_EQ(again->value(QStringLiteral("n"))->get<qint64>(), 9007199254740993LL);
    EXPECT_EQ(again->value(QStringLiteral("l")), json::array({"x", "y"}));
    EXPECT_FALSE(again->value(QStringLiteral("missing")));
    EXPECT_EQ(fileBytes(),
              QByteArray(R"({"b":"text","a":true,"n":9007199254740993,"l":["x","y"]})"));
}

TEST_F(JsonPreferencesTest, RemoveAndReload)
{
    auto store = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(store);
    store->setValue(QStringLiteral("k"), json(1));
    store->setValue(QStringLiteral("j"), json(2));
    EXPECT_TRUE(store->remove(QStringLiteral("k")));
    EXPECT_TRUE(store->remove(QStringLiteral("never")));
    EXPECT_FALSE(store->contains(QStringLiteral("k")));

    // Another writer changes the file; reload takes its values.
    auto other = JsonPreferencesStore::open(file(), nullptr);
    other->setValue(QStringLiteral("z"), json("new"));
    EXPECT_FALSE(store->contains(QStringLiteral("z")));
    EXPECT_TRUE(store->reload());
    EXPECT_EQ(store->value(QStringLiteral("z")), json("new"));
    EXPECT_EQ(store->keys(), (QStringList{QStringLiteral("j"), QStringLiteral("z")}));
}

TEST_F(JsonPreferencesTest, WritesLeaveNoTemporaryFiles)
{
    auto store = JsonPreferencesStore::open(file(), nullptr);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(store->setValue(QStringLiteral("k%1").arg(i), json(i)));
    const QStringList entries =
        QDir(QFileInfo(file()).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(entries, QStringList{QStringLiteral("preferences.json")});
}

TEST_F(JsonPreferencesTest, DamagedFileIsMovedAsideAndStoreStartsEmpty)
{
    QDir().mkpath(QFileInfo(file()).absolutePath());
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[1, 2");
    f.close();
    auto store = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->keys().isEmpty());
    QFile aside(file() + QStringLiteral(".bad"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("[1, 2"));
}

TEST_F(JsonPreferencesTest, FolderThatCannotBeCreatedCannotOpen)
{
    // A regular file where the folder should be: no user, root included, can create it.
    QFile blocker(m_dir.filePath(QStringLiteral("cfg")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    EXPECT_FALSE(JsonPreferencesStore::open(file(), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(JsonPreferencesTest, FailedWriteKeepsValueInMemoryAndSaysWhy)
{
    auto store = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(store->setValue(QStringLiteral("a"), json(1)));
    // Replace the folder with a file so the atomic write cannot create its temporary file.
    const QString folder = QFileInfo(file()).absolutePath();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(store->setValue(QStringLiteral("a"), json(2)));
    EXPECT_FALSE(store->lastError().isEmpty());
    EXPECT_EQ(store->value(QStringLiteral("a")), json(2));
}

TEST(PreferencesFactory, FileInTheConfiguredPlace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.json"));
    Settings::instance().setForTesting("preferences_file", path.toStdString());
    EXPECT_EQ(preferencesFilePath(), path);
    auto store = openPreferencesStore();
    ASSERT_TRUE(store);
    store->setValue(QStringLiteral("x"), json("y"));
    EXPECT_TRUE(QFile::exists(path));
    Settings::instance().clearForTesting();
}

TEST(PreferencesFactory, InstalledOpenerIsUsedUntilCleared)
{
    auto backing = std::make_shared<FakePreferencesStore::Backing>();
    backing->cannotOpen = true;
    setPreferencesOpener(FakePreferencesStore::opener(backing));
    QString error;
    EXPECT_FALSE(openPreferencesStore(&error));
    EXPECT_FALSE(error.isEmpty());
    backing->cannotOpen = false;
    EXPECT_TRUE(dynamic_cast<FakePreferencesStore *>(openPreferencesStore().get()));
    setPreferencesOpener({});
    EXPECT_TRUE(dynamic_cast<JsonPreferencesStore *>(openPreferencesStore().get()));
}

TEST(FakePreferences, DeniesNWritesThenSucceedsAndSurvivesReopen)
{
    auto backing = std::make_shared<FakePreferencesStore::Backing>();
    backing->denyWrites = 2;
    FakePreferencesStore store(backing);
    EXPECT_FALSE(store.setValue(QStringLiteral("a"), json(1)));
    EXPECT_FALSE(store.remove(QStringLiteral("a")));
    EXPECT_TRUE(store.setValue(QStringLiteral("a"), json(3)));
    EXPECT_EQ(store.value(QStringLiteral("a")), json(3));
    FakePreferencesStore reopened(backing);
    EXPECT_EQ(reopened.value(QStringLiteral("a")), json(3));
    EXPECT_EQ(backing->calls, (QStringList{QStringLiteral("set:a"), QStringLiteral("remove:a"),
                                           QStringLiteral("set:a")}));
}

} // namespace
