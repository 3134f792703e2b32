// The device identity across starts and the device registration against the demo service
// on 127.0.0.1: the bodies it records, what is stored and the events logged.
#include <QRegularExpression>

#include "app/account/state/deviceidentity.h"
#include "app/account/state/deviceregistration.h"
#include "app/connection/state/vpnservice.h"
#include "app/service/countrystate.h"
#include "app/service/endpoints.h"
#include "platform/deviceinfo/fakedeviceinfosource.h"
#include "tests/app/service/api_env.h"
#include "toolkit/channel/binarymessenger.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;
namespace platform = corvalen::platform;

namespace deviceregistration_test {

// Runs the app's identity and registration code against an in-process demo service and compares
// what the service recorded, what "version" holds afterwards and which events were logged.
// DeviceSetUp replaces the platform's device details with a script the tests can edit. A start is
// initDeviceIdentity followed by registerDevice, and restart() clears the process-wide values
// between two starts while the stores stay, so the second start sees what the first one left. The
// last part checks which device id is chosen and what the identity adds to the log context.
const QString kMachine = QStringLiteral("4c4c4544-0042-3510-8052-b4c04f4d3132");
const QString kRegisterPath = QStringLiteral("/api/v3/device/register");
const QString kEventPrefix = QStringLiteral("first_open_hub_connected_");

// The factory is tied to the shared script m_device, so a test may still change the script after
// SetUp, for example clear the machine id, as long as it does so before the identity is computed.
class DeviceSetUp : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        ASSERT_NE(m_demo.listen(0), 0);
        useHost(m_demo.baseUrl());
        // The log context and the country state are process-wide and would carry over from an
        // earlier test, so they are cleared here as well as in TearDown.
        clearLogContextForTesting();
        countryState().resetForTesting();
        m_device = std::make_shared<platform::FakeDeviceInfoSource::Script>();
        m_device->info.machineId = kMachine;
        m_device->info.computerName = QStringLiteral("ann-laptop");
        m_device->info.model = QStringLiteral("ThinkPad X1");
        m_device->info.osVersion = QStringLiteral("12");
        platform::setDeviceInfoSourceFactory(platform::FakeDeviceInfoSource::factory(m_device));
    }
    void TearDown() override
    {
        // The factory, the identity and the country state outlive the fixture; they are put back
        // before the base class takes down its own environment.
        platform::setDeviceInfoSourceFactory({});
        setDeviceIdentityForTesting({});
        countryState().resetForTesting();
        clearLogContextForTesting();
        ApiEnv::TearDown();
    }

    // A later start of the same install: the process-wide values are computed anew, the
    // stores keep what they hold.
    void restart(const QString &version = QString::fromLatin1(kTestAppVersion),
                 const QString &build = QStringLiteral("234"))
    {
        // The build values and the identity are kept once computed, so both must be dropped for
        // the next start to pick up the package info registered below.
        resetBuildValuesForTesting();
        setDeviceIdentityForTesting({});
        corvalen::toolkit::ServiceLocator::instance().registerSingleton<platform::PackageInfo>(
            std::make_shared<platform::PackageInfo>(platform::PackageInfo{
                QStringLiteral("Corvalen"), QString::fromLatin1(kTestBundleId), version, build}));
    }

    // The identity is set up before the registration, as in a real start. The returned id lets a
    // test compare one start with the next.
    QString startAndRegister()
    {
        runTask(initDeviceIdentity());
        runTask(registerDevice(*m_client));
        return deviceId();
    }

    // Returns the bodies the demo service recorded for the register path, oldest first; the list
    // is empty when no request reached it.
    QList<QJsonObject> registrations()
    {
        return demo::DemoAccounts::of(m_demo).requestsTo(kRegisterPath);
    }

    // Keeps only events with the registration prefix, in the order logged, so other analytics
    // events do not disturb the comparison.
    QStringList registrationEvents() const
    {
        QStringList out;
        for (const auto &e : m_analytics->events)
            if (e.name.startsWith(kEventPrefix))
                out << e.name;
        return out;
    }

    // An empty optional means "version" was never written, which the tests tell apart from a
    // stored text.
    std::optional<QString> storedVersion() const
    {
        return m_store->getString(QStringLiteral("version"));
    }

    demo::DemoService m_demo;
    std::shared_ptr<platform::FakeDeviceInfoSource::Script> m_device;
};

