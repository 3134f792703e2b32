// The share-sheet stand-in: one JSON line per accepted share, refusals of ill-formed calls,
// a private record file that replaces a planted link.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/plugins/sharesheetplugin.h"
#include "platform/settings/settings.h"
#include "tests/host/testregistry.h"
#include "tests/support/runtask.h"
#include "toolkit/channel/methodchannel.h"

#include <sys/stat.h>

namespace sharesheetplugin_test {

using namespace corvalen::platform;
using namespace corvalen::testing;
using corvalen::toolkit::MethodChannel;
using corvalen::toolkit::MethodResponse;

// Sends the plugin's record file into a temporary directory through the settings, makes calls over
// the method channel and reads the file back. The records directory is not created here, so the
// first share normally has to do it.
class ShareSheetStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("records/share.jsonl"));
        // Set before the plugin is registered, so that it cannot see any other path. TearDown
        // clears it because the settings outlive the fixture.
        Settings::instance().setForTesting("share_sheet_record_file", m_file.toStdString());
        ShareSheetPlugin::registerWith(m_registry, PluginHost{});
    }
    void TearDown() override { Settings::instance().clearForTesting(); }

    MethodResponse call(const QString &method, const QVariant &arguments)
    {
        MethodChannel channel(&m_registry.messenger(),
                              QLatin1String(ShareSheetPlugin::kChannelName));
        return runTask(channel.invokeMethod(method, arguments)).value_or(MethodResponse{});
    }
    // A file that does not exist gives an empty list, which is how the refusal tests see that
    // nothing was written. The newline after the last record leaves an empty piece after the
    // split, which is skipped.
    QList<QJsonObject> lines() const
    {
        QFile file(m_file);
        QList<QJsonObject> out;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    out.append(QJsonDocument::fromJson(line).object());
        return out;
    }

    QTemporaryDir m_dir;
    QString m_file;
    TestRegistry m_registry;
};

TEST_F(ShareSheetStandIn, RecordsEachShareAsALine)
{
    ASSERT_TRUE(call(QStringLiteral("share"),
                     QVariantMap{{QStringLiteral("text"), QStringLiteral("https://r.test")}})
                    .isSuccess());
    const QVariantMap files{
        {QStringLiteral("paths"), QStringList{QStringLiteral("/x/a.png")}},
        {QStringLiteral("mimeTypes"), QStringList{QStringLiteral("image/png")}}};
    ASSERT_TRUE(call(QStringLiteral("shareFiles"), files).isSuccess());
    const QList<QJsonObject> recorded = lines();
    ASSERT_EQ(recorded.size(), 2);
    // QJsonObject keeps its keys sorted, so the compact text is stable and can be compared whole:
    // "mimeTypes" comes before "paths" whatever order they were sent in.
    EXPECT_EQ(QJsonDocument(recorded[0]).toJson(QJsonDocument::Compact),
              QByteArray(R"({"method":"share","text":"https://r.test"})"));
    EXPECT_EQ(
        QJsonDocument(recorded[1]).toJson(QJsonDocument::Compact),
        QByteArray(R"({"method":"shareFiles","mimeTypes":["image/png"],"paths":["/x/a.png"]})"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(m_file).constData(), &st), 0);
    // The mask drops the file type bits that stat also reports. What is left must be access for
    // the owner alone, 0600 for the file and 0700 for its directory.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(m_file).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

struct RefusalCase {
    const char *label;
    const char *method;
    QVariantMap arguments;
};

class ShareSheetRefusals : public ShareSheetStandIn,
                           public ::testing::WithParamInterface<RefusalCase> {};

// Looks at the file as well as the answer, because a call could report an error after it had
// already written a line.
TEST_P(ShareSheetRefusals, AnswerArgumentErrorAndRecordNothing)
{
    const MethodResponse response =
        call(QString::fromLatin1(GetParam().method), GetParam().arguments);
    EXPECT_TRUE(response.isError());
    EXPECT_EQ(response.code, QStringLiteral("argument_error"));
    EXPECT_TRUE(lines().isEmpty());
}

// An empty list of paths is refused like a missing one. In the last row the paths are valid, so
// the mimeTypes given as a single text are the sole cause.
INSTANTIATE_TEST_SUITE_P(
    Rows, ShareSheetRefusals,
    ::testing::Values(
        RefusalCase{"noText", "share", {}},
        RefusalCase{"textNotAText", "share", {{QStringLiteral("text"), 5}}},
        RefusalCase{"noPaths", "shareFiles", {}},
        RefusalCase{"emptyPaths", "shareFiles", {{QStringLiteral("paths"), QStringList{}}}},
        RefusalCase{"pathNotAText", "shareFiles", {{QStringLiteral("paths"), QVariantList{1}}}},
        RefusalCase{"typesNotAList",
                    "shareFiles",
                    {{QStringLiteral("paths"), QStringList{QStringLiteral("/a")}},
                     {QStringLiteral("mimeTypes"), QStringLiteral("image/png")}}}),
    [](const auto &info) { return std::string(info.param.label); });

// An unknown method is answered as not implemented, which is a different reply from the argument
// errors above.
TEST_F(ShareSheetStandIn, OtherMethodsAreNotImplemented)
{
    EXPECT_TRUE(call(QStringLiteral("shareUri"), QVariantMap{}).isNotImplemented());
}

TEST_F(ShareSheetStandIn, ReplacesALinkPlantedAtTheRecordFile)
{
    // The directory must exist before a link can be placed in it; no share has been made yet that
    // would have created it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(m_file).absolutePath()));
    const QString victim = m_dir.filePath(QStringLiteral("victim"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // If the share were written through the link, its line would end up in the victim file. The
    // unchanged "keep" rules that out.
    ASSERT_TRUE(QFile::link(victim, m_file));
    ASSERT_TRUE(
        call(QStringLiteral("share"), QVariantMap{{QStringLiteral("text"), QStringLiteral("t")}})
            .isSuccess());
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(m_file).isSymLink());
    // The share was not lost either: its one line is in the regular file that took the link's
    // place.
    EXPECT_EQ(lines().size(), 1);
}

} // namespace sharesheetplugin_test
