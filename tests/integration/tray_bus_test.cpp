// The built Corvalen's tray under Xvfb, on a private session bus with a StatusNotifierWatcher
// stand-in: Qt exports the icon as a StatusNotifierItem, and the test plays the desktop
// through it (ToolTip, the com.canonical.dbusmenu layout, Activate and "clicked" events).
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QJsonDocument>
#include <QLocalSocket>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/foundation/userrecord.h"
#include "tests/e2e/corvalenprocess.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

namespace tray_bus_test {

using namespace corvalen::testing;
using json = nlohmann::ordered_json;

// The icon's own calls use this interface name twice over: as the interface that carries Activate,
// and as the first argument of the Properties Get that reads the tooltip.
constexpr auto kItemInterface = "org.kde.StatusNotifierItem";
constexpr auto kMenuInterface = "com.canonical.dbusmenu";

// One visible row of the menu, taken out of the layout tree. click() finds a row by its label and
// sends its id back in the Event call.
struct MenuEntry {
    int id = 0;
    QString label; // "-" for a separator
};

// A call answered while the event loop turns (the test's own processes keep running).
std::optional<QDBusMessage> busCall(const QDBusMessage &message)
{
    // The bus call gives up after 10 s and the loop waits up to 12 s, so a silent peer normally
    // ends as a D-Bus error reply; the wait's own limit is only the backstop.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message, 10000);
    if (!waitUntil([&pending]() { return pending.isFinished(); }, std::chrono::seconds(12)))
        return std::nullopt;
    const QDBusMessage reply = pending.reply();
    // Error replies, a timed-out call included, become the same empty result as no answer, so
    // callers have one failure to check.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return reply;
}

// Reads one layout node, which is an id, a property map and an array of children, and appends the
// visible rows depth first. The argument is a cursor even though it is const: values must be taken
// in the order of the signature, and each begin needs its matching end.
void readMenuItem(const QDBusArgument &arg, QList<MenuEntry> &out)
{
    int id = 0;
    QVariantMap properties;
    arg.beginStructure();
    arg >> id >> properties;
    // Id 0 is the root of the layout. It holds the rows but is none itself, so only its children
    // are read.
    if (id != 0) {
        const bool separator =
            properties.value(QStringLiteral("type")).toString() == QStringLiteral("separator");
        // The menu protocol leaves out properties that have their default value, so a missing
        // "visible" means the row is shown.
        const bool visible = properties.value(QStringLiteral("visible"), true).toBool();
        if (visible)
            out.append({id, separator ? QStringLiteral("-")
                                      : properties.value(QStringLiteral("label")).toString()});
    }
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // A child travels inside a variant that holds a structure of the same shape, hence the
        // recursion. Children are read for a hidden row too, because the skip above concerns only
        // that row's own entry.
        readMenuItem(child.variant().value<QDBusArgument>(), out);
    }
    arg.endArray();
    arg.endStructure();
}