// One start of the app: what an earlier start left in the store, the version and build now
// running, and the request, stored value and event that must follow.
struct RegisterCase {
    const char *name;
    const char *stored; // nullptr: nothing stored
    const char *version;
    const char *build;
    bool machine;     // the platform gives a machine id (else the demo refuses: no uuid)
    // A null here means the key is missing from the body, not that it is sent empty.
    const char *type; // nullptr: no "type" sent
    const char *storedAfter;
    // This differs from the event ending in "_null", which is logged when the stored version
    // changed but no type was sent.
    const char *event; // nullptr: none logged
};

class RegisterDevice : public DeviceSetUp, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(RegisterDevice, SendsTheTypeAndStoresWhatTheServiceAnswered)
{
    const RegisterCase &c = GetParam();
    // The earlier version has to be in the store before the start, because the type is worked out
    // by comparing it with the running one.
    if (c.stored)
        runTask(m_store->setString(QStringLiteral("version"), QString::fromLatin1(c.stored)));
    if (!c.machine)
        m_device->info.machineId.clear();
    // Needed even for a first start, since it is what puts the row's version and build in place of
    // the fixture's.
    restart(QString::fromLatin1(c.version), QString::fromLatin1(c.build));
    startAndRegister();

    const auto sent = registrations();
    // A registration goes out at every start, also when there is no type to send.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value(QStringLiteral("bundleId")).toString(),
              QString::fromLatin1(kTestBundleId));
    // The machine id is sent as its MD5 text, not raw. Without a machine id the value reads as an
    // empty string, which the demo service refuses.
    EXPECT_EQ(sent[0].value(QStringLiteral("uuid")).toString(),
              c.machine ? md5Hex(kMachine) : QString());
    // Presence is checked apart from the value because a missing key and an empty one both read as
    // an empty string.
    ASSERT_EQ(sent[0].contains(QStringLiteral("type")), c.type != nullptr);
    if (c.type) {
        EXPECT_EQ(sent[0].value(QStringLiteral("type")).toString(), QString::fromLatin1(c.type));
    }
    const std::optional<QString> after =
        c.storedAfter ? std::optional<QString>(QString::fromLatin1(c.storedAfter)) : std::nullopt;
    EXPECT_EQ(storedVersion(), after);
    EXPECT_EQ(registrationEvents(),
              c.event ? QStringList{QString::fromLatin1(c.event)} : QStringList{});
}

