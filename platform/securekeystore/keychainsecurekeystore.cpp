/*
 * Stores an account's values in the desktop keyring, by two routes. Reading, writing and removing
 * each run one QtKeychain job through runJob(), whose outcome toError() turns into the store's
 * error; listing and the prompt check talk to the Secret Service over D-Bus through
 * callSecretService(). The timeout applies to each job or call, so an operation made of several
 * calls can take a multiple of it. Members are read before the first wait and locals used
 * afterwards.
 */
#include "platform/securekeystore/keychainsecurekeystore.h"

#include <memory>

#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMap>

#include "toolkit/async/signalwait.h"

#include <qt6keychain/keychain.h>

namespace corvalen::platform {

using Code = SecureStoreError::Code;

namespace {

// While finished is false the other fields hold their defaults, and error reads NoError, so
// finished has to be tested first. The text is filled for read jobs alone.
struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString message;
    QString text;
};

SecureStoreError toError(const JobOutcome &outcome, const QString &what)
{
    // Comes before the switch because an unfinished outcome carries NoError and would pass for
    // success.
    if (!outcome.finished)
        return {Code::CannotOpen, what + QStringLiteral(": the keyring did not answer in time")};
    switch (outcome.error) {
    case QKeychain::NoError:
        return {};
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    // A refusal by the user or a locked keyring is no path failure: asking again at once
    // would only raise the same prompt again.
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return {Code::CannotOpen, what + QStringLiteral(": ") + outcome.message};
    // EntryNotFound would end up here as Io; read() and remove() deal with it before they call
    // this function.
    default:
        return {Code::Io, what + QStringLiteral(": ") + outcome.message};
    }
}

// Starts `job` and waits for it. The job is ours until it finishes; one that overruns
// the wait is handed its own deletion, since deleting a running job would pull its state
// from under the keyring's pending reply.
QCoro::Task<JobOutcome> runJob(QKeychain::Job *job, std::chrono::milliseconds timeout)
{
    // QtKeychain jobs delete themselves after finishing by default, but the error and text are
    // read from the job after that point.
    job->setAutoDelete(false);
    std::unique_ptr<QKeychain::Job> owned(job);
    // Started before the wait is set up, which relies on finished coming from the event loop and
    // not from inside start(); an earlier signal would be missed.
    job->start();
    const bool done = co_await toolkit::waitForSignal(job, &QKeychain::Job::finished, timeout);
    JobOutcome out;
    // The job goes on after the caller has been told of the timeout, so an overrun write or
    // removal can still take effect later.
    if (!done) {
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        owned.release();
        co_return out;
    }
    out.finished = true;
    out.error = job->error();
    out.message = job->errorString();
    // The cast gives null for write and delete jobs, which leaves the text empty.
    if (auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(job))
        out.text = reader->textData();
    // Deleted from the event loop: the job may still be on its way out of its own signal.
    owned.release()->deleteLater();
    co_return out;
}

// One call on the session bus; the call's own timeout bounds the wait (the bus answers
// with an error once it runs out).
QCoro::Task<QDBusMessage> callSecretService(QDBusMessage call, std::chrono::milliseconds timeout)
{
    // A service that went away meanwhile is not started again by the call.
    call.setAutoStartService(false);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Shaped like an error from the bus, so callers test the message type and need no separate
    // case for a missing bus.
    if (!bus.isConnected())
        co_return QDBusMessage::createError(QDBusError::Disconnected,
                                            QStringLiteral("no session bus"));
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, int(timeout.count())));
    // A reply that is already there is not waited for.
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

QDBusMessage secretServiceCall(const QString &path, const QString &interface, const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path,
                                          interface, method);
}

// Qt delivers an array of object paths as an undecoded QDBusArgument, which has to be streamed
// into the list.
QList<QDBusObjectPath> objectPaths(const QVariant &argument)
{
    QList<QDBusObjectPath> paths;
    argument.value<QDBusArgument>() >> paths;
    return paths;
}

} // namespace

KeychainSecureKeyStore::KeychainSecureKeyStore(SecureStoreOptions options,
                                               std::chrono::milliseconds timeout)
    : m_options(std::move(options))
    , m_timeout(timeout)
{}

QCoro::Task<SecureStoreRead> KeychainSecureKeyStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_options.account);
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(job, m_timeout);
    SecureStoreRead out;
    // An absent entry is a normal answer: no error, and the value is left as it was.
    if (outcome.finished && outcome.error == QKeychain::EntryNotFound)
        co_return out;
    out.error = toError(outcome, QStringLiteral("cannot read %1").arg(key));
    if (out.error.ok())
        out.value = outcome.text;
    co_return out;
}

QCoro::Task<SecureStoreError> KeychainSecureKeyStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_options.account);
    job->setKey(key);
    job->setTextData(value);
    const JobOutcome outcome = co_await runJob(job, m_timeout);
    co_return toError(outcome, QStringLiteral("cannot write %1").arg(key));
}

QCoro::Task<SecureStoreError> KeychainSecureKeyStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(m_options.account);
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(job, m_timeout);
    // The entry is gone either way, so removing a key twice succeeds both times.
    if (outcome.finished && outcome.error == QKeychain::EntryNotFound)
        co_return SecureStoreError{};
    co_return toError(outcome, QStringLiteral("cannot remove %1").arg(key));
}

