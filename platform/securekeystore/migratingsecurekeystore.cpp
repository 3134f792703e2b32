#include "platform/securekeystore/migratingsecurekeystore.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>

#include "platform/securekeystore/filesecurekeystore.h"
#include "toolkit/async/asynclock.h"
#include "toolkit/async/timeout.h"

namespace corvalen::platform {

namespace detail {

struct MigratingState {
    std::shared_ptr<SecureKeyStore> keyring;
    std::shared_ptr<SecureKeyStore> files;
    SecretService service = SecretService::Running;
    std::chrono::milliseconds firstAnswerLimit{0};
    toolkit::AsyncLock lock;
    bool settled = false;
    bool keyringHolds = false;
    // The files hold the entries, but these may still be in the keyring (their move failed),
    // or any may be (the keyring could not be listed), until the keyring fails once.
    QSet<QString> leftInKeyring;
    bool keyringUnlisted = false;
    // Not asked again in this run: it did not answer in time, would have prompted, or
    // failed a read.
    bool keyringGivenUp = false;
    // The keyring refused a write in this run (locked, most likely): it then also answers
    // "not found" for entries it merely cannot reach, so its removals are not taken at
    // their word.
    bool keyringRefused = false;
    // Keys whose removal did not reach the keyring; kept in the files.
    QSet<QString> pendingRemovals;
    // The keys the keyring holds, as listed at the settling and changed since: a read of any
    // other key asks it nothing. Unknown when the listing failed.
    QSet<QString> keyringKeys;
    bool keyringKeysKnown = false;
    // Some entries are in a locked collection: known to be there, but not by name.
    bool keyringHidesLocked = false;
};

} // namespace detail

namespace {

using detail::MigratingState;
using MigratingStatePtr = std::shared_ptr<MigratingState>;

const QString kCheckKey = QStringLiteral("corvalen.store-check");
const QString kPendingRemovalsKey = QStringLiteral("corvalen.keyring-removals");

QString storeAccountOf(const MigratingState &state)
{
    return state.files->options().account;
}

QString migratingFilesWhere(const MigratingState &state)
{
    if (const auto *file = dynamic_cast<const FileSecureKeyStore *>(state.files.get()))
        return file->filePath();
    return QStringLiteral("the file store");
}

QCoro::Task<void> loadPendingRemovals(MigratingStatePtr state)
{
    const SecureStoreRead read = co_await state->files->read(kPendingRemovalsKey);
    if (!read.value)
        co_return;
    for (const QJsonValue &key : QJsonDocument::fromJson(read.value->toUtf8()).array())
        if (key.isString())
            state->pendingRemovals.insert(key.toString());
}

QCoro::Task<SecureStoreError> savePendingRemovals(MigratingStatePtr state)
{
    if (state->pendingRemovals.isEmpty())
        co_return co_await state->files->remove(kPendingRemovalsKey);
    QStringList keys(state->pendingRemovals.cbegin(), state->pendingRemovals.cend());
    keys.sort();
    const QByteArray text =
        QJsonDocument(QJsonArray::fromStringList(keys)).toJson(QJsonDocument::Compact);
    co_return co_await state->files->write(kPendingRemovalsKey, QString::fromUtf8(text));
}

// The keyring's copy of `key` must never come back: removed now, or noted for later.
QCoro::Task<SecureStoreError> forgetInKeyring(MigratingStatePtr state, QString key, bool tryNow)
{
    const bool surelyNotThere = state->keyringKeysKnown && !state->keyringHidesLocked &&
                                !state->keyringRefused && !state->keyringKeys.contains(key);
    if (tryNow && !state->keyringGivenUp && surelyNotThere) {
        if (state->pendingRemovals.remove(key))
            co_return co_await savePendingRemovals(state);
        co_return SecureStoreError{};
    }
    if (tryNow && !state->keyringGivenUp) {
        const SecureStoreError removed = co_await state->keyring->remove(key);
        if (removed.ok())
            state->keyringKeys.remove(key);
        if (removed.ok() && !state->keyringRefused) {
            if (state->pendingRemovals.remove(key))
                co_return co_await savePendingRemovals(state);
            co_return removed;
        }
    }
    if (state->pendingRemovals.contains(key))
        co_return SecureStoreError{};
    state->pendingRemovals.insert(key);
    co_return co_await savePendingRemovals(state);
}

// Empty when the keyring keeps an entry and gives it back (the only ground for choosing it
// when it holds none of the account's yet), else why not. Holds the state, not the caller's
// frame: it may outlive the wait for it.
QCoro::Task<QString> keyringKeepsACheckEntry(MigratingStatePtr state)
{
    const QString probe = QString::number(QRandomGenerator::global()->generate64(), 16);
    const SecureStoreError written = co_await state->keyring->write(kCheckKey, probe);
    if (!written.ok())
        co_return written.message;
    const SecureStoreRead back = co_await state->keyring->read(kCheckKey);
    co_await state->keyring->remove(kCheckKey);
    if (!back.error.ok())
        co_return back.error.message;
    if (back.value != probe)
        co_return QStringLiteral("the check entry came back changed");
    co_return QString();
}

// What the settling asks of the keyring before it writes anything there.
struct KeyringLook {
    SecureStoreError ready; // whether it can be used without a prompt
    SecureStoreKeys listed; // the account's entries (when it can)
};

QCoro::Task<KeyringLook> lookAtKeyring(MigratingStatePtr state)
{
    KeyringLook look;
    look.ready = co_await state->keyring->readyWithoutPrompt();
    if (look.ready.ok())
        look.listed = co_await state->keyring->keys();
    co_return look;
}

// A locked collection only hides its own entries: the names of the others are all there.
bool listsAllItCanReach(const SecureStoreKeys &listed)
{
    return listed.error.ok() || listed.locked > 0;
}

struct EntryMoveCount {
    int moved = 0;
    int left = 0;
    QString why; // of the last entry left
};

QString entryMoveText(const EntryMoveCount &count, const char *movedWhat, const QString &leftWhere)
{
    QString text;
    if (count.moved > 0)
        text += QStringLiteral("; %1 %2").arg(count.moved).arg(QLatin1String(movedWhat));
    if (count.left > 0)
        text += QStringLiteral("; %1 left in %2 (%3)").arg(count.left).arg(leftWhere, count.why);
    return text;
}

// Every entry of the files goes into the keyring: written, read back, then removed here.
QCoro::Task<EntryMoveCount> moveIntoKeyring(MigratingStatePtr state)
{
    EntryMoveCount count;
    // First the removals that did not reach the keyring earlier: the files may hold a newer
    // value of the same key, which then moves in below.
    const QSet<QString> pending = state->pendingRemovals;
    for (const QString &key : pending)
        co_await forgetInKeyring(state, key, true);

    const SecureStoreKeys listed = co_await state->files->keys();
    if (!listed.error.ok()) {
        count.why = listed.error.message;
        ++count.left;
    }
    for (const QString &key : listed.keys) {
        if (key == kPendingRemovalsKey)
            continue;
        const SecureStoreRead entry = co_await state->files->read(key);
        if (!entry.error.ok() || !entry.value) {
            ++count.left;
            count.why = entry.error.message;
            continue;
        }
        const SecureStoreError written = co_await state->keyring->write(key, *entry.value);
        SecureStoreRead back;
        if (written.ok()) {
            state->keyringKeys.insert(key);
            back = co_await state->keyring->read(key);
        }
        if (!written.ok() || !back.error.ok() || back.value != entry.value) {
            ++count.left;
            count.why = !written.ok()      ? written.message
                        : !back.error.ok() ? back.error.message
                                           : QStringLiteral("it came back changed");
            continue;
        }
        // Moved, not copied: a secret left behind would outlive its sign-out.
        const SecureStoreError removed = co_await state->files->remove(key);
        if (!removed.ok())
            qWarning("secure store: %s moved into the Secret Service, but not removed from the "
                     "files: %s",
                     qPrintable(key), qPrintable(removed.message));
        ++count.moved;
    }
    co_return count;
}

// Every entry the keyring still has goes into the files; the keyring's copy goes.
QCoro::Task<EntryMoveCount> moveOutOfKeyring(MigratingStatePtr state, SecureStoreKeys listed)
{
    EntryMoveCount count;
    if (!listed.error.ok()) {
        // Unnamed entries may still be there: each is looked for when it is read, unless a
        // lock hides them (reading those would ask the user to unlock).
        state->keyringUnlisted = !listsAllItCanReach(listed);
        count.why = listed.error.message;
        ++count.left;
    }
    for (const QString &key : listed.keys) {
        if (key == kCheckKey) {
            co_await state->keyring->remove(key);
            continue;
        }
        if (state->pendingRemovals.contains(key)) {
            co_await forgetInKeyring(state, key, true);
            continue;
        }
        // An entry the files hold is always the newest: the keyring's is an older copy.
        const SecureStoreRead kept = co_await state->files->read(key);
        if (kept.error.ok() && kept.value) {
            co_await forgetInKeyring(state, key, true);
            continue;
        }
        const SecureStoreRead entry = co_await state->keyring->read(key);
        if (!entry.error.ok()) {
            state->leftInKeyring.insert(key);
            ++count.left;
            count.why = entry.error.message;
            continue;
        }
        if (!entry.value)
            continue;
        const SecureStoreError written = co_await state->files->write(key, *entry.value);
        if (!written.ok()) {
            state->leftInKeyring.insert(key);
            ++count.left;
            count.why = written.message;
            continue;
        }
        co_await forgetInKeyring(state, key, true);
        ++count.moved;
    }
    co_return count;
}

std::chrono::milliseconds timeLeft(const QElapsedTimer &clock, std::chrono::milliseconds limit)
{
    return std::max(std::chrono::milliseconds(0),
                    limit - std::chrono::milliseconds(clock.elapsed()));
}

bool holdsEntries(const SecureStoreKeys &listed)
{
    for (const QString &key : listed.keys)
        if (key != kCheckKey && key != kPendingRemovalsKey)
            return true;
    return false;
}

QCoro::Task<void> settleStores(MigratingStatePtr state)
{
    if (state->settled)
        co_return;
    state->settled = true;
    co_await loadPendingRemovals(state);
    const QString account = storeAccountOf(*state);
    if (state->service != SecretService::Running) {
        state->keyringGivenUp = true;
        qInfo("secure key store %s: the files in %s hold the entries (no Secret Service running; "
              "the one the bus could start is not started)",
              qPrintable(account), qPrintable(migratingFilesWhere(*state)));
        co_return;
    }
    QElapsedTimer clock;
    clock.start();
    QString why;
    QString ground;
    bool answered = true;
    const std::optional<KeyringLook> look = co_await toolkit::withTimeout(
        lookAtKeyring(state), timeLeft(clock, state->firstAnswerLimit));
    if (!look) {
        answered = false;
    } else if (!look->ready.ok()) {
        // Whatever it would ask, nobody is waited for at start: the keyring stays as it is.
        why = look->ready.message;
        state->keyringGivenUp = true;
    } else {
        state->keyringKeysKnown = listsAllItCanReach(look->listed);
        state->keyringHidesLocked = look->listed.locked > 0;
        for (const QString &key : look->listed.keys)
            state->keyringKeys.insert(key);
        const SecureStoreKeys inFiles = co_await state->files->keys();
        if (holdsEntries(look->listed) && inFiles.error.ok() && !holdsEntries(inFiles)) {
            // It kept what an earlier launch gave it, and nothing waits to move in.
            state->keyringHolds = true;
            ground = QStringLiteral("it kept them from an earlier launch");
        } else {
            const std::optional<QString> lost = co_await toolkit::withTimeout(
                keyringKeepsACheckEntry(state), timeLeft(clock, state->firstAnswerLimit));
            if (!lost) {
                answered = false;
            } else if (lost->isEmpty()) {
                state->keyringHolds = true;
                ground = QStringLiteral("it kept a check entry and gave it back");
            } else {
                why = *lost;
            }
        }
    }
    if (!answered) {
        why = QStringLiteral("it did not answer within %1 ms").arg(state->firstAnswerLimit.count());
        state->keyringGivenUp = true;
    }
    if (state->keyringHolds) {
        if (state->keyringKeys.remove(kCheckKey))
            co_await state->keyring->remove(kCheckKey);
        const EntryMoveCount count = co_await moveIntoKeyring(state);
        qInfo("secure key store %s: the Secret Service holds the entries (%s)%s",
              qPrintable(account), qPrintable(ground),
              qPrintable(entryMoveText(count, "moved into it from the files",
                                       migratingFilesWhere(*state))));
        co_return;
    }
    if (state->keyringGivenUp) {
        qWarning("secure key store %s: the files in %s hold the entries: the Secret Service on the "
                 "bus is not used in this run (%s)",
                 qPrintable(account), qPrintable(migratingFilesWhere(*state)), qPrintable(why));
        co_return;
    }
    const EntryMoveCount count = co_await moveOutOfKeyring(state, look->listed);
    qWarning("secure key store %s: the files in %s hold the entries: the Secret Service on the bus "
             "does not keep them (%s)%s",
             qPrintable(account), qPrintable(migratingFilesWhere(*state)), qPrintable(why),
             qPrintable(entryMoveText(count, "moved out of the Secret Service",
                                      QStringLiteral("the Secret Service"))));
}

QCoro::Task<SecureStoreRead> migratingRead(MigratingStatePtr state, QString key)
{
    const auto guard = co_await state->lock.lock();
    co_await settleStores(state);
    const SecureStoreRead kept = co_await state->files->read(key);
    if (state->keyringHolds) {
        if (kept.value || state->pendingRemovals.contains(key))
            co_return kept;
        if (state->keyringKeysKnown && !state->keyringKeys.contains(key))
            co_return kept;
        co_return co_await state->keyring->read(key);
    }
    const bool mayBeInKeyring = state->keyringUnlisted || state->leftInKeyring.contains(key);
    if (!kept.error.ok() || kept.value || !mayBeInKeyring || state->keyringGivenUp ||
        state->pendingRemovals.contains(key))
        co_return kept;
    const SecureStoreRead older = co_await state->keyring->read(key);
    if (!older.error.ok()) {
        // One wait for a keyring that does not answer, not one per key.
        state->keyringGivenUp = true;
        qWarning("secure store: the Secret Service is not asked again in this run: %s",
                 qPrintable(older.error.message));
        co_return kept;
    }
    state->leftInKeyring.remove(key);
    if (!older.value)
        co_return kept;
    if ((co_await state->files->write(key, *older.value)).ok())
        co_await forgetInKeyring(state, key, true);
    co_return older;
}

QCoro::Task<SecureStoreError> migratingWrite(MigratingStatePtr state, QString key, QString value)
{
    const auto guard = co_await state->lock.lock();
    co_await settleStores(state);
    if (!state->keyringHolds)
        co_return co_await state->files->write(key, value);
    const SecureStoreError written = co_await state->keyring->write(key, value);
    if (written.ok()) {
        state->keyringKeys.insert(key);
        // Whatever the files kept of it (a write the keyring refused earlier) is older now.
        const SecureStoreError dropped = co_await state->files->remove(key);
        if (state->pendingRemovals.remove(key))
            co_await savePendingRemovals(state);
        if (!dropped.ok())
            qWarning("secure store: an older %s is left in the files: %s", qPrintable(key),
                     qPrintable(dropped.message));
        co_return written;
    }
    state->keyringRefused = true;
    qWarning("secure key store %s: the Secret Service refused %s (%s); the files in %s keep it "
             "until the "
             "Secret Service works again",
             qPrintable(storeAccountOf(*state)), qPrintable(key), qPrintable(written.message),
             qPrintable(migratingFilesWhere(*state)));
    co_return co_await state->files->write(key, value);
}

QCoro::Task<SecureStoreError> migratingRemove(MigratingStatePtr state, QString key)
{
    const auto guard = co_await state->lock.lock();
    co_await settleStores(state);
    const SecureStoreError removed = co_await state->files->remove(key);
    if (!removed.ok())
        co_return removed;
    // Whatever store holds the entries, a copy the keyring may have (left behind, or
    // written by another launch meanwhile) must not come back at a later switch.
    state->leftInKeyring.remove(key);
    co_return co_await forgetInKeyring(state, key, state->keyringHolds || !state->keyringGivenUp);
}

QCoro::Task<SecureStoreKeys> migratingKeys(MigratingStatePtr state)
{
    const auto guard = co_await state->lock.lock();
    co_await settleStores(state);
    SecureStoreKeys out = co_await state->files->keys();
    out.keys.removeAll(kPendingRemovalsKey);
    if (state->keyringHolds) {
        SecureStoreKeys inKeyring;
        if (state->keyringKeysKnown)
            inKeyring.keys = QStringList(state->keyringKeys.cbegin(), state->keyringKeys.cend());
        else
            inKeyring = co_await state->keyring->keys();
        for (const QString &key : inKeyring.keys)
            if (key != kCheckKey && !state->pendingRemovals.contains(key) &&
                !out.keys.contains(key))
                out.keys.append(key);
        if (!inKeyring.error.ok())
            out.error = inKeyring.error;
    }
    co_return out;
}

QCoro::Task<bool> migratingSettledOnKeyring(MigratingStatePtr state)
{
    const auto guard = co_await state->lock.lock();
    co_await settleStores(state);
    co_return state->keyringHolds;
}

} // namespace

MigratingSecureKeyStore::MigratingSecureKeyStore(std::shared_ptr<SecureKeyStore> keyring,
                                                 std::shared_ptr<SecureKeyStore> files,
                                                 SecretService service,
                                                 std::chrono::milliseconds firstAnswerLimit)
    : m_state(std::make_shared<MigratingState>())
{
    m_state->keyring = std::move(keyring);
    m_state->files = std::move(files);
    m_state->service = service;
    m_state->firstAnswerLimit = firstAnswerLimit;
}

MigratingSecureKeyStore::~MigratingSecureKeyStore() = default;

SecureStoreOptions MigratingSecureKeyStore::options() const
{
    return m_state->files->options();
}

QCoro::Task<SecureStoreRead> MigratingSecureKeyStore::read(QString key)
{
    return migratingRead(m_state, std::move(key));
}

QCoro::Task<SecureStoreError> MigratingSecureKeyStore::write(QString key, QString value)
{
    return migratingWrite(m_state, std::move(key), std::move(value));
}

QCoro::Task<SecureStoreError> MigratingSecureKeyStore::remove(QString key)
{
    return migratingRemove(m_state, std::move(key));
}

QCoro::Task<SecureStoreKeys> MigratingSecureKeyStore::keys()
{
    return migratingKeys(m_state);
}

const std::shared_ptr<SecureKeyStore> &MigratingSecureKeyStore::keyring() const
{
    return m_state->keyring;
}

const std::shared_ptr<SecureKeyStore> &MigratingSecureKeyStore::files() const
{
    return m_state->files;
}

QCoro::Task<bool> MigratingSecureKeyStore::keyringChosen()
{
    return migratingSettledOnKeyring(m_state);
}

QString MigratingSecureKeyStore::checkKey()
{
    return kCheckKey;
}

QString MigratingSecureKeyStore::pendingRemovalsKey()
{
    return kPendingRemovalsKey;
}

} // namespace corvalen::platform