// Where both builds are numbers, "update" goes with the greater build: 60 against a stored 50 is
// an update although 1.2.4 is below 1.2.5, while 60 against 70 sends no type. A stored text
// without a numeric build, "1.2.3" or "1.2.3+rc1", gives no type either. The running version and
// build are stored in each case, so an older version replaces a newer one. An event is logged
// whenever the stored text changes; only 1.2.3+40 over 1.2.3+40 logs none.
INSTANTIATE_TEST_SUITE_P(
    Opens, RegisterDevice,
    ::testing::Values(RegisterCase{"FirstOpen", nullptr, "1.2.3", "40", true, "new", "1.2.3+40",
                                   "first_open_hub_connected_new"},
                      RegisterCase{"NewerVersion", "1.2.3+40", "1.2.4", "41", true, "update",
                                   "1.2.4+41", "first_open_hub_connected_update"},
                      RegisterCase{"SameVersionNewerBuild", "1.2.3+40", "1.2.3", "41", true,
                                   "update", "1.2.3+41", "first_open_hub_connected_update"},
                      RegisterCase{"SameVersionAndBuild", "1.2.3+40", "1.2.3", "40", true, nullptr,
                                   "1.2.3+40", nullptr},
                      RegisterCase{"OlderVersionNewerBuild", "1.2.5+50", "1.2.4", "60", true,
                                   "update", "1.2.4+60", "first_open_hub_connected_update"},
                      RegisterCase{"OlderVersionOlderBuild", "1.2.5+70", "1.2.4", "60", true,
                                   nullptr, "1.2.4+60", "first_open_hub_connected_null"},
                      RegisterCase{"StoredWithoutBuild", "1.2.3", "1.2.3", "7", true, nullptr,
                                   "1.2.3+7", "first_open_hub_connected_null"},
                      RegisterCase{"StoredBuildNotANumber", "1.2.3+rc1", "1.2.3", "7", true,
                                   nullptr, "1.2.3+7", "first_open_hub_connected_null"},
                      // A refusal without an error entry is an answer too.
                      RegisterCase{"RefusedFirstOpen", nullptr, "1.2.3", "40", false, "new",
                                   "1.2.3+40", "first_open_hub_connected_new"},
                      RegisterCase{"RefusedUpdate", "1.2.3+40", "1.2.4", "41", false, "update",
                                   "1.2.4+41", "first_open_hub_connected_update"}),
    [](const auto &info) { return std::string(info.param.name); });

// These rows test the demo service itself. The endpoint is called directly because registerDevice
// works out the type on its own and could not be made to send "reinstall".
struct DemoTypeCase {
    const char *name;
    const char *type;    // nullptr: none sent
    const char *refusal; // nullptr: accepted
};

class DemoRegisterTypes : public DeviceSetUp, public ::testing::WithParamInterface<DemoTypeCase> {};

TEST_P(DemoRegisterTypes, AcceptOnlyTheKindsOfOpen)
{
    const DemoTypeCase &c = GetParam();
    // The bundle id and uuid are valid ones, so a refusal can only be about the type.
    Json params = {{"bundleId", kTestBundleId}, {"uuid", md5Hex(kMachine).toStdString()}};
    // The key is left out altogether for the row without a type, which the service accepts.
    if (c.type)
        params["type"] = c.type;
    ApiRequestOptions options;
    options.params = std::move(params);
    QString refusal;
    try {
        // The Status check turns a refusing reply into an EndpointRefusal; another kind of
        // exception is not caught here and fails the test.
        runTask(callEndpoint(*m_client, endpoints::kDeviceRegister, std::move(options),
                             EndpointReply::Status));
    } catch (const EndpointRefusal &e) {
        refusal = QString::fromUtf8(e.what());
    }
    // An empty text stands for an accepted request.
    EXPECT_EQ(refusal, c.refusal ? QString::fromLatin1(c.refusal) : QString());
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoRegisterTypes,
                         ::testing::Values(DemoTypeCase{"New", "new", nullptr},
                                           DemoTypeCase{"Update", "update", nullptr},
                                           DemoTypeCase{"None", nullptr, nullptr},
                                           DemoTypeCase{"Other", "reinstall", "invalid type"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DeviceSetUp, AnUnreachableServiceStoresNothing)
{
    // No service is expected on port 1, so the connection fails and no reply arrives.
    // registerDevice must get through this without throwing, and must neither store the version
    // nor log an event.
    useHost(QStringLiteral("http://127.0.0.1:1"));
    startAndRegister();
    EXPECT_FALSE(storedVersion());
    EXPECT_TRUE(registrationEvents().isEmpty());
}

// An error reply (here: no service at the address) leaves "version" as it was, so the
// next start sends the same type again.
TEST_F(DeviceSetUp, AFailedFirstOpenIsSentAsNewAgainNextStart)
{
    // The demo service's address is kept so that the second start can reach it after the first has
    // failed.
    const QString service = m_client->currentHost();
    useHost(QStringLiteral("http://127.0.0.1:1"));
    startAndRegister();
    EXPECT_FALSE(storedVersion());
    useHost(service);
    restart();
    startAndRegister();
    const auto sent = registrations();
    // The failed attempt never arrived at the demo service, so only the second start's request is
    // recorded.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value(QStringLiteral("type")).toString(), QStringLiteral("new"));
    // The stored text is version, plus sign and build: restart()'s defaults give 2.3.4 and 234.
    EXPECT_EQ(storedVersion(), std::optional<QString>(QStringLiteral("2.3.4+234")));
    EXPECT_EQ(registrationEvents(), QStringList{QStringLiteral("first_open_hub_connected_new")});
}

TEST_F(DeviceSetUp, TheSameDeviceAcrossStarts)
{
    const QString first = startAndRegister();
    restart();
    const QString second = startAndRegister();
    // With no stored id the device id is the MD5 of the machine id, which is why it comes out the
    // same after a restart.
    EXPECT_EQ(first, md5Hex(kMachine));
    EXPECT_EQ(second, first);
    EXPECT_EQ(deviceIdentity().nativeDeviceId, kMachine);
    const auto sent = registrations();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].value(QStringLiteral("uuid")), sent[0].value(QStringLiteral("uuid")));
    // The second start is neither new nor an update.
    EXPECT_FALSE(sent[1].contains(QStringLiteral("type")));
    // One event for two starts: the second finds the running version already stored and logs
    // nothing.
    EXPECT_EQ(registrationEvents(), QStringList{QStringLiteral("first_open_hub_connected_new")});
}

