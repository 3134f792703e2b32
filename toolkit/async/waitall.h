#pragma once

#include <vector>

#include <QCoro/QCoroTask>

namespace corvalen::toolkit {

// Waits for every one of a set of started tasks. Tasks are eager, so they already run side
// by side; this only collects them. The first error (in list order) is rethrown after all
// have ended.
template <typename T> QCoro::Task<std::vector<T>> waitAll(std::vector<QCoro::Task<T>> tasks)
{
    std::vector<T> results;
    results.reserve(tasks.size());
    std::exception_ptr first;
    for (auto &t : tasks) {
        try {
            results.push_back(co_await std::move(t));
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
    co_return results;
}

inline QCoro::Task<void> waitAll(std::vector<QCoro::Task<void>> tasks)
{
    std::exception_ptr first;
    for (auto &t : tasks) {
        try {
            co_await std::move(t);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

} // namespace corvalen::toolkit