QCoro::Task<SecureStoreKeys> KeychainSecureKeyStore::keys()
{
    using Attributes = QMap<QString, QString>;
    // Qt can pass the attribute map over D-Bus only once its type is registered; the static does
    // this on the first call.
    static const QMetaType registered = qDBusRegisterMetaType<Attributes>();
    Q_UNUSED(registered);
    const std::chrono::milliseconds timeout = m_timeout;
    SecureStoreKeys out;
    QDBusMessage search = secretServiceCall(QStringLiteral("/org/freedesktop/secrets"),
                                            QStringLiteral("org.freedesktop.Secret.Service"),
                                            QStringLiteral("SearchItems"));
    // QtKeychain files an entry with its service name as "server" and its key as "user". The
    // account is the service name given to the jobs, so this search finds what write() stored.
    search << QVariant::fromValue(Attributes{{QStringLiteral("server"), m_options.account}});
    const QDBusMessage found = co_await callSecretService(search, timeout);
    // SearchItems answers with two arrays, unlocked and locked items; a reply of another shape is
    // treated as a failed listing.
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2) {
        out.error = {Code::CannotOpen,
                     QStringLiteral("cannot list the Secret Service's entries: ") +
                         found.errorMessage()};
        co_return out;
    }
    const QList<QDBusObjectPath> unlocked = objectPaths(found.arguments().at(0));
    const qsizetype locked = objectPaths(found.arguments().at(1)).size();
    // Items are asked one after another, each with the full timeout: five items make six calls
    // with the search, so the wait can reach six timeouts.
    for (const QDBusObjectPath &item : unlocked) {
        QDBusMessage get = secretServiceCall(
            item.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Attributes");
        const QDBusMessage reply = co_await callSecretService(get, timeout);
        Attributes attributes;
        // Get wraps the property in a variant, hence the two steps down to the map. After an error
        // reply the map stays empty and the item is handled as one without a name.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            reply.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>() >>
                attributes;
        const QString key = attributes.value(QStringLiteral("user"));
        // One nameless item does not end the listing: the error is noted and the remaining items
        // are still asked. With several such items the last error is the one returned.
        if (key.isEmpty()) {
            out.error = {Code::Io, QStringLiteral("cannot name the Secret Service's entry %1: %2")
                                       .arg(item.path(), reply.errorMessage())};
            continue;
        }
        // The search covers all collections, so the same key can turn up more than once.
        if (!out.keys.contains(key))
            out.keys.append(key);
    }
    // Replaces an error noted in the loop, while the names already found stay. Three named and two
    // locked items give three keys, locked 2 and CannotOpen, so a caller has to expect names
    // beside an error.
    if (locked > 0) {
        out.locked = int(locked);
        out.error = {Code::CannotOpen,
                     QStringLiteral("%1 entries of the Secret Service are locked").arg(locked)};
    }
    co_return out;
}

// Finds out whether storing would raise a prompt by asking for the default collection and then for
// its Locked property; neither question makes the service prompt. An ok result holds for this
// moment, as the keyring can be locked again afterwards.
QCoro::Task<SecureStoreError> KeychainSecureKeyStore::readyWithoutPrompt()
{
    const std::chrono::milliseconds timeout = m_timeout;
    QDBusMessage readAlias = secretServiceCall(QStringLiteral("/org/freedesktop/secrets"),
                                               QStringLiteral("org.freedesktop.Secret.Service"),
                                               QStringLiteral("ReadAlias"));
    readAlias << QStringLiteral("default");
    const QDBusMessage alias = co_await callSecretService(readAlias, timeout);
    if (alias.type() != QDBusMessage::ReplyMessage || alias.arguments().isEmpty()) {
        // A service without aliases still says with its check entry whether it keeps one.
        if (alias.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
            co_return SecureStoreError{};
        co_return SecureStoreError{Code::CannotOpen,
                                   QStringLiteral("it does not name its default keyring: ") +
                                       alias.errorMessage()};
    }
    const QString collection = alias.arguments().first().value<QDBusObjectPath>().path();
    // The service answers "/" when the alias points to no collection. An empty path, left by an
    // argument of another type, is treated the same way.
    if (collection.isEmpty() || collection == QLatin1String("/"))
        co_return SecureStoreError{
            Code::CannotOpen,
            QStringLiteral("it has no default keyring; storing would ask the user to "
                           "choose a password for a new one")};
    QDBusMessage get = secretServiceCall(
        collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage locked = co_await callSecretService(get, timeout);
    // Without a clear answer the keyring counts as not ready, since a wrong guess would bring up
    // the prompt this check is there to avoid.
    if (locked.type() != QDBusMessage::ReplyMessage || locked.arguments().isEmpty())
        co_return SecureStoreError{Code::CannotOpen,
                                   QStringLiteral("it does not say whether %1 is locked: %2")
                                       .arg(collection, locked.errorMessage())};
    if (locked.arguments().first().value<QDBusVariant>().variant().toBool())
        co_return SecureStoreError{
            Code::CannotOpen,
            QStringLiteral("its default keyring %1 is locked; storing would ask the user "
                           "to unlock it")
                .arg(collection)};
    co_return SecureStoreError{};
}

} // namespace corvalen::platform
