/*
 * Keeps preferences in memory and saves them as a whole file in the background. A change raises a
 * counter and queues one submit for the end of the turn; the submit hands a full snapshot, tagged
 * with the counter, to the writer, whose outcome comes back through finished() and answers the
 * callers of written() it covers. The finished number never passes the submitted one, nor that the
 * count of changes. The writer gets its own bytes, so it never touches the map.
 */
#include "platform/preferences/jsonpreferencesstore.h"

#include <algorithm>
#include <iterator>

#include <QDebug>
#include <QObject>
#include <QTimer>

#include "platform/privatefiles/privatefile.h"
#include "toolkit/json/boundedjson.h"

namespace corvalen::platform {

JsonPreferencesStore::JsonPreferencesStore(QString filePath, WriteFile write)
    : m_filePath(std::move(filePath))
    , m_write(std::move(write))
    , m_context(std::make_unique<QObject>())
{}

JsonPreferencesStore::~JsonPreferencesStore()
{
    // Dropping the context cancels a queued submit, so the remaining changes are submitted
    // directly below.
    m_context.reset();
    if (m_changes > m_submitted)
        submit();
    if (!m_writer)
        return;
    // Waits for the last write: the process may be about to end.
    const detail::BackgroundWriter::Outcome last = m_writer->finish();
    // finish() has dropped the outcomes still queued, so finished() will not run for them and the
    // waiters are answered here, true only if the last write covered their generation and
    // succeeded.
    std::vector<Waiter> waiters = std::move(m_waiters);
    for (Waiter &w : waiters)
        w.done.complete(last.generation >= w.generation && last.error.isEmpty());
}

std::shared_ptr<JsonPreferencesStore> JsonPreferencesStore::open(const QString &filePath,
                                                                 QString *error, WriteFile write)
{
    if (QString reason = detail::preparePrivateFolder(filePath); !reason.isEmpty()) {
        if (error)
            *error = QStringLiteral("cannot prepare the preferences folder: %1").arg(reason);
        return nullptr;
    }
    // What a write cut short by a kill left beside the file is never read: drop it.
    if (const int stale = detail::removeStaleTemporaries(filePath); stale > 0)
        qWarning("removed %d unfinished preferences file(s) beside %s", stale,
                 qPrintable(filePath));
    std::shared_ptr<JsonPreferencesStore> store(
        new JsonPreferencesStore(filePath, std::move(write)));
    if (!store->readFile(error))
        return nullptr;
    return store;
}

bool JsonPreferencesStore::readFile(QString *error)
{
    using Status = detail::PrivateFileRead::Status;
    const detail::PrivateFileRead read = detail::readPrivateFile(m_filePath, kMaxFileBytes);
    if (read.status == Status::Missing) {
        m_values = nlohmann::ordered_json::object();
        return true;
    }
    // m_values is left alone here, so a failed reload() keeps the copy it had.
    if (read.status == Status::Failed) {
        if (error)
            *error = read.error;
        return false;
    }
    // A status other than Ok that gets this far is treated as damage, with the read's own reason.
    QString why = read.error;
    if (read.status == Status::Ok) {
        // The app's own file: bounded by its size, so whatever the app wrote reads back.
        const toolkit::JsonLimits limits = toolkit::storedJsonLimits();
        auto parsed = toolkit::parseBoundedJson(
            std::string_view(read.bytes.constData(), static_cast<size_t>(read.bytes.size())),
            limits);
        if (parsed && parsed.value->is_object()) {
            m_values = std::move(*parsed.value);
            return true;
        }
        if (!parsed)
            why = QString::fromStdString(toolkit::describeJsonRefusal(parsed.refusal, limits));
        else
            why = QStringLiteral("not a JSON object");
    }
    // Keep the damaged file for inspection rather than overwrite it with the next write, and
    // never read it again: a file that broke one start would break every one.
    const QString aside = detail::moveAside(m_filePath);
    qWarning("preferences file %s refused (%s); moved to %s, starting empty",
             qPrintable(m_filePath), qPrintable(why),
             qPrintable(aside.isEmpty() ? QStringLiteral("nowhere") : aside));
    m_values = nlohmann::ordered_json::object();
    return true;
}

std::optional<PreferencesStore::Value> JsonPreferencesStore::value(const QString &key) const
{
    const auto it = m_values.find(key.toStdString());
    if (it == m_values.end())
        return std::nullopt;
    return *it;
}

bool JsonPreferencesStore::contains(const QString &key) const
{
    return m_values.contains(key.toStdString());
}

QStringList JsonPreferencesStore::keys() const
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(m_values.size()));
    for (const auto &item : m_values.items())
        out.append(QString::fromStdString(item.key()));
    return out;
}