class TrayBus : public ::testing::Test {
protected:
    // The order matters: the home is built from the demo service's address, so the service must
    // listen first, and the extension and the preferences need the home's directory. A failed
    // ASSERT here makes googletest skip the test body.
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
        ASSERT_NE(m_demo.listen(0), 0);
        m_home = std::make_unique<CorvalenHome>(m_demo.baseUrl());
        ASSERT_TRUE(m_home->isValid());
        ASSERT_TRUE(m_extension.start(*m_home));
        // Written before a test can start the app, so its first run already finds the agreement.
        ASSERT_TRUE(writeJson(path("preferences.json"), json{{"privacyPolicyAgreed", true}}));
        // An ASSERT that fails inside startWatcher() returns only from that function, but it still
        // counts as a fatal failure of the set-up, and the body does not run.
        if (m_watcherFirst)
            startWatcher();
    }

    // The desktop's panel: the StatusNotifierWatcher with a host.
    void startWatcher()
    {
        // Runs in the child between fork and exec. Linux then sends the watcher SIGTERM when its
        // parent dies, so a crashed test leaves no process holding the watcher's bus name.
        m_watcher.setChildProcessModifier([]() { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_watcher.start(corvalen::testing::binDir() + QStringLiteral("/statusnotifier-standin"),
                        {path("watcher.jsonl")});
        ASSERT_TRUE(m_watcher.waitForStarted(5000));
        // A started process does not yet own its name. Waiting for the registration lets the code
        // after this call count on a panel that can be found on the bus.
        ASSERT_TRUE(waitUntil([]() {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                QStringLiteral("org.kde.StatusNotifierWatcher"));
        }));
    }

    void TearDown() override
    {
        // Runs even when the set-up failed or a late panel was not reached; on a process that is
        // not running both calls return at once.
        m_watcher.terminate();
        m_watcher.waitForFinished(5000);
    }

    // Dereferences the home, so it may be called only after SetUp() has made it.
    QString path(const char *name) const { return StandInExtension::runPath(*m_home, name); }

    // The demo's signed-in user with plan time, stored as the app stores it after a sign-in:
    // the start-up then keeps a tunnel that is up.
    bool seedUser()
    {
        const QJsonObject reply =
            corvalen::demo::userReplyData(QLatin1String(corvalen::demo::kDemoUserToken));
        const json data =
            json::parse(QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString());
        // A round trip through the app's own reader and writer gives the record the shape the app
        // stores, which the raw service reply need not have.
        const json stored = corvalen::app::userToJson(corvalen::app::userFromJson(data));
        QProcess seeder;
        QProcessEnvironment env = m_home->environment();
        env.insert(QStringLiteral("CORVALEN_BUNDLE_DIR"), corvalen::testing::bundleDir());
        seeder.setProcessEnvironment(env);
        // With both streams merged, the failure message below holds the tool's error output as
        // well as its normal output.
        seeder.setProcessChannelMode(QProcess::MergedChannels);
        seeder.start(corvalen::testing::binDir() + QStringLiteral("/corvalen-seed-secure"),
                     {QStringLiteral("user"), QString::fromStdString(stored.dump())});
        // The checks short-circuit in this order because an exit code means something only once
        // the process has finished, and finished without a crash.
        const bool done = seeder.waitForFinished(int(kQuickExitLimit.count())) &&
                          seeder.exitStatus() == QProcess::NormalExit && seeder.exitCode() == 0;
        if (!done)
            ADD_FAILURE() << "seeding the user failed: " << seeder.readAll().toStdString();
        return done;
    }

    // The app's own tunnel profile, made by a first run that is ended once the profile is
    // there; empty when none appeared.
    QString makeProfile()
    {
        CorvalenProcess first(*m_home);
        first.start();
        std::string identifier;
        waitUntil(
            [&]() {
                QFile file(path("profiles.json"));
                if (file.open(QIODevice::ReadOnly)) {
                    // Exceptions are turned off for this parse. The app may be in the middle of
                    // writing the file; a partial text then gives a discarded value, which is no
                    // array, and the next pass reads again.
                    const json list = json::parse(file.readAll().toStdString(), nullptr, false);
                    if (list.is_array() && !list.empty() && list[0].is_object())
                        identifier = list[0].value("identifier", "");
                }
                // An app that ends early also ends the wait, so a failed start is reported at
                // once, as an empty identifier, and not after the full limit.
                return !identifier.empty() || !first.isRunning();
            },
            kAppStartLimit);
        // The first run is ended and waited for before the identifier is returned, so that it does
        // not share the home with the instance the test starts next.
        first.process().terminate();
        first.waitForExit(kQuickExitLimit);
        return QString::fromStdString(identifier);
    }

    // The tunnel of `profile` comes up before the app starts, as one left on by an earlier run.
    bool bringTunnelUp(const QString &profile)
    {
        QLocalSocket socket;
        socket.connectToServer(path("extension.sock"));
        if (!socket.waitForConnected(5000))
            return false;
        const json start = {{"type", "start"}, {"profile", profile.toStdString()}};
        // The extension's socket takes one JSON object per line, so the newline is what completes
        // the message.
        socket.write(QByteArray::fromStdString(start.dump() + '\n'));
        socket.flush();
        socket.waitForBytesWritten(5000);
        // Each pass asks for the status again and reads for up to 200 ms, so a reply that is late
        // or arrives in pieces only costs another pass. The match is on the raw text and relies on
        // compact JSON, with no space after the colon.
        return waitUntil([&socket]() {
            socket.write(R"({"type":"status"})"
                         "\n");
            socket.waitForReadyRead(200);
            return socket.readAll().contains(R"("status":3)");
        });
    }

    void startApp(CorvalenProcess &app)
    {
        // Builds on the home's environment, so the app sees the same files as the earlier steps.
        // It has to be set before start(), because a process takes its environment when it is
        // launched.
        QProcessEnvironment env = m_home->environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The tray needs no OpenGL. Mesa's GLX driver keeps a block from its one-time set-up,
        // and is unloaded before the leak check, which then reports it under no name at all.
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        // Hands on the bus this test is connected to. The app's item, the watcher and the test's
        // calls must all meet on that one bus.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        app.process().setProcessEnvironment(env);
        app.start();
    }

    // The bus name of the app's item, once the watcher has it.
    QString itemService(CorvalenProcess &app)
    {
        QString service;
        waitUntil(
            [&]() {
                // The watcher's record is read again on each pass and its last line counts, so the
                // newest registration wins. The result stays empty when the app ends or the limit
                // passes without one.
                const auto lines = jsonLines(path("watcher.jsonl"));
                if (!lines.empty())
                    service = QString::fromStdString(lines.back().value("service", ""));
                return !service.isEmpty() || !app.isRunning();
            },
            kAppStartLimit);
        return service;
    }

    // Returns only the title of the tooltip structure. A failed call gives an empty string, which
    // the polling callers see as a text that has not arrived yet.
    QString toolTip(const QString &service)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            service, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QLatin1String(kItemInterface) << QStringLiteral("ToolTip");
        const auto reply = busCall(get);
        if (!reply || reply->arguments().isEmpty())
            return {};
        // Get wraps the property in a variant, and a structure with no registered type stays a raw
        // argument inside it, to be unpacked by hand below.
        const QDBusArgument arg =
            reply->arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>();
        QString iconName;
        QString title;
        QString description;
        arg.beginStructure();
        arg >> iconName;
        arg.beginArray();
        // The icon pixmaps are read and dropped. The cursor has to pass them to reach the two
        // strings that follow.
        while (!arg.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray pixels;
            arg.beginStructure();
            arg >> width >> height >> pixels;
            arg.endStructure();
        }
        arg.endArray();
        arg >> title >> description;
        arg.endStructure();
        return title;
    }

    // The rows in display order. A failed call gives an empty list, so callers that need a
    // complete menu check its size or a label.
    QList<MenuEntry> menu(const QString &service)
    {
        QDBusMessage layout = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"),
                                                             QLatin1String(kMenuInterface),
                                                             QStringLiteral("GetLayout"));
        // Asks for the tree below the root (0), to any depth (-1), with no filter on the
        // properties (an empty name list).
        layout << 0 << -1 << QStringList();
        const auto reply = busCall(layout);
        QList<MenuEntry> entries;
        // The reply is a revision number followed by the root node; only the second is used.
        if (reply && reply->arguments().size() == 2)
            readMenuItem(reply->arguments().at(1).value<QDBusArgument>(), entries);
        return entries;
    }

    QStringList labels(const QString &service)
    {
        QStringList out;
        for (const MenuEntry &entry : menu(service))
            out << entry.label;
        return out;
    }

    // Reads the menu anew, so the id belongs to the current layout, and clicks the first row with
    // this label. True means that the app answered the event, not that its effect is visible yet,
    // so the tests poll for that; false also covers a missing label.
    bool click(const QString &service, const QString &label)
    {
        for (const MenuEntry &entry : menu(service)) {
            if (entry.label != label)
                continue;
            QDBusMessage event = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"),
                                                                QLatin1String(kMenuInterface),
                                                                QStringLiteral("Event"));
            // The arguments are the id, the event name, a data variant and a timestamp. The last
            // is unsigned in the protocol, hence 0u: a plain 0 would be sent as a signed integer.
            event << entry.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0))
                  << 0u;
            return busCall(event).has_value();
        }
        return false;
    }

    // What a panel sends when the icon is clicked, with the pointer position as two numbers. As
    // with click(), true says only that the call was answered.
    bool activate(const QString &service)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, QStringLiteral("/StatusNotifierItem"), QLatin1String(kItemInterface),
            QStringLiteral("Activate"));
        call << 0 << 0;
        return busCall(call).has_value();
    }

    // Searches the extension's whole record, so a stop from any moment of the test counts. Callers
    // that care about the moment must also ask beforehand.
    bool stopReachedTheExtension() const
    {
        for (const json &line : jsonLines(path("extension.jsonl")))
            if (line.contains("received") && line["received"].value("type", "") == "stop")
                return true;
        return false;
    }

    // Members are destroyed in reverse order, so the watcher and the extension go before the home
    // whose paths they use, and the home before the service it points to.
    corvalen::demo::DemoService m_demo;
    std::unique_ptr<CorvalenHome> m_home;
    StandInExtension m_extension;
    QProcess m_watcher;
    bool m_watcherFirst = true;
};

