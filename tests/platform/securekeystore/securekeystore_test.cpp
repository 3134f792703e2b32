#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/securekeystore/fakesecurekeystore.h"
#include "platform/securekeystore/filesecurekeystore.h"
#include "platform/securekeystore/securekeystore.h"
#include "platform/settings/settings.h"
#include "tests/support/runtask.h"

using namespace corvalen::platform;
using corvalen::testing::runTask;
using Code = SecureStoreError::Code;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

SecureStoreOptions account(const QString &name)
{
    return SecureStoreOptions{name, SecureAccessibility::AfterFirstUnlockThisDeviceOnly, false};
}

class FileSecureKeyStoreTest : public ::testing::Test {
protected:
    QString dir() const { return m_tmp.filePath(QStringLiteral("data/securestore")); }
    QTemporaryDir m_tmp;
};

TEST_F(FileSecureKeyStoreTest, WriteReadRemove)
{
    FileSecureKeyStore store(dir(), account(QStringLiteral("corvalen_app_config_service")));
    auto missing = runTask(store.read(QStringLiteral("user")));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->error.ok());
    EXPECT_FALSE(missing->value);

    EXPECT_TRUE(runTask(store.write(QStringLiteral("user"), QStringLiteral("v1")))->ok());
    EXPECT_TRUE(runTask(store.write(QStringLiteral("user"), QStringLiteral("v2")))->ok());
    EXPECT_TRUE(runTask(store.write(QStringLiteral("other"), QStringLiteral("o")))->ok());
    EXPECT_EQ(runTask(store.read(QStringLiteral("user")))->value, QStringLiteral("v2"));

    // A second store over the same account (a restart) sees the same entries.
    FileSecureKeyStore again(dir(), account(QStringLiteral("corvalen_app_config_service")));
    EXPECT_EQ(runTask(again.read(QStringLiteral("other")))->value, QStringLiteral("o"));
    EXPECT_TRUE(runTask(again.remove(QStringLiteral("user")))->ok());
    EXPECT_TRUE(runTask(again.remove(QStringLiteral("never")))->ok());
    EXPECT_FALSE(runTask(store.read(QStringLiteral("user")))->value);
}

TEST_F(FileSecureKeyStoreTest, AccountsAreSeparate)
{
    FileSecureKeyStore a(dir(), account(QStringLiteral("corvalen_app_config_service")));
    FileSecureKeyStore b(dir(), account(QStringLiteral("ruvo_app_config_service")));
    runTask(a.write(QStringLiteral("k"), QStringLiteral("from a")));
    EXPECT_FALSE(runTask(b.read(QStringLiteral("k")))->value);
    EXPECT_EQ(QDir(dir()).entryList(QDir::Files),
              QStringList{QStringLiteral("corvalen_app_config_service.json")});
}

TEST_F(FileSecureKeyStoreTest, FileIsOwnerOnlyInOwnerOnlyFolder)
{
    QDir().mkpath(dir());
    QFile::setPermissions(dir(), QFileDevice::Permissions(0x7755)); // rwxr-xr-x, as umask leaves it
    ASSERT_EQ(modeOf(dir()), 0755u);
    FileSecureKeyStore store(dir(), account(QStringLiteral("acct")));
    ASSERT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("secret")))->ok());
    EXPECT_EQ(modeOf(dir()), 0700u);
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    ASSERT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("secret2")))->ok());
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    EXPECT_EQ(QDir(dir()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("acct.json")});
}

TEST_F(FileSecureKeyStoreTest, NewFolderIsCreatedOwnerOnly)
{
    FileSecureKeyStore store(dir(), account(QStringLiteral("acct")));
    ASSERT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("v")))->ok());
    EXPECT_EQ(modeOf(dir()), 0700u);
}

TEST_F(FileSecureKeyStoreTest, AccountNameCannotLeaveTheFolder)
{
    FileSecureKeyStore store(dir(), account(QStringLiteral("../../escape/x")));
    ASSERT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("v")))->ok());
    EXPECT_EQ(QFileInfo(store.filePath()).absolutePath(), QFileInfo(dir()).absoluteFilePath());
    EXPECT_FALSE(QFileInfo::exists(m_tmp.filePath(QStringLiteral("escape"))));
    EXPECT_EQ(QDir(dir()).entryList(QDir::Files).size(), 1);
}

