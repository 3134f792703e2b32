#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeindex>
#include <vector>

#include <QCoro/QCoroTask>

#include "toolkit/async/completer.h"

namespace corvalen::toolkit {

class ServiceLocatorError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The process-wide registry of long-lived services, found by type.
//
// Rules:
// - registerSingleton: an existing instance, ready at once; asking for its readiness is an
//   error (ServiceLocatorError).
// - registerSingletonAsync: the factory runs once, after every dependency is ready; the
//   service is ready when the factory completes, or, with `signalsReady`, only when
//   signalReady<T>() is called.
// - registerSingletonWithDependencies: a plain factory run once every dependency is ready;
//   ready right after it returns.
// - registerLazySingleton: a plain factory run by the first get<T>() or maybeGet<T>(), on
//   the caller's stack; ready at once, like an existing instance (asking for its readiness
//   is an error). A factory that throws leaves it uncreated: the next get runs it again.
//   A factory that looks its own type up throws ServiceLocatorError.
// - Registering a type again replaces the earlier registration when reassignment is
//   allowed (otherwise ServiceLocatorError). Waiters of the old registration are moved to
//   the new one.
// - allReady() completes once every registration that has a readiness is ready.
// Main thread only.
class ServiceLocator final {
public:
    template <typename T> using AsyncFactory = QCoro::Task<std::shared_ptr<T>> (*)();
    using Deps = std::vector<std::type_index>;

    static ServiceLocator &instance();

    void setAllowReassignment(bool allow) { m_allowReassignment = allow; }
    bool allowReassignment() const { return m_allowReassignment; }

    template <typename T> void registerSingleton(std::shared_ptr<T> instance)
    {
        add(typeid(T), Entry::Kind::Plain, {}, false, {}, std::static_pointer_cast<void>(instance));
    }

    template <typename T>
    void registerSingletonAsync(QCoro::Task<std::shared_ptr<T>> (*factory)(), Deps dependsOn = {},
                                bool signalsReady = false)
    {
        add(typeid(T), Entry::Kind::Async, std::move(dependsOn), signalsReady,
            [factory]() { return erase<T>(factory()); }, {});
    }

    template <typename T>
    void registerSingletonWithDependencies(std::function<std::shared_ptr<T>()> factory,
                                           Deps dependsOn)
    {
        add(typeid(T), Entry::Kind::WithDependencies, std::move(dependsOn), false,
            [factory = std::move(factory)]() {
                return wrapSync(std::static_pointer_cast<void>(factory()));
            },
            {});
    }

    template <typename T> void registerLazySingleton(std::function<std::shared_ptr<T>()> factory)
    {
        add(typeid(T), Entry::Kind::Lazy, {}, false, {}, {},
            [factory = std::move(factory)]() { return std::static_pointer_cast<void>(factory()); });
    }

    template <typename T> bool isRegistered() const { return find(typeid(T)) != nullptr; }

    // Whether the instance exists: a lazy one once it was first asked for, an asynchronous
    // one once its factory completed.
    template <typename T> bool isCreated() const
    {
        const Entry *e = find(typeid(T));
        return e && e->created;
    }

    // The instance (a lazy one is created now), or nullptr when it is not registered or not
    // created yet.
    template <typename T> std::shared_ptr<T> maybeGet() const
    {
        return std::static_pointer_cast<T>(instanceOf(typeid(T)));
    }

    // The instance (a lazy one is created now); throws ServiceLocatorError when it is not
    // registered or not created.
    template <typename T> std::shared_ptr<T> get() const
    {
        auto p = maybeGet<T>();
        if (!p)
            throw ServiceLocatorError(std::string("service not available: ") + typeid(T).name());
        return p;
    }

    // Whether the service is ready now (false for an unknown type).
    template <typename T> bool isReadySync() const { return readyNow(typeid(T)); }

    // Completes when the service is ready. Throws ServiceLocatorError for an unknown type
    // or a plain singleton; throws BrokenPromise when the service is unregistered (or the
    // locator reset) before it is ready.
    template <typename T> QCoro::Task<void> isReady() { return waitReady(typeid(T)); }

    // For a service registered with `signalsReady`.
    template <typename T> void signalReady() { markSignalled(typeid(T)); }

    // Completes once every registration is ready; throws BrokenPromise when the locator is
    // reset first.
    QCoro::Task<void> allReady();
    bool allReadySync() const;

    template <typename T> void unregister() { remove(typeid(T)); }

    // Drops every registration (tests); pending waits end with BrokenPromise.
    void reset();

private:
    struct Entry {
        enum class Kind { Plain, Async, WithDependencies, Lazy };
        Entry(std::type_index t, Kind k)
            : type(t)
            , kind(k)
        {}
        std::type_index type;
        Kind kind;
        Deps deps;
        bool signalsReady = false;
        std::function<QCoro::Task<std::shared_ptr<void>>()> factory;
        std::function<std::shared_ptr<void>()> lazyFactory;
        std::shared_ptr<void> instance;
        bool created = false;
        bool ready = false;
        bool started = false;
        bool creating = false;
        Completer<void> readyCompleter;
        quint64 generation = 0;
    };

    template <typename T>
    static QCoro::Task<std::shared_ptr<void>> erase(QCoro::Task<std::shared_ptr<T>> task)
    {
        std::shared_ptr<T> p = co_await std::move(task);
        co_return std::static_pointer_cast<void>(p);
    }
    static QCoro::Task<std::shared_ptr<void>> wrapSync(std::shared_ptr<void> p);

    void add(std::type_index type, Entry::Kind kind, Deps deps, bool signalsReady,
             std::function<QCoro::Task<std::shared_ptr<void>>()> factory,
             std::shared_ptr<void> instance,
             std::function<std::shared_ptr<void>()> lazyFactory = {});
    Entry *find(std::type_index type);
    const Entry *find(std::type_index type) const;
    bool readyNow(std::type_index type) const;
    std::shared_ptr<void> instanceOf(std::type_index type) const;
    std::shared_ptr<void> createLazy(Entry &entry);
    QCoro::Task<void> waitReady(std::type_index type);
    void markSignalled(std::type_index type);
    void remove(std::type_index type);
    void maybeStart(Entry &entry);
    void startReadyOnes();
    QCoro::Task<void> runFactory(std::type_index type, quint64 generation);
    void setReady(Entry &entry);
    void checkAllReady();

    std::vector<std::unique_ptr<Entry>> m_entries;
    bool m_allowReassignment = false;
    quint64 m_nextGeneration = 1;
    std::vector<Completer<void>> m_allReadyWaiters;
};

} // namespace corvalen::toolkit
