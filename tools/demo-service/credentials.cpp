#include "tools/demo-service/credentials.h"

#include <QDateTime>

#include "tools/demo-service/demoservice.h"

namespace corvalen::demo {

namespace {

QString credentialsTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QJsonObject credentialsDevice(const QString &device, const QString &name, const QString &model,
                              const QString &osVersion)
{
    return {{QStringLiteral("device"), device},
            {QStringLiteral("device_name"), name},
            {QStringLiteral("device_model"), model},
            {QStringLiteral("platform"), QStringLiteral("macos")},
            {QStringLiteral("device_os_version"), osVersion}};
}

} // namespace

DemoCredentials::DemoCredentials(QObject *parent) : QObject(parent)
{
    addAccount({QStringLiteral("alice"), QStringLiteral("alice@example.com"), QString(),
                QLatin1String(kDemoAlicePassword), true, 3});
    const DemoIssued carol = addAccount({QStringLiteral("carol"), QStringLiteral("carol@example.com"), QString(),
                                         QLatin1String(kDemoCarolPassword), true, 2});
    // Carol's two devices are both others: this one finds her at her limit.
    DemoAccount *carolAccount = accountByUid(carol.uid);
    carolAccount->devices = QJsonArray();
    issueToken(carol.uid, credentialsDevice(QStringLiteral("c0ffee00c0ffee00c0ffee00c0ffee01"),
                                            QStringLiteral("Carol's phone"), QStringLiteral("iPhone15,2"),
                                            QStringLiteral("17.4")));
    issueToken(carol.uid, credentialsDevice(QStringLiteral("c0ffee00c0ffee00c0ffee00c0ffee02"),
                                            QStringLiteral("Carol's laptop"), QStringLiteral("MacBookAir10,1"),
                                            QStringLiteral("14.2")));
    addAccount({QString(), QString(), QLatin1String(kDemoPhoneAccount), QLatin1String(kDemoPhonePassword), true, 3});
    addAccount({QLatin1String(kDemoInactiveName), QStringLiteral("dormant@example.com"), QString(),
                QLatin1String(kDemoInactivePassword), false, 3});
    addAccount({QStringLiteral("sam"), QString(), QString(), QLatin1String(kDemoSamPassword), true, 3});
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
    m_accounts.append(account);
    const QString token = issueToken(account.uid, credentialsDevice(QStringLiteral("demo-device"),
                                                                    QStringLiteral("Demo desktop"),
                                                                    QStringLiteral("Macmini9,1"),
                                                                    QStringLiteral("14.0")));
    return {account.uid, token};
}

DemoAccount *DemoCredentials::findAccount(const QString &name, const QString &type)
{
    if (name.isEmpty())
        return nullptr;
    const bool any = type != QLatin1String("email") && type != QLatin1String("phone")
                     && type != QLatin1String("username");
    for (DemoAccount &account : m_accounts) {
        if ((any || type == QLatin1String("email")) && account.spec.email.compare(name, Qt::CaseInsensitive) == 0)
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

DemoAccount *DemoCredentials::accountByToken(const QString &token)
{
    if (token.isEmpty())
        return nullptr;
    for (DemoAccount &account : m_accounts)
        for (const QJsonValue &device : std::as_const(account.devices))
            if (device.toObject().value(QStringLiteral("token")).toString() == token)
                return &account;
    return nullptr;
}

QString DemoCredentials::issueToken(const QString &uid, const QJsonObject &device)
{
    DemoAccount *account = accountByUid(uid);
    if (!account)
        return {};
    const int id = m_nextTokenId++;
    const QString token = QStringLiteral("demo-token-%1-%2").arg(uid).arg(id);
    QJsonObject entry = device;
    entry.insert(QStringLiteral("id"), id);
    entry.insert(QStringLiteral("token"), token);
    if (!entry.contains(QStringLiteral("platform")))
        entry.insert(QStringLiteral("platform"), QStringLiteral("macos"));
    entry.insert(QStringLiteral("last_used"), credentialsTime(QDateTime::currentDateTimeUtc()));
    account->devices.append(entry);
    return token;
}

bool DemoCredentials::removeToken(const QString &uid, qint64 tokenId)
{
    DemoAccount *account = accountByUid(uid);
    if (!account)
        return false;
    for (qsizetype i = 0; i < account->devices.size(); ++i) {
        if (account->devices[i].toObject().value(QStringLiteral("id")).toInteger() == tokenId) {
            account->devices.removeAt(i);
            return true;
        }
    }
    return false;
}

void DemoCredentials::setPassword(const QString &uid, const QString &password)
{
    if (DemoAccount *account = accountByUid(uid))
        account->spec.password = password;
}

QJsonArray DemoCredentials::publicDevices(const DemoAccount &account, const QString &askingDevice) const
{
    Q_UNUSED(askingDevice)
    QJsonArray out;
    for (const QJsonValue &value : account.devices) {
        QJsonObject device = value.toObject();
        device.remove(QStringLiteral("token"));
        out.append(device);
    }
    return out;
}

QJsonObject DemoCredentials::userReply(const QString &token, bool devices, const QString &askingDevice)
{
    const DemoAccount *account = accountByToken(token);
    if (!account)
        return {};
    qint64 tokenId = 0;
    for (const QJsonValue &device : account->devices)
        if (device.toObject().value(QStringLiteral("token")).toString() == token)
            tokenId = device.toObject().value(QStringLiteral("id")).toInteger();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString name = !account->spec.name.isEmpty() ? account->spec.name
                         : !account->spec.email.isEmpty() ? account->spec.email
                                                          : account->spec.phone;
    const auto orNull = [](const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); };
    const QJsonObject user{{QStringLiteral("app"), QStringLiteral("corvalen")},
                           {QStringLiteral("uid"), account->uid},
                           {QStringLiteral("oid"), QString(QStringLiteral("ord-") + account->uid)},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("email"), orNull(account->spec.email)},
                           {QStringLiteral("phone"), orNull(account->spec.phone)},
                           {QStringLiteral("access"), QJsonObject{{QStringLiteral("type"), QStringLiteral("vip")}}},
                           {QStringLiteral("roles"), QString()},
                           {QStringLiteral("score"), 100},
                           {QStringLiteral("endtime"), credentialsTime(now.addDays(30))},
                           {QStringLiteral("flow_infinite"), true},
                           {QStringLiteral("allflow"), 53687091200.0},
                           {QStringLiteral("initime"), QStringLiteral("2026-01-05 08:00:00")}};
    QJsonObject data{{QStringLiteral("status"), QStringLiteral("ok")},
                     {QStringLiteral("timestamp"), qint64(now.toSecsSinceEpoch())},
                     {QStringLiteral("token"), QJsonObject{{QStringLiteral("id"), tokenId}, {QStringLiteral("token"), token}}},
                     {QStringLiteral("user"), user}};
    if (devices) {
        QJsonArray list = publicDevices(*account);
        // This device's own token carries the asking device's id, as the service sees it.
        for (qsizetype i = 0; i < list.size(); ++i) {
            QJsonObject entry = list[i].toObject();
            if (entry.value(QStringLiteral("id")).toInteger() == tokenId && !askingDevice.isEmpty()) {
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
    if (m_recovery)
        return *m_recovery;
    QStringList names;
    for (const DemoAccount &account : m_accounts) {
        if (account.spec.name.isEmpty())
            continue;
        for (const QJsonValue &entry : account.devices)
            if (!device.isEmpty() && entry.toObject().value(QStringLiteral("device")).toString() == device) {
                names.append(account.spec.name);
                break;
            }
    }
    return names;
}

} // namespace corvalen::demo
