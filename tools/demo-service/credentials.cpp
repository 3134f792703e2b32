/*
 * Keeps the demo's accounts, each with its sign-in details, plan and device tokens, and turns a
 * token into the user reply the app reads. The constructor fills m_accounts with fixed accounts;
 * later sign-ins add devices through issueToken, and the guest account appears when it is first
 * needed. A token is looked up among the stored devices first, and one sealed by an earlier run is
 * then added to the account it names. Lookups return pointers into m_accounts, which hold only
 * until another account is added. Uids and token ids come from two running counters, so the order
 * in which accounts are created decides their numbers.
 */
#include "tools/demo-service/credentials.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

namespace corvalen::demo {

namespace {

// The text carries no zone mark, so the conversion to UTC here is what keeps the times in the
// replies comparable.
QString credentialsTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Describes the device only; issueToken adds the id, the token and the time of last use.
QJsonObject credentialsDevice(const QString &device, const QString &name, const QString &model,
                              const QString &osVersion)
{
    return {{QStringLiteral("device"), device},
            {QStringLiteral("device_name"), name},
            {QStringLiteral("device_model"), model},
            {QStringLiteral("platform"), QStringLiteral("macos")},
            {QStringLiteral("device_os_version"), osVersion}};
}

// Tokens handed out at a sign-in name their account and carry this demo's seal, so that
// a service started again (the run command's next launch, with the app's stored sign-in)
// takes the tokens an earlier one handed out; the part of the process keeps two runs'
// tokens apart. The key is no secret: this is a demo.
constexpr char kTokenSealKey[] = "corvalen-demo-token-seal";

// The first 12 hex digits of an HMAC-SHA-256 over the token's body. The length has to agree with
// the last group of the pattern in sealedTokenUid, or no token would be recognised after a
// restart.
QString tokenSeal(const QString &body)
{
    return QString::fromLatin1(QMessageAuthenticationCode::hash(body.toUtf8(),
                                                                QByteArray(kTokenSealKey),
                                                                QCryptographicHash::Sha256)
                                   .toHex()
                                   .left(12));
}

const QString &processPart()
{
    // Drawn once per process and padded to six lowercase hex digits, as sealedTokenUid expects: 42
    // becomes "00002a".
    static const QString part = QStringLiteral("%1").arg(
        QRandomGenerator::global()->bounded(0x1000000), 6, 16, QLatin1Char('0'));
    return part;
}

// The uid a sealed token names; empty for any other text.
QString sealedTokenUid(const QString &token)
{
    // Group 1 is the sealed body, group 2 the uid and group 3 the seal. The pattern mirrors the
    // text issueToken builds, so the two have to change together.
    static const QRegularExpression shape(
        QStringLiteral("^(demo-token-([0-9]+)-[0-9]+-[0-9a-f]{6})-([0-9a-f]{12})$"));
    const QRegularExpressionMatch match = shape.match(token);
    // The seal is computed again from the body, so a token with another uid or id put in does not
    // match. Whether the uid still has an account is left to the caller.
    if (!match.hasMatch() || tokenSeal(match.captured(1)) != match.captured(3))
        return {};
    return match.captured(2);
}

// A device token the service issued before it started.
QJsonObject seededDevice(int id, const QString &token, const QString &device, const QString &name,
                         const QString &model, const QString &platform, const QString &osVersion,
                         const QString &lastUsed)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("token"), token},
            {QStringLiteral("device"), device},
            {QStringLiteral("device_name"), name},
            {QStringLiteral("device_model"), model},
            {QStringLiteral("platform"), platform},
            {QStringLiteral("device_os_version"), osVersion},
            {QStringLiteral("last_used"), lastUsed}};
}

// The devices of an account seeded with a token: that token's (a laptop), a phone and a
// tablet last used in 1999.
QJsonArray seededDevices(const QString &uid, const QString &token)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString prefix = QStringLiteral("demo-token-%1-").arg(uid);
    // The phone's and the tablet's tokens have neither a process part nor a seal. They are found
    // as stored devices, not through sealedTokenUid. Their ids repeat from one seeded account to
    // the next, which works because removeToken looks inside one account.
    return {
        seededDevice(kDemoOwnTokenId, token, QStringLiteral("5f0c3a9e1b7d4c2a8e6f1d3b9a7c5e21"),
                     QStringLiteral("Demo laptop"), QStringLiteral("MacBookPro18,3"),
                     QStringLiteral("macos"), QStringLiteral("14.5"), credentialsTime(now)),
        seededDevice(kDemoPhoneTokenId, prefix + QString::number(kDemoPhoneTokenId),
                     QStringLiteral("a41d8cd98f00b204e9800998ecf8427e"),
                     QStringLiteral("Demo phone"), QStringLiteral("iPhone15,2"),
                     QStringLiteral("ios"), QStringLiteral("17.4"),
                     credentialsTime(now.addDays(-3))),
        seededDevice(kDemoTabletTokenId, prefix + QString::number(kDemoTabletTokenId),
                     QStringLiteral("0c2e7d9b6a5f4e3d2c1b0a9f8e7d6c5b"),
                     QStringLiteral("Old tablet"), QStringLiteral("iPad7,5"), QStringLiteral("ios"),
                     QStringLiteral("12.5"), QStringLiteral("1999-12-31 10:00:00")),
    };
}

