// The default download folder for update packages: a fresh private folder in the
// temporary folder, never a fixed name that anyone could have taken beforehand.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/privileged/downloadfolder.h"
#include "platform/settings/settings.h"
#include "tests/support/files.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace corvalen::platform;
using corvalen::testing::modeOf;

namespace {

TEST(DownloadFolder, TheDefaultIsAFreshPrivateFolderWhateverWasPlanted)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 01777), 0);
    // What another user could have made of the old fixed name.
    const QString planted = tmp + QStringLiteral("/Corvalen-") + QString::number(::getuid());
    QFile file(planted);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("planted");
    file.close();
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp));
    Settings::instance().clearForTesting();

    const QString folder = appDownloadFolder();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(tmp) +
                                   QStringLiteral("/Corvalen-[A-Za-z0-9]{6}$"))
                    .match(folder)
                    .hasMatch())
        << folder.toStdString();
    EXPECT_EQ(ensureAppDownloadFolder(folder), std::nullopt);
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    // The same folder for the whole run: the host's installer looks in it too.
    EXPECT_EQ(appDownloadFolder(), folder);
    EXPECT_TRUE(QFileInfo(planted).isFile());

    // A configured folder is still held to the rules: a file there is refused.
    Settings::instance().setForTesting("download_dir", planted.toStdString());
    EXPECT_EQ(appDownloadFolder(), planted);
    EXPECT_NE(ensureAppDownloadFolder(planted), std::nullopt);
    Settings::instance().clearForTesting();
    if (savedTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);
}

} // namespace