// The app starts before the panel (an autostart entry before the desktop's panel).
class TrayBusLatePanel : public TrayBus {
protected:
    // The flag must change before the base set-up runs, because that is where it is read. The test
    // then calls startWatcher() itself.
    void SetUp() override
    {
        m_watcherFirst = false;
        TrayBus::SetUp();
    }
};

// The user, the profile and the running tunnel are prepared in that order before the app under
// test starts, so the app meets a tunnel that is already up and its quit has something to stop.
TEST_F(TrayBus, TheIconsMenuShowsHidesAndQuitsWithTheTunnelStoppedFirst)
{
    ASSERT_TRUE(seedUser());
    const QString profile = makeProfile();
    ASSERT_FALSE(profile.isEmpty());
    ASSERT_TRUE(bringTunnelUp(profile));
    CorvalenProcess app(*m_home);
    startApp(app);
    const QString service = itemService(app);
    ASSERT_FALSE(service.isEmpty()) << app.output().toStdString();

    // The first refresh (the service's texts) brings the status line and the tooltip.
    ASSERT_TRUE(waitUntil(
        [&]() { return toolTip(service).startsWith(QStringLiteral("Corvalen ( Connected")); },
        kAppStartLimit))
        << toolTip(service).toStdString() << app.output().toStdString();
    const QStringList shown = labels(service);
    // Fatal, because the lines below index into the list. The six rows are the status, a
    // separator, Show, Hide, a separator and Quit.
    ASSERT_EQ(shown.size(), 6) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.at(0).startsWith(QStringLiteral("Connected"))) << shown.at(0).toStdString();
    EXPECT_EQ(shown.mid(1),
              (QStringList{QStringLiteral("-"), QStringLiteral("Show"), QStringLiteral("Hide"),
                           QStringLiteral("-"), QStringLiteral("Quit")}));

    // The menu serves as the view of the window's state: the Hide row goes away once the window is
    // hidden and is back after the icon is activated.
    ASSERT_TRUE(click(service, QStringLiteral("Hide")));
    EXPECT_TRUE(waitUntil([&]() { return !labels(service).contains(QStringLiteral("Hide")); }));
    ASSERT_TRUE(activate(service));
    EXPECT_TRUE(waitUntil([&]() { return labels(service).contains(QStringLiteral("Hide")); }));

    // With no stop on record at this point, one found after the exit must have come from quitting.
    ASSERT_FALSE(stopReachedTheExtension()) << "the tunnel went down before the quit";
    ASSERT_TRUE(click(service, QStringLiteral("Quit")));
    ASSERT_TRUE(app.waitForExit(kAppStartLimit)) << app.output().toStdString();
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0) << app.output().toStdString();
    EXPECT_TRUE(stopReachedTheExtension());
    // Neither the stop nor the destroy failed; nothing went wrong before the quit either
    // (the last refresh may meet the channel closing as the app ends).
    const QStringList trayErrors = m_home->logMessages().filter(QStringLiteral("Tray error"));
    // The lookahead keeps the lines that do not contain "channel_closed": "Tray error: a
    // channel_closed" is dropped, "Tray error: b" stays and fails the test. The failure message
    // prints both kinds.
    const QStringList beforeTheEnd =
        QStringList(trayErrors).filter(QRegularExpression(QStringLiteral("^(?!.*channel_closed)")));
    EXPECT_TRUE(beforeTheEnd.isEmpty()) << trayErrors.join(u'\n').toStdString();
}

