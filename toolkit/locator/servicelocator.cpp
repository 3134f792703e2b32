/*
 * Keeps a table of services keyed by type and starts those with an awaited factory only after
 * their dependencies are ready. add() stores an entry and maybeStart() spawns runFactory(), which
 * stores the instance and, unless the service signals for itself, calls setReady(). That wakes the
 * waiters and rescans the table for entries that can now start, so readiness travels along the
 * dependencies. Lazy entries stay outside this flow and are made by instanceOf(). Factories may
 * change the table while they run, so entries are found again by type and generation afterwards.
 */
#include "toolkit/locator/servicelocator.h"

#include <algorithm>

#include <QDebug>

#include "toolkit/async/spawn.h"

namespace corvalen::toolkit {

ServiceLocator &ServiceLocator::instance()
{
    static ServiceLocator locator;
    return locator;
}

// Gives a plain factory's finished result the task form that runFactory() awaits, so both kinds of
// factory share one path.
QCoro::Task<std::shared_ptr<void>> ServiceLocator::wrapSync(std::shared_ptr<void> p)
{
    co_return p;
}

// The entry is on the heap, so the pointer survives growth of m_entries, but not the replacement
// or removal of that registration.
ServiceLocator::Entry *ServiceLocator::find(std::type_index type)
{
    for (auto &e : m_entries)
        if (e->type == type)
            return e.get();
    return nullptr;
}

const ServiceLocator::Entry *ServiceLocator::find(std::type_index type) const
{
    for (const auto &e : m_entries)
        if (e->type == type)
            return e.get();
    return nullptr;
}

void ServiceLocator::add(std::type_index type, Entry::Kind kind, Deps deps, bool signalsReady,
                         std::function<QCoro::Task<std::shared_ptr<void>>()> factory,
                         std::shared_ptr<void> instance,
                         std::function<std::shared_ptr<void>()> lazyFactory)
{
    auto entry = std::make_unique<Entry>(type, kind);
    entry->deps = std::move(deps);
    entry->signalsReady = signalsReady;
    entry->factory = std::move(factory);
    entry->lazyFactory = std::move(lazyFactory);
    entry->instance = std::move(instance);
    // Tells registrations of one type apart. If generation 1 is replaced by generation 2 while its
    // factory runs, runFactory() finds 2 where it expects 1 and drops the late instance.
    entry->generation = m_nextGeneration++;
    if (kind == Entry::Kind::Plain || kind == Entry::Kind::Lazy) {
        // A lazy entry is ready yet not created, which is what makes instanceOf() run its factory.
        entry->created = kind == Entry::Kind::Plain;
        entry->ready = true;
        entry->readyCompleter.complete();
    }

    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const auto &e) { return e->type == type; });
    if (it != m_entries.end()) {
        if (!m_allowReassignment)
            throw ServiceLocatorError(std::string("service already registered: ") + type.name());
        // Whoever waited for the old registration now waits for the new one.
        Completer<void> oldWaiters = (*it)->readyCompleter;
        Completer<void> newReady = entry->readyCompleter;
        if (!oldWaiters.isCompleted()) {
            // The new entry adopts the completer that is still being waited on, so its own
            // readiness wakes the old waiters. A plain or lazy replacement is ready already, so
            // they are completed at once.
            entry->readyCompleter = oldWaiters;
            if (newReady.isCompleted())
                oldWaiters.complete();
        }
        *it = std::move(entry);
        maybeStart(**it);
    } else {
        m_entries.push_back(std::move(entry));
        maybeStart(*m_entries.back());
    }
    checkAllReady();
}

void ServiceLocator::maybeStart(Entry &entry)
{
    if (entry.kind == Entry::Kind::Plain || entry.kind == Entry::Kind::Lazy || entry.started)
        return;
    // An unregistered dependency counts as not ready, so the entry stays unstarted rather than
    // failing.
    for (const auto &dep : entry.deps)
        if (!readyNow(dep))
            return;
    entry.started = true;
    spawn(runFactory(entry.type, entry.generation));
}

void ServiceLocator::startReadyOnes()
{
    // A start may complete synchronously and make others startable: loop until stable.
    bool again = true;
    while (again) {
        again = false;
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            Entry &e = *m_entries[i];
            if (e.kind == Entry::Kind::Plain || e.kind == Entry::Kind::Lazy || e.started)
                continue;
            const bool depsReady = std::all_of(e.deps.begin(), e.deps.end(),
                                               [this](const auto &d) { return readyNow(d); });
            if (depsReady) {
                maybeStart(e);
                again = true;
                // The start may have changed m_entries, so the index and the reference are given
                // up and the scan begins again. Entries marked started are skipped, which lets the
                // loop end.
                break;
            }
        }
    }
}