TEST_F(FileSecureKeyStoreTest, DamagedFileIsReportedNotOverwritten)
{
    FileSecureKeyStore store(dir(), account(QStringLiteral("acct")));
    ASSERT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("v")))->ok());
    QFile f(store.filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("not json");
    f.close();
    EXPECT_EQ(runTask(store.read(QStringLiteral("k")))->error.code, Code::Corrupt);
    EXPECT_EQ(runTask(store.write(QStringLiteral("k"), QStringLiteral("w")))->code, Code::Corrupt);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("not json"));
}

TEST_F(FileSecureKeyStoreTest, FolderBlockedByFileCannotOpen)
{
    QDir().mkpath(QFileInfo(dir()).absolutePath());
    QFile blocker(dir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    FileSecureKeyStore store(dir(), account(QStringLiteral("acct")));
    const SecureStoreError e = *runTask(store.write(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(e.code, Code::CannotOpen);
    EXPECT_FALSE(e.message.isEmpty());
}

TEST(SecureKeyStoreFactory, ChoosesFileStoreInConfiguredFolderOrInstalledFactory)
{
    QTemporaryDir tmp;
    Settings::instance().setForTesting("secure_store_dir",
                                       tmp.filePath(QStringLiteral("s")).toStdString());
    auto store = createSecureKeyStore(account(QStringLiteral("a")));
    auto *file = dynamic_cast<FileSecureKeyStore *>(store.get());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filePath(), tmp.filePath(QStringLiteral("s/a.json")));
    EXPECT_EQ(store->options().account, QStringLiteral("a"));

    auto backing = std::make_shared<FakeSecureKeyStore::Backing>();
    setSecureKeyStoreFactory(FakeSecureKeyStore::factory(backing));
    EXPECT_TRUE(dynamic_cast<FakeSecureKeyStore *>(
        createSecureKeyStore(account(QStringLiteral("a"))).get()));
    setSecureKeyStoreFactory({});
    EXPECT_TRUE(dynamic_cast<FileSecureKeyStore *>(
        createSecureKeyStore(account(QStringLiteral("a"))).get()));
    Settings::instance().clearForTesting();
}

TEST(FakeSecureKeyStore, DeniesNTimesThenSucceeds)
{
    auto backing = std::make_shared<FakeSecureKeyStore::Backing>();
    backing->denyTimes = 2;
    FakeSecureKeyStore store(backing, account(QStringLiteral("a")));
    EXPECT_EQ(runTask(store.write(QStringLiteral("k"), QStringLiteral("v")))->code,
              Code::AccessDenied);
    EXPECT_EQ(runTask(store.read(QStringLiteral("k")))->error.code, Code::AccessDenied);
    EXPECT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("v")))->ok());
    EXPECT_EQ(runTask(store.read(QStringLiteral("k")))->value, QStringLiteral("v"));
    EXPECT_EQ(backing->attempts, 4);
    backing->cannotOpen = true;
    EXPECT_EQ(runTask(store.read(QStringLiteral("k")))->error.code, Code::CannotOpen);
}

TEST(FakeSecureKeyStore, HeldOperationsWaitForRelease)
{
    auto backing = std::make_shared<FakeSecureKeyStore::Backing>();
    backing->holdOperations = true;
    FakeSecureKeyStore store(backing, account(QStringLiteral("a")));
    auto first = store.write(QStringLiteral("k"), QStringLiteral("1"));
    auto second = store.write(QStringLiteral("k"), QStringLiteral("2"));
    EXPECT_EQ(backing->held.size(), 2u);
    EXPECT_TRUE(store.entries().empty());
    ASSERT_TRUE(backing->releaseNewest());
    EXPECT_EQ(store.entries()[QStringLiteral("k")], QStringLiteral("2"));
    ASSERT_TRUE(backing->releaseOldest());
    EXPECT_EQ(store.entries()[QStringLiteral("k")], QStringLiteral("1"));
    EXPECT_TRUE(runTask(std::move(first))->ok());
    EXPECT_TRUE(runTask(std::move(second))->ok());
}

} // namespace
