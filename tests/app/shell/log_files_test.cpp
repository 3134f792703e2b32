// The files the logs and analytics write: private folders and modes, no symbolic links
// followed, the analytics file's rotation.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/foundation/applog.h"
#include "platform/analytics/fileanalyticsrecorder.h"
#include "tests/app/shell/startup_fixture.h"
#include "tests/support/files.h"

#include <sys/stat.h>

using namespace corvalen::app;
using corvalen::platform::FileAnalyticsRecorder;
using corvalen::platform::kAnalyticsFileLimit;
using corvalen::platform::kAnalyticsFileName;

using corvalen::testing::modeOf;

namespace log_files_test {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Collects the warnings written while it lives.
class WarningCatcher {
public:
    WarningCatcher()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&WarningCatcher::handle);
    }
    ~WarningCatcher() { qInstallMessageHandler(m_previous); }
    WarningCatcher(const WarningCatcher &) = delete;
    WarningCatcher &operator=(const WarningCatcher &) = delete;

    static bool saw(const QString &text)
    {
        for (const QString &line : s_lines)
            if (line.contains(text))
                return true;
        return false;
    }
    static QString all() { return s_lines.join(u'\n'); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtWarningMsg)
            s_lines.append(message);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// The files under a given umask, in a fresh home: the support folder the app looks up
// itself, the log file and the analytics file.
struct ModeRow {
    const char *name;
    mode_t umask;
    bool widenFirst; // the folder and the files exist already with wide modes
};

class LogFileModes : public ::testing::TestWithParam<ModeRow> {
protected:
    void SetUp() override
    {
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", m_home.path().toLocal8Bit());
        m_oldMask = ::umask(GetParam().umask);
    }
    void TearDown() override
    {
        ::umask(m_oldMask);
        resetAppLoggersForTesting();
        setAppSupportDir(std::nullopt);
        qputenv("HOME", m_oldHome);
    }

    QTemporaryDir m_home;
    QByteArray m_oldHome;
    mode_t m_oldMask = 022;
};

TEST_P(LogFileModes, AreOwnerOnlyWhateverTheUmask)
{
    setAppSupportDirLookupForTesting(nullptr);
    const QString expectedDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_TRUE(expectedDir.startsWith(m_home.path())) << expectedDir.toStdString();
    if (GetParam().widenFirst) {
        ASSERT_TRUE(QDir().mkpath(expectedDir));
        ASSERT_EQ(::chmod(QFile::encodeName(expectedDir).constData(), 0777), 0);
        for (const char *name : {"logs.txt", kAnalyticsFileName}) {
            const QString path = expectedDir + u'/' + QLatin1String(name);
            writeFile(path, "old\n");
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
        }
    }

    setAppSupportDir(lookUpAppSupportDir());
    ASSERT_EQ(appSupportDir().value_or(QString()), expectedDir);
    createAppLoggers();
    prodLog(QStringLiteral("entry"));
    FileAnalyticsRecorder recorder(appLogDir());
    ASSERT_TRUE(recorder.logEvent(QStringLiteral("app_open"), {}));

    EXPECT_EQ(modeOf(appLogDir()), mode_t(0700));
    EXPECT_EQ(modeOf(appLogFile()), mode_t(0600));
    EXPECT_EQ(modeOf(recorder.filePath()), mode_t(0600));
    EXPECT_TRUE(readAll(appLogFile()).contains("entry"));
    EXPECT_FALSE(readAll(appLogFile()).contains("old")) << "emptied when opened";
}

INSTANTIATE_TEST_SUITE_P(Masks, LogFileModes,
                         ::testing::Values(ModeRow{"Umask022", 022, false},
                                           ModeRow{"Umask000", 000, false},
                                           ModeRow{"Umask000WideFilesBefore", 000, true},
                                           ModeRow{"Umask022WideFilesBefore", 022, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LogFilePlantedLink, IsRefusedAndItsTargetLeftAlone)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    writeFile(victim, "precious\n");
    const QString path = dir.filePath(QStringLiteral("logs.txt"));
    ASSERT_TRUE(QFile::link(victim, path));

    WarningCatcher warnings;
    LogFile file(path);
    file.write(QStringLiteral("entry"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readAll(victim), QByteArray("precious\n"));
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_TRUE(WarningCatcher::saw(QStringLiteral("symbolic link")))
        << WarningCatcher::all().toStdString();
}

TEST(LogFilePlantedLink, ADanglingLinkCreatesNothing)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("made-by-us"));
    const QString path = dir.filePath(QStringLiteral("logs.txt"));
    ASSERT_TRUE(QFile::link(target, path));
    LogFile file(path);
    file.write(QStringLiteral("entry"));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(AnalyticsFilePlantedLink, IsRefusedOnceSaidAndItsTargetLeftAlone)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    writeFile(victim, "precious\n");
    FileAnalyticsRecorder recorder(dir.path());
    ASSERT_TRUE(QFile::link(victim, recorder.filePath()));

    WarningCatcher warnings;
    EXPECT_FALSE(recorder.logEvent(QStringLiteral("app_open"), {}));
    EXPECT_FALSE(recorder.logEvent(QStringLiteral("app_open"), {}));
    EXPECT_EQ(readAll(victim), QByteArray("precious\n"));
    EXPECT_TRUE(WarningCatcher::saw(QStringLiteral("symbolic link")))
        << WarningCatcher::all().toStdString();
    EXPECT_EQ(WarningCatcher::all().count(QStringLiteral("symbolic link")), 1)
        << "said once, not per event";
}