// One account whose token was issued before the service started.
struct SeededAccount {
    const char *uid;
    // Becomes the token of the account's laptop entry in seededDevices.
    const char *token;
    const char *name;
    const char *password;
    const char *oid;
    const char *type;
    // Sent to the app as this one text, several roles separated by commas.
    const char *roles;
    const char *reason; // nullptr: status "ok"
    // Days from the moment of each reply to the plan's end; a negative number puts the end in the
    // past.
    int endDays;
    bool unlimited;
    // Sets the data allowance to 0. The refusal that goes with it comes from `reason`, not from
    // this flag.
    bool dataUsedUp;
    // The user reply then carries an empty token text, while the token's id is still sent.
    bool tokenTextHidden;
};

// `reason` alone decides whether a reply says "ok" or "fail"; nothing derives it from the other
// columns. A row therefore has to agree with itself, as the expired account does with "not time"
// and -2 days.
const SeededAccount kSeededAccounts[] = {
    {kDemoUserUid, kDemoUserToken, kDemoUserName, kDemoUserPassword, kDemoPlanOid, "vip", "Tester",
     nullptr, 30, false, false, false},
    {kDemoExpiredUid, kDemoExpiredToken, kDemoExpiredName, kDemoExpiredPassword, "ord-10002",
     "regular", "", "not time", -2, true, false, false},
    {kDemoNoFlowUid, kDemoNoFlowToken, kDemoNoFlowName, kDemoNoFlowPassword, "ord-10003", "regular",
     "", "not flow", 12, false, true, false},
    {kDemoAdminUid, kDemoAdminToken, kDemoAdminName, kDemoAdminPassword, "ord-10004", "vip",
     "Admin, Tester", nullptr, 365, true, false, true},
};

} // namespace

// Tokens kept from an earlier run name their account by uid, and addAccount numbers accounts in
// the order of these calls. Putting a new call between them would shift the later uids and let an
// old token open a different account; add new ones at the end.
DemoCredentials::DemoCredentials(QObject *parent)
    : QObject(parent)
{
    for (const SeededAccount &seeded : kSeededAccounts) {
        const QString name = QLatin1String(seeded.name);
        // Filled by position: name, e-mail, phone, password, whether the account is active, and
        // its device limit.
        DemoAccountSpec spec{name,      name + QStringLiteral("@corvalen.example"),
                             QString(), QLatin1String(seeded.password),
                             true,      5};
        spec.plan.oid = QLatin1String(seeded.oid);
        spec.plan.type = QLatin1String(seeded.type);
        spec.plan.roles = QLatin1String(seeded.roles);
        spec.plan.reason = seeded.reason ? QLatin1String(seeded.reason) : QString();
        spec.plan.endDays = seeded.endDays;
        spec.plan.unlimited = seeded.unlimited;
        // 50 times 1073741824 bytes, which is 50 of the guest's trial allowances.
        spec.plan.allFlow = seeded.dataUsedUp ? 0.0 : 53687091200.0;
        spec.plan.score = 1250;
        spec.plan.since = QStringLiteral("2025-06-01 09:00:00");
        spec.plan.tokenTextHidden = seeded.tokenTextHidden;
        // The reference points into m_accounts and is used up before the next round adds another
        // account.
        DemoAccount &account = addSeeded(QLatin1String(seeded.uid), std::move(spec));
        account.devices = seededDevices(account.uid, QLatin1String(seeded.token));
    }
    addAccount({QLatin1String(kDemoAliceName), QLatin1String(kDemoAliceEmail), QString(),
                QLatin1String(kDemoAlicePassword), true, 3});
    const DemoIssued carol =
        addAccount({QLatin1String(kDemoCarolName), QStringLiteral("carol@example.com"), QString(),
                    QLatin1String(kDemoCarolPassword), true, 2});
    // Carol's two devices are both others: this one finds her at her limit.
    DemoAccount *carolAccount = accountByUid(carol.uid);
    // addAccount has already given her a "Demo desktop". Without clearing it she would hold three
    // devices against a limit of 2.
    carolAccount->devices = QJsonArray();
    issueToken(carol.uid, credentialsDevice(QStringLiteral("c0ffee00c0ffee00c0ffee00c0ffee01"),
                                            QStringLiteral("Carol's phone"),
                                            QStringLiteral("iPhone15,2"), QStringLiteral("17.4")));
    issueToken(carol.uid,
               credentialsDevice(QStringLiteral("c0ffee00c0ffee00c0ffee00c0ffee02"),
                                 QStringLiteral("Carol's laptop"), QStringLiteral("MacBookAir10,1"),
                                 QStringLiteral("14.2")));
    // Has neither name nor e-mail, so the user reply falls back to the phone number as the
    // displayed name.
    addAccount({QString(), QString(), QLatin1String(kDemoPhoneAccount),
                QLatin1String(kDemoPhonePassword), true, 3});
    addAccount({QLatin1String(kDemoInactiveName), QStringLiteral("dormant@example.com"), QString(),
                QLatin1String(kDemoInactivePassword), false, 3});
    // Has a name alone, so the user reply sends null for both e-mail and phone.
    addAccount({QLatin1String(kDemoSamName), QString(), QString(), QLatin1String(kDemoSamPassword),
                true, 3});
}