QCoro::Task<void> ServiceLocator::runFactory(std::type_index type, quint64 generation)
{
    Entry *entry = find(type);
    if (!entry || entry->generation != generation)
        co_return;
    // This copy keeps the callable alive across the await, even if the entry is replaced or
    // removed meanwhile.
    auto factory = entry->factory;
    std::shared_ptr<void> instance = co_await factory();
    entry = find(type);
    if (!entry || entry->generation != generation)
        co_return; // replaced while its factory ran
    entry->instance = std::move(instance);
    entry->created = true;
    // With signalsReady the instance can be fetched from here on, but waiters are held until
    // markSignalled().
    if (!entry->signalsReady)
        setReady(*entry);
}

void ServiceLocator::setReady(Entry &entry)
{
    if (entry.ready)
        return;
    entry.ready = true;
    // Waiters hear of it before any dependant is created.
    Completer<void> c = entry.readyCompleter;
    // Completed through a copy, and entry is not used afterwards, since a woken waiter may
    // unregister or replace it.
    c.complete();
    startReadyOnes();
    checkAllReady();
}

void ServiceLocator::markSignalled(std::type_index type)
{
    Entry *e = find(type);
    if (!e)
        throw ServiceLocatorError(std::string("signalReady for an unknown service: ") +
                                  type.name());
    if (!e->signalsReady)
        throw ServiceLocatorError(std::string("service does not signal its readiness: ") +
                                  type.name());
    // A repeated signal does nothing, because setReady() returns early for a ready entry.
    setReady(*e);
}

bool ServiceLocator::readyNow(std::type_index type) const
{
    const Entry *e = find(type);
    return e && e->ready;
}

QCoro::Task<void> ServiceLocator::waitReady(std::type_index type)
{
    Entry *e = find(type);
    if (!e)
        throw ServiceLocatorError(std::string("readiness of an unknown service: ") + type.name());
    if (e->kind == Entry::Kind::Plain || e->kind == Entry::Kind::Lazy)
        throw ServiceLocatorError(std::string("readiness of a plain singleton: ") + type.name());
    // Awaited without a copy of the completer, so that unregistering fails this wait.
    co_await e->readyCompleter;
}

std::shared_ptr<void> ServiceLocator::instanceOf(std::type_index type) const
{
    const Entry *e = find(type);
    if (!e)
        return nullptr;
    if (e->kind == Entry::Kind::Lazy && !e->created)
        // Made on first use; the locator itself is the one process-wide instance.
        return const_cast<ServiceLocator *>(this)->createLazy(*const_cast<Entry *>(e));
    // Null while an asynchronous factory has not finished; a created service is returned even
    // before it is ready.
    return e->instance;
}

std::shared_ptr<void> ServiceLocator::createLazy(Entry &entry)
{
    if (entry.creating)
        throw ServiceLocatorError(
            std::string("a lazy service looks itself up while it is created: ") +
            entry.type.name());
    const std::type_index type = entry.type;
    const quint64 generation = entry.generation;
    // Copied, like the type and generation, because the factory may unregister its own entry while
    // it runs.
    const auto factory = entry.lazyFactory;
    entry.creating = true;
    std::shared_ptr<void> made;
    try {
        made = factory();
    } catch (...) {
        if (Entry *same = find(type); same && same->generation == generation)
            same->creating = false;
        throw;
    }
    // The factory may have registered or dropped services; the entry is found again, and
    // kept only when it is still the registration that made the instance.
    if (Entry *same = find(type); same && same->generation == generation) {
        same->creating = false;
        same->instance = made;
        // Set for a null result too, so later lookups return null without running the factory
        // again.
        same->created = true;
    }
    return made;
}

// True for an empty table; lazy services count as ready before they are created.
bool ServiceLocator::allReadySync() const
{
    return std::all_of(m_entries.begin(), m_entries.end(), [](const auto &e) { return e->ready; });
}

void ServiceLocator::checkAllReady()
{
    if (!allReadySync() || m_allReadyWaiters.empty())
        return;
    // Taken out first, so a woken waiter that calls allReady() again joins a new list instead of
    // changing the one being walked.
    auto waiters = std::move(m_allReadyWaiters);
    m_allReadyWaiters.clear();
    for (auto &w : waiters)
        w.complete();
}

QCoro::Task<void> ServiceLocator::allReady()
{
    if (allReadySync())
        co_return;
    m_allReadyWaiters.emplace_back();
    co_await m_allReadyWaiters.back();
}

void ServiceLocator::remove(std::type_index type)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const auto &e) { return e->type == type; });
    if (it == m_entries.end())
        return;
    // Out of the table before it goes: its waiters wake (BrokenPromise) and may register.
    std::unique_ptr<Entry> gone = std::move(*it);
    m_entries.erase(it);
    gone.reset();
    // The removed service may have been the last one not ready.
    checkAllReady();
}

// m_nextGeneration is not reset, so a factory still running from before cannot match a later
// registration of its type.
void ServiceLocator::reset()
{
    auto entries = std::move(m_entries);
    m_entries.clear();
    auto allReadyWaiters = std::move(m_allReadyWaiters);
    m_allReadyWaiters.clear();
    m_allowReassignment = false;
    // Their completers go last, with this already empty: the waits they wake end with
    // BrokenPromise and find a clean locator.
}

} // namespace corvalen::toolkit