void JsonPreferencesStore::setValue(const QString &key, Value value)
{
    m_values[key.toStdString()] = std::move(value);
    changed();
}

void JsonPreferencesStore::remove(const QString &key)
{
    // Removing a key that is not there causes no write.
    if (m_values.erase(key.toStdString()) != 0)
        changed();
}

bool JsonPreferencesStore::reload()
{
    QString error;
    // A damaged file counts as read: it is moved aside, the copy becomes empty and the answer is
    // true.
    if (!readFile(&error)) {
        m_lastError = error;
        return false;
    }
    return true;
}

QCoro::Task<bool> JsonPreferencesStore::written()
{
    // In a store never changed both are 0, and the answer is the initial true.
    if (m_finished >= m_changes)
        return answered(m_lastWriteOk);
    // Tied to the newest change at this moment, so later changes do not hold it back. The task is
    // taken before the waiter moves into the list.
    Waiter waiter{m_changes, {}};
    QCoro::Task<bool> task = waiter.done.future();
    m_waiters.push_back(std::move(waiter));
    return task;
}

void JsonPreferencesStore::changed()
{
    // Three changes in one turn, starting from 4, bring the counter to 7 but queue a single
    // submit, which carries 7.
    ++m_changes;
    if (m_submitQueued)
        return;
    // At the end of the turn: whatever else this turn changes goes in the same write.
    m_submitQueued = true;
    QTimer::singleShot(0, m_context.get(), [this]() {
        m_submitQueued = false;
        submit();
    });
}

void JsonPreferencesStore::submit()
{
    if (m_changes == m_submitted)
        return;
    // Made at the first write, so a store that is only read starts no thread.
    if (!m_writer)
        m_writer = std::make_unique<detail::BackgroundWriter>(
            m_filePath,
            [this](quint64 generation, const QString &error) { finished(generation, error); },
            m_write);
    // By default dump() throws on text that is not valid UTF-8; this handler writes U+FFFD for the
    // bad bytes instead.
    const std::string text =
        m_values.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    m_submitted = m_changes;
    m_writer->submit(m_submitted, QByteArray(text.data(), qsizetype(text.size())));
}

void JsonPreferencesStore::finished(quint64 generation, const QString &error)
{
    ++m_writes;
    // Moves up after a failed write too: written() then answers false at once, and nothing is
    // retried until another change submits the whole map again.
    m_finished = generation;
    m_lastWriteOk = error.isEmpty();
    if (m_lastWriteOk) {
        m_lastError.clear();
    } else {
        m_lastError = error;
        qWarning("preferences not saved: %s", qPrintable(error));
    }
    // Those answered leave the list first: an answer may resume code that changes more.
    std::vector<Waiter> due;
    // With generation 5 finished, a waiter at 7 stays in front, while those at 3 and 5 go behind
    // it, in the order they asked, and are due.
    auto split =
        std::stable_partition(m_waiters.begin(), m_waiters.end(),
                              [generation](const Waiter &w) { return w.generation > generation; });
    std::move(split, m_waiters.end(), std::back_inserter(due));
    m_waiters.erase(split, m_waiters.end());
    const bool ok = m_lastWriteOk;
    for (Waiter &w : due)
        w.done.complete(ok);
}

} // namespace corvalen::platform