// Takes the uid as given, without touching the counter or looking for a duplicate, and leaves the
// account without devices; the caller adds those through the returned reference.
DemoAccount &DemoCredentials::addSeeded(const QString &uid, DemoAccountSpec spec)
{
    DemoAccount account;
    account.uid = uid;
    account.spec = std::move(spec);
    m_accounts.append(account);
    return m_accounts.last();
}

// Creates the guest account on the first call and finds it on later ones, so all guests share one
// uid, one token and one plan. Creating it can move m_accounts, so account pointers taken before
// the call must not be used after it.
DemoIssued DemoCredentials::guest()
{
    if (!accountByUid(QLatin1String(kDemoGuestUid))) {
        DemoAccountSpec spec;
        spec.active = true;
        spec.plan.oid = QStringLiteral("guest-ord-30001");
        spec.plan.type = QStringLiteral("free");
        spec.plan.endDays = 1;
        spec.plan.unlimited = false;
        // One gigabyte of trial data.
        spec.plan.allFlow = 1073741824.0;
        spec.plan.score = 0;
        DemoAccount &account = addSeeded(QLatin1String(kDemoGuestUid), std::move(spec));
        // Built by hand instead of through issueToken because the guest's token is a fixed text,
        // not a newly sealed one.
        account.devices.append(QJsonObject{
            {QStringLiteral("id"), m_nextTokenId++},
            {QStringLiteral("token"), QLatin1String(kDemoGuestToken)},
            {QStringLiteral("platform"), QStringLiteral("macos")},
            {QStringLiteral("last_used"), credentialsTime(QDateTime::currentDateTimeUtc())}});
    }
    return {QLatin1String(kDemoGuestUid), QLatin1String(kDemoGuestToken)};
}

DemoCredentials &DemoCredentials::of(DemoService &service)
{
    auto *credentials = service.findChild<DemoCredentials *>(QString(), Qt::FindDirectChildrenOnly);
    if (!credentials)
        credentials = new DemoCredentials(&service);
    return *credentials;
}

DemoIssued DemoCredentials::addAccount(DemoAccountSpec spec)
{
    DemoAccount account;
    account.uid = QString::number(m_nextUid++);
    account.spec = std::move(spec);
    // Stored before the token is issued, because issueToken finds the account by its uid in
    // m_accounts. The local copy never sees the device added there.
    m_accounts.append(account);
    const QString token =
        issueToken(account.uid,
                   credentialsDevice(QStringLiteral("demo-device"), QStringLiteral("Demo desktop"),
                                     QStringLiteral("Macmini9,1"), QStringLiteral("14.0")));
    return {account.uid, token};
}

// Accounts are tried in list order and the first match wins. E-mails match in any case, phones and
// names exactly. A type other than the three known ones searches all three fields.
DemoAccount *DemoCredentials::findAccount(const QString &name, const QString &type)
{
    // Several accounts have no phone, name or e-mail, so an empty text would otherwise match the
    // first of them.
    if (name.isEmpty())
        return nullptr;
    const bool any = type != QLatin1String("email") && type != QLatin1String("phone") &&
                     type != QLatin1String("username");
    for (DemoAccount &account : m_accounts) {
        if ((any || type == QLatin1String("email")) &&
            account.spec.email.compare(name, Qt::CaseInsensitive) == 0)
            return &account;
        if ((any || type == QLatin1String("phone")) && account.spec.phone == name)
            return &account;
        if ((any || type == QLatin1String("username")) && account.spec.name == name)
            return &account;
    }
    return nullptr;
}