// The tray comes when the panel does, with the menu the app set meanwhile.
TEST_F(TrayBusLatePanel, TheIconAppearsWhenThePanelStartsAfterTheApp)
{
    CorvalenProcess app(*m_home);
    startApp(app);
    // Running, the tray set up in vain: no panel yet.
    ASSERT_TRUE(waitUntil(
        [&]() {
            return m_home->logMessages().contains(QStringLiteral("r()e")) || !app.isRunning();
        },
        kAppStartLimit))
        << app.output().toStdString();
    // The wait above also succeeds when the app has exited; this tells the two outcomes apart.
    ASSERT_TRUE(app.isRunning());
    startWatcher();
    const QString service = itemService(app);
    ASSERT_FALSE(service.isEmpty()) << "the item registers once the panel is there\n"
                                    << app.output().toStdString();
    // A name in the watcher's record does not show that the menu can be read yet, so the layout is
    // polled as well.
    ASSERT_TRUE(waitUntil([&]() { return labels(service).contains(QStringLiteral("Quit")); },
                          kAppStartLimit))
        << labels(service).join(u'|').toStdString();
    EXPECT_TRUE(labels(service).contains(QStringLiteral("Show")));
    // No tunnel was brought up for this test, so only the fixed start of the tooltip is compared,
    // not a connection state.
    EXPECT_TRUE(
        waitUntil([&]() { return toolTip(service).startsWith(QStringLiteral("Corvalen ( ")); },
                  kAppStartLimit))
        << toolTip(service).toStdString();
    app.process().terminate();
    EXPECT_TRUE(app.waitForExit(kAppStartLimit));
}

} // namespace tray_bus_test
