#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/e2e/corvalenprocess.h"
#include "tests/support/buildpaths.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::testing;

namespace {

// Copies the built bundle, files and permissions, into `target`.
bool copyBundle(const QString &target)
{
    const QDir source(corvalen::testing::bundleDir());
    QDirIterator it(source.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString copy = target + QLatin1Char('/') + source.relativeFilePath(file);
        if (!QDir().mkpath(QFileInfo(copy).absolutePath()) || !QFile::copy(file, copy))
            return false;
    }
    return true;
}

// The files of `pid` that are mapped into it and are named `name`.
QStringList mappedFiles(qint64 pid, const QString &name)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    for (const QString &line : QString::fromUtf8(maps.readAll()).split(u'\n')) {
        const qsizetype slash = line.indexOf(u'/');
        if (slash < 0)
            continue;
        const QString file = line.mid(slash);
        if (QFileInfo(file).fileName() == name && !files.contains(file))
            files.append(file);
    }
    return files;
}

class BundleCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(m_demo.listen(0), 0);
        m_home = std::make_unique<CorvalenHome>(m_demo.baseUrl());
        ASSERT_TRUE(m_home->isValid());
        ASSERT_TRUE(m_copyRoot.isValid());
        ASSERT_TRUE(copyBundle(m_copyRoot.filePath(QStringLiteral("Corvalen"))));
        // The app names its files by the executable's resolved folder.
        m_bundle = QFileInfo(m_copyRoot.filePath(QStringLiteral("Corvalen"))).canonicalFilePath();
    }

    corvalen::demo::DemoService m_demo;
    std::unique_ptr<CorvalenHome> m_home;
    QTemporaryDir m_copyRoot;
    QString m_bundle;
};

TEST_F(BundleCopyTest, TheBundleHoldsItsImagesAndTexts)
{
    for (const char *file : {"assets/images/icon.png", "assets/images/logo.png", "lib/l10n/en.json",
                             "lib/l10n/zh_hans.json"})
        EXPECT_TRUE(QFileInfo(m_bundle + QLatin1Char('/') + QLatin1String(file)).isFile()) << file;
}

// Started with no assets_root setting, the copy reads its own texts and runs on its own
// frameworks, not on those of the build or the sources.
TEST_F(BundleCopyTest, ACopiedBundleRunsOnWhatItCarries)
{
    CorvalenProcess app(*m_home);
    app.process().start(m_bundle + QStringLiteral("/Corvalen"));
    // The offscreen platform's locale is not Chinese: the English texts.
    const QString loaded = QStringLiteral(" texts for en from %1/lib/l10n/en.json").arg(m_bundle);
    ASSERT_TRUE(app.waitForOutput(loaded)) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("main window shown")))
        << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("no translation file")))
        << app.output().toStdString();

    // "<count> texts for ...": the file was read and held texts.
    const QString output = app.output();
    const qsizetype at = output.indexOf(loaded);
    const qsizetype lineStart = output.lastIndexOf(u' ', at - 1) + 1;
    EXPECT_GT(output.mid(lineStart, at - lineStart).toInt(), 0) << output.toStdString();

    for (const char *library : {"libApp.so", "libtoolkit_core.so", "libtoolkit_ui.so",
                                "libplatform.so", "libplatform_ui.so"}) {
        const QStringList files = mappedFiles(app.process().processId(), QLatin1String(library));
        ASSERT_EQ(files.size(), 1) << library << ": " << files.join(u' ').toStdString();
        EXPECT_EQ(files.first(), m_bundle + QStringLiteral("/Frameworks/") + QLatin1String(library))
            << library;
    }
    app.process().terminate();
    EXPECT_TRUE(app.waitForExit());
}

} // namespace