DemoAccount *DemoCredentials::accountByUid(const QString &uid)
{
    for (DemoAccount &account : m_accounts)
        if (account.uid == uid)
            return &account;
    return nullptr;
}

// Not a plain lookup: it can create the guest account or add a device to an existing one. The
// stored devices of all accounts are searched first, so a token added here is found directly the
// next time and is not added twice.
DemoAccount *DemoCredentials::accountByToken(const QString &token)
{
    // A device entry without a token reads as empty text, which an empty token would match.
    if (token.isEmpty())
        return nullptr;
    for (DemoAccount &account : m_accounts)
        for (const QJsonValue &device : std::as_const(account.devices))
            if (device.toObject().value(QStringLiteral("token")).toString() == token)
                return &account;
    // A token an earlier run of the service handed out joins its account's devices.
    if (token == QLatin1String(kDemoGuestToken))
        return accountByUid(guest().uid);
    // Text without a valid seal gives an empty uid, which finds nobody as long as each account has
    // a uid.
    DemoAccount *account = accountByUid(sealedTokenUid(token));
    if (!account)
        return nullptr;
    // The entry gets a fresh id, which may differ from the number inside the token's text. The
    // token does not tell the device's name or model, so they are left out.
    account->devices.append(QJsonObject{
        {QStringLiteral("id"), m_nextTokenId++},
        {QStringLiteral("token"), token},
        {QStringLiteral("platform"), QStringLiteral("macos")},
        {QStringLiteral("last_used"), credentialsTime(QDateTime::currentDateTimeUtc())}});
    return account;
}

// Returns an empty text when no account has the uid. Otherwise uid 20001, id 57 and process part
// 00002a give the body "demo-token-20001-57-00002a", followed by a dash and the seal.
QString DemoCredentials::issueToken(const QString &uid, const QJsonObject &device)
{
    DemoAccount *account = accountByUid(uid);
    if (!account)
        return {};
    const int id = m_nextTokenId++;
    const QString body = QStringLiteral("demo-token-%1-%2-%3").arg(uid).arg(id).arg(processPart());
    const QString token = body + QLatin1Char('-') + tokenSeal(body);
    // The caller's object is copied and then completed: id, token and time of last use replace
    // whatever it held, while its platform is kept if it has one.
    QJsonObject entry = device;
    entry.insert(QStringLiteral("id"), id);
    entry.insert(QStringLiteral("token"), token);
    if (!entry.contains(QStringLiteral("platform")))
        entry.insert(QStringLiteral("platform"), QStringLiteral("macos"));
    entry.insert(QStringLiteral("last_used"), credentialsTime(QDateTime::currentDateTimeUtc()));
    account->devices.append(entry);
    return token;
}

// Searches the devices of this one account, so an id belonging to another account is not removed.
// False means that the uid or the id was not found.
bool DemoCredentials::removeToken(const QString &uid, qint64 tokenId)
{
    DemoAccount *account = accountByUid(uid);
    if (!account)
        return false;
    for (qsizetype i = 0; i < account->devices.size(); ++i) {
        if (account->devices[i].toObject().value(QStringLiteral("id")).toInteger() == tokenId) {
            // Removing shifts the later entries down, which does no harm because the loop ends
            // here.
            account->devices.removeAt(i);
            return true;
        }
    }
    return false;
}

void DemoCredentials::setPassword(const QString &uid, const QString &password)
{
    // An unknown uid is ignored without notice. The account's device tokens stay as they are.
    if (DemoAccount *account = accountByUid(uid))
        account->spec.password = password;
}

QJsonArray DemoCredentials::publicDevices(const DemoAccount &account,
                                          const QString &askingDevice) const
{
    Q_UNUSED(askingDevice)
    QJsonArray out;
    for (const QJsonValue &value : account.devices) {
        QJsonObject device = value.toObject();
        // The token text stays out of the list, but the id remains, and that is what removeToken
        // needs to remove an entry.
        device.remove(QStringLiteral("token"));
        out.append(device);
    }
    return out;
}

