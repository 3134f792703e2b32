// The built Corvalen under a careless umask and a broken desktop: every folder it makes is
// closed to others whatever the umask, and without a usable data folder the log still goes
// to a private folder in the temporary folder.
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "tests/e2e/corvalenprocess.h"
#include "tools/demo-service/demoservice.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace corvalen::testing;

namespace {

mode_t modeBits(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

enum class Desktop {
    UmaskZero,    // umask 000, and no XDG folder made yet: the app makes them all
    NoDataFolder, // XDG_DATA_HOME is a file: no support folder can be made there
};

struct ModesRow {
    const char *name;
    Desktop desktop;
};

class FileModesTest : public ::testing::TestWithParam<ModesRow> {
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

// The folders under `top` (not `top` itself) that someone else could write into: open for
// writing to group or others, and reachable, every folder between `top` and it open for
// them to pass (a home is usually 0755, the temporary folder 1777).
QStringList foldersOthersMayWrite(const QString &top)
{
    QStringList open;
    QDirIterator it(top, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString folder = it.next();
        if (QFileInfo(folder).isSymLink() || (modeBits(folder) & 022) == 0)
            continue;
        bool reachable = true;
        for (QString up = QFileInfo(folder).absolutePath(); up != top && up.startsWith(top);
             up = QFileInfo(up).absolutePath())
            reachable = reachable && (modeBits(up) & 011) != 0;
        if (reachable)
            open.append(QStringLiteral("%1 (%2)").arg(folder).arg(modeBits(folder), 4, 8,
                                                                  QLatin1Char('0')));
    }
    return open;
}

TEST_P(FileModesTest, TheAppsFoldersAreItsOwnAndItsLogIsWritten)
{
    const QString home = m_home->path("home");
    const QString tmp = m_home->path("tmp");
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 01777), 0);
    CorvalenProcess app(*m_home);
    QProcessEnvironment env = m_home->environment();
    switch (GetParam().desktop) {
    case Desktop::UmaskZero:
        // Nothing of the desktop's folders there yet: whatever the app needs, it makes.
        for (const char *sub : {"home/.config", "home/.local", "home/.cache"})
            ASSERT_TRUE(QDir(m_home->path(sub)).removeRecursively());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        app.process().setChildProcessModifier([]() { ::umask(0); });
        break;
    case Desktop::NoDataFolder: {
        const QString data = m_home->path("home/.local/share");
        ASSERT_TRUE(QDir(data).removeRecursively());
        QFile blocker(data);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        break;
    }
    }
    app.process().setProcessEnvironment(env);
    app.start();
    ASSERT_TRUE(waitUntil(
        [&]() {
            return m_home->logMessages().contains(QStringLiteral("r()e")) || !app.isRunning();
        },
        kAppStartLimit))
        << "the start-up's last marker is not in any log; output:\n"
        << app.output().toStdString();
    app.process().terminate();
    ASSERT_TRUE(app.waitForExit(kAppStartLimit));

    EXPECT_EQ(foldersOthersMayWrite(home), QStringList());
    EXPECT_EQ(foldersOthersMayWrite(tmp), QStringList());
    const QString log = m_home->logFile();
    EXPECT_EQ(modeBits(log), mode_t(0600)) << log.toStdString();
    EXPECT_EQ(modeBits(QFileInfo(log).absolutePath()), mode_t(0700)) << log.toStdString();
    if (GetParam().desktop == Desktop::NoDataFolder) {
        // In the temporary folder, in a folder of a name nobody could foresee.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(tmp) +
                                       QStringLiteral("/corvalen-logs-[A-Za-z0-9]{6}/logs\\.txt$"))
                        .match(log)
                        .hasMatch())
            << log.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, FileModesTest,
                         ::testing::Values(ModesRow{"UmaskZero", Desktop::UmaskZero},
                                           ModesRow{"NoDataFolder", Desktop::NoDataFolder}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