TEST_F(DeviceSetUp, AStoredDeviceIdWinsOverTheMachine)
{
    // The id is written before the identity is computed; an empty result from runTask counts as a
    // failed write.
    ASSERT_TRUE(runTask(writeSecure(QStringLiteral("deviceID"), QStringLiteral("kept-id-77")))
                    .value_or(false));
    runTask(initDeviceIdentity());
    // The stored id is used as it stands, without hashing.
    EXPECT_EQ(deviceId(), QStringLiteral("kept-id-77"));
    // The registration still names the machine.
    runTask(registerDevice(*m_client));
    ASSERT_EQ(registrations().size(), 1);
    // The uuid comes from the machine id and not from deviceId(), so the two differ once an id is
    // stored.
    EXPECT_EQ(registrations()[0].value(QStringLiteral("uuid")).toString(), md5Hex(kMachine));
}

TEST_F(DeviceSetUp, WithoutMachineOrStoredIdEachStartIsANewDevice)
{
    m_device->info.machineId.clear();
    runTask(initDeviceIdentity());
    const QString first = deviceId();
    restart();
    runTask(initDeviceIdentity());
    const QString second = deviceId();
    // The made-up id has the same form as a hashed machine id: 32 lowercase hex digits.
    static const QRegularExpression md5(QStringLiteral("^[0-9a-f]{32}$"));
    EXPECT_TRUE(md5.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(md5.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);
    EXPECT_TRUE(deviceIdentity().nativeDeviceId.isEmpty());
    // value_or folds the task's optional and the read's optional into one, so this holds when no
    // id is there. The made-up id is not written to secure storage, which is why the next start
    // cannot find it again.
    EXPECT_FALSE(runTask(readSecure(QStringLiteral("deviceID"))).value_or(std::nullopt));
}

// One stored country code and app source with the log values they must lead to. An invalid
// QVariant stands for a null value, except in countryManual, where the key itself must be absent.
struct ContextCase {
    const char *name;
    const char *countryCode;
    const char *source; // nullptr: none set
    QVariant country;
    QVariant countryManual; // invalid: absent
    QVariant clipboardSource;
};

class IdentityContext : public DeviceSetUp, public ::testing::WithParamInterface<ContextCase> {};

TEST_P(IdentityContext, NamesTheDeviceTheTunnelModeAndTheCountries)
{
    const ContextCase &c = GetParam();
    // The code, and the source below, must be set before initDeviceIdentity, which builds the
    // context from them.
    runTask(m_store->setString(QStringLiteral("countryCode"), QString::fromLatin1(c.countryCode)));
    // Nothing stored: only the VPN service knows the mode (global until set otherwise).
    if (c.source)
        setAppSource(QString::fromLatin1(c.source));
    // The service is given a pointer to the messenger, so the messenger is declared first and
    // destroyed after the local vpn pointer.
    corvalen::toolkit::LocalBinaryMessenger messenger;
    auto vpn = std::make_shared<VpnService>(&messenger);
    // Registered before the identity is computed, so that the context can ask the service for its
    // mode.
    registerVpnService(vpn);
    runTask(initDeviceIdentity());

    const QVariantMap context = logContext();
    EXPECT_EQ(context.value(QStringLiteral("device")), QVariant(md5Hex(kMachine)));
    EXPECT_EQ(context.value(QStringLiteral("platform")), QVariant(QStringLiteral("macos")));
    EXPECT_EQ(context.value(QStringLiteral("device_model")),
              QVariant(QStringLiteral("ThinkPad X1")));
    EXPECT_EQ(context.value(QStringLiteral("os_version")), QVariant(QStringLiteral("12")));
    EXPECT_EQ(context.value(QStringLiteral("global_mode")), QVariant(vpn->isGlobalMode()));
    // The line above ties the value to the service; this one pins the default, so both being false
    // would not pass.
    EXPECT_EQ(context.value(QStringLiteral("global_mode")), QVariant(true));
    // The key must be there with a null value. value() returns an invalid QVariant for a missing
    // key too, so contains() is what tells the cases apart.
    EXPECT_TRUE(context.contains(QStringLiteral("is_physical_device")));
    EXPECT_FALSE(context.value(QStringLiteral("is_physical_device")).isValid());
    EXPECT_EQ(context.value(QStringLiteral("country")), c.country);
    // Unlike clipboard_source, this key is left out when there is no value for it.
    EXPECT_EQ(context.contains(QStringLiteral("country_manual")), c.countryManual.isValid());
    EXPECT_EQ(context.value(QStringLiteral("country_manual")), c.countryManual);
    EXPECT_TRUE(context.contains(QStringLiteral("clipboard_source")));
    EXPECT_EQ(context.value(QStringLiteral("clipboard_source")), c.clipboardSource);

    const auto analytics = corvalen::toolkit::ServiceLocator::instance().get<AnalyticsService>();
    const QVariantMap defaults = analytics->defaultParameters();
    // The API host is a hub host: no test hub.
    EXPECT_TRUE(defaults.contains(QStringLiteral("test_hub")));
    EXPECT_FALSE(defaults.value(QStringLiteral("test_hub")).isValid());
    // The check runs one way: each context entry must also be an analytics default, while the
    // defaults may hold further keys.
    for (auto it = context.cbegin(); it != context.cend(); ++it) {
        EXPECT_TRUE(defaults.contains(it.key())) << it.key().toStdString();
        EXPECT_EQ(defaults.value(it.key()), it.value()) << it.key().toStdString();
    }
    // Drops the registered services while the local messenger still exists.
    corvalen::toolkit::ServiceLocator::instance().reset();
}

// "jp_us" gives country us and manual country jp. "us_auto" gives us with no manual country, and
// so does "us_us", where both halves agree. The source "corvalen" is not reported as a clipboard
// source, whereas "partner" is.
INSTANTIATE_TEST_SUITE_P(
    Countries, IdentityContext,
    ::testing::Values(
        ContextCase{
            "ChosenByHand", "jp_us", "corvalen", QStringLiteral("us"), QStringLiteral("jp"), {}},
        ContextCase{"Automatic", "us_auto", nullptr, QStringLiteral("us"), {}, {}},
        ContextCase{"OtherSource",
                    "us_us",
                    "partner",
                    QStringLiteral("us"),
                    {},
                    QStringLiteral("partner")}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace deviceregistration_test