// Returns an empty object when the token names no account. It cannot be const because
// accountByToken may add a device or the guest account on the way.
QJsonObject DemoCredentials::userReply(const QString &token, bool devices,
                                       const QString &askingDevice)
{
    const DemoAccount *account = accountByToken(token);
    if (!account)
        return {};
    // Stays 0 if no device of the account holds the token.
    qint64 tokenId = 0;
    for (const QJsonValue &device : account->devices)
        if (device.toObject().value(QStringLiteral("token")).toString() == token)
            tokenId = device.toObject().value(QStringLiteral("id")).toInteger();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const DemoPlanProfile &plan = account->spec.plan;
    const QString name = !account->spec.name.isEmpty()    ? account->spec.name
                         : !account->spec.email.isEmpty() ? account->spec.email
                                                          : account->spec.phone;
    // An absent e-mail or phone is sent as JSON null, not as an empty text.
    const auto orNull = [](const QString &text) {
        return text.isEmpty() ? QJsonValue() : QJsonValue(text);
    };
    // A switched order replaces the plan's order id and access type together; the rest of the plan
    // is sent unchanged.
    const bool switched = !account->switchedOid.isEmpty();
    // Without an order of its own the account gets one made from its uid: 20001 gives "ord-20001".
    const QString oid = switched             ? account->switchedOid
                        : plan.oid.isEmpty() ? QString(QStringLiteral("ord-") + account->uid)
                                             : plan.oid;
    // An ended plan overrides the profile's own reason, and the end time below moves to a minute
    // ago to agree with it.
    const QString reason = account->planEnded ? QStringLiteral("not time") : plan.reason;
    // The end time is counted from now at each reply, so a plan of 30 days still has 30 days left
    // tomorrow, and one of -2 has ended two days ago.
    const QJsonObject user{
        {QStringLiteral("app"), QStringLiteral("corvalen")},
        {QStringLiteral("uid"), account->uid},
        {QStringLiteral("oid"), oid},
        {QStringLiteral("name"), name},
        {QStringLiteral("email"), orNull(account->spec.email)},
        {QStringLiteral("phone"), orNull(account->spec.phone)},
        {QStringLiteral("access"),
         QJsonObject{{QStringLiteral("type"), switched ? account->switchedType : plan.type}}},
        {QStringLiteral("roles"), plan.roles},
        {QStringLiteral("score"), plan.score},
        {QStringLiteral("endtime"),
         credentialsTime(account->planEnded ? now.addSecs(-60) : now.addDays(plan.endDays))},
        {QStringLiteral("flow_infinite"), plan.unlimited},
        {QStringLiteral("allflow"), plan.allFlow},
        {QStringLiteral("initime"), plan.since}};
    // A "fail" reply still carries the full user and token; the reason is added to it, not sent in
    // their place.
    QJsonObject data{
        {QStringLiteral("status"),
         reason.isEmpty() ? QStringLiteral("ok") : QStringLiteral("fail")},
        {QStringLiteral("timestamp"), qint64(now.toSecsSinceEpoch())},
        {QStringLiteral("token"),
         QJsonObject{{QStringLiteral("id"), tokenId},
                     {QStringLiteral("token"), plan.tokenTextHidden ? QString() : token}}},
        {QStringLiteral("user"), user}};
    if (!reason.isEmpty())
        data.insert(QStringLiteral("reason"), reason);
    if (devices) {
        QJsonArray list = publicDevices(*account);
        // This device's own token carries the asking device's id, as the service sees it.
        for (qsizetype i = 0; i < list.size(); ++i) {
            // The public list has no token texts, so the asking device is recognised by its id.
            // This is a copy that has to be put back into the list; the stored device keeps the id
            // it had.
            QJsonObject entry = list[i].toObject();
            if (entry.value(QStringLiteral("id")).toInteger() == tokenId &&
                !askingDevice.isEmpty()) {
                entry.insert(QStringLiteral("device"), askingDevice);
                list[i] = entry;
            }
        }
        data.insert(QStringLiteral("tokens"), list);
    }
    return data;
}

QStringList DemoCredentials::recoveryUsernames(const QString &device) const
{
    // Once a list is set it replaces the search, even if it is empty.
    if (m_recovery)
        return *m_recovery;
    QStringList names;
    for (const DemoAccount &account : m_accounts) {
        if (account.spec.name.isEmpty())
            continue;
        // The break adds a name once even if two of the account's devices carry the id. An empty
        // device id matches nothing. The id of Carol's phone gives her name, while the demo
        // laptop's id, shared by the seeded accounts, gives all of theirs.
        for (const QJsonValue &entry : account.devices)
            if (!device.isEmpty() &&
                entry.toObject().value(QStringLiteral("device")).toString() == device) {
                names.append(account.spec.name);
                break;
            }
    }
    return names;
}

} // namespace corvalen::demo