TEST(AnalyticsFileFolder, ASharedFolderIsNotWrittenTo)
{
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    FileAnalyticsRecorder recorder(dir.path());
    EXPECT_FALSE(recorder.logEvent(QStringLiteral("app_open"), {}));
    EXPECT_FALSE(QFileInfo::exists(recorder.filePath()));
}

QByteArray eventLine(int i)
{
    return QByteArray(R"({"name":"e)") + QByteArray::number(i) +
           R"(","parameters":{},"defaults":{}})" + '\n';
}

TEST(AnalyticsFileRotation, KeepsOneOlderFileAndNoLineIsLostOrSplit)
{
    QTemporaryDir dir;
    const qint64 limit = eventLine(0).size() * 3; // three short lines a file
    FileAnalyticsRecorder recorder(dir.path(), limit);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(recorder.logEvent(QStringLiteral("e%1").arg(i), {}));

    // 0-2 went first, 3-5 went into the older file, 6-7 are current.
    EXPECT_EQ(readAll(recorder.filePath()), eventLine(6) + eventLine(7));
    EXPECT_EQ(readAll(recorder.oldFilePath()), eventLine(3) + eventLine(4) + eventLine(5));
    EXPECT_EQ(modeOf(recorder.filePath()), mode_t(0600));
    EXPECT_EQ(modeOf(recorder.oldFilePath()), mode_t(0600));
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files, (QStringList{QLatin1String(kAnalyticsFileName),
                                  QLatin1String(kAnalyticsFileName) + u".1"}));
}

TEST(AnalyticsFileRotation, ALineLargerThanTheLimitStillGetsWritten)
{
    QTemporaryDir dir;
    FileAnalyticsRecorder recorder(dir.path(), 10);
    ASSERT_TRUE(recorder.logEvent(QStringLiteral("a"), {}));
    ASSERT_TRUE(recorder.logEvent(QStringLiteral("b"), {}));
    EXPECT_TRUE(readAll(recorder.filePath()).contains(R"("name":"b")"));
    EXPECT_TRUE(readAll(recorder.oldFilePath()).contains(R"("name":"a")"));
}

TEST(AnalyticsFileRotation, StartsAtTheBuiltInLimit)
{
    QTemporaryDir dir;
    FileAnalyticsRecorder recorder(dir.path());
    const QString path = recorder.filePath();
    const QByteArray line = eventLine(0);
    writeFile(path, QByteArray(kAnalyticsFileLimit - line.size(), 'x'));
    ASSERT_TRUE(recorder.logEvent(QStringLiteral("e0"), {}));
    EXPECT_FALSE(QFileInfo::exists(recorder.oldFilePath())) << "the line fits exactly";
    ASSERT_TRUE(recorder.logEvent(QStringLiteral("e1"), {}));
    EXPECT_EQ(QFileInfo(recorder.oldFilePath()).size(), kAnalyticsFileLimit);
    EXPECT_EQ(readAll(path), eventLine(1));
}

TEST(AnalyticsFileRotation, ALinkPlantedAsTheOlderFileIsReplacedNotFollowed)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    writeFile(victim, "precious\n");
    FileAnalyticsRecorder recorder(dir.path(), eventLine(0).size());
    ASSERT_TRUE(QFile::link(victim, recorder.oldFilePath()));
    ASSERT_TRUE(recorder.logEvent(QStringLiteral("e0"), {}));
    ASSERT_TRUE(recorder.logEvent(QStringLiteral("e1"), {}));
    EXPECT_EQ(readAll(victim), QByteArray("precious\n"));
    EXPECT_FALSE(QFileInfo(recorder.oldFilePath()).isSymLink());
    EXPECT_EQ(readAll(recorder.oldFilePath()), eventLine(0));
}

} // namespace log_files_test
