#pragma once

#include <atomic>
#include <memory>

#include <QtGlobal>

namespace corvalen::app {

// The most reply bytes all requests under way may hold together. Each request also has a
// cap of its own; this one keeps the many requests of a start-up, against a hostile host,
// from holding a cap each.
inline constexpr qint64 kReplyBudgetBytes = 32 * 1024 * 1024;

// One budget shared by every reply being received. Thread-safe: a reply's bytes may be
// let go on the worker that decoded them.
class ReplyBudget final {
public:
    explicit ReplyBudget(qint64 limit)
        : m_limit(limit)
    {}
    ReplyBudget(const ReplyBudget &) = delete;
    ReplyBudget &operator=(const ReplyBudget &) = delete;

    // The one budget of the process (kReplyBudgetBytes).
    static const std::shared_ptr<ReplyBudget> &shared();

    qint64 limit() const { return m_limit; }
    qint64 held() const { return m_held.load(); }

    // Takes `bytes` more; false, taking nothing, when that would pass the limit.
    bool take(qint64 bytes);
    void giveBack(qint64 bytes);

private:
    const qint64 m_limit;
    std::atomic<qint64> m_held{0};
};

// What one reply holds of a budget, given back when the lease goes. Move-only.
class ReplyLease final {
public:
    ReplyLease() = default;
    explicit ReplyLease(std::shared_ptr<ReplyBudget> budget)
        : m_budget(std::move(budget))
    {}
    ReplyLease(ReplyLease &&other) noexcept;
    ReplyLease &operator=(ReplyLease &&other) noexcept;
    ~ReplyLease() { release(); }

    // Takes `bytes` more for this reply; false, taking nothing, when the budget is spent.
    // Without a budget, always true.
    bool grow(qint64 bytes);
    void release();
    qint64 held() const { return m_held; }
    // The budget's limit; 0 without one.
    qint64 limit() const { return m_budget ? m_budget->limit() : 0; }

private:
    std::shared_ptr<ReplyBudget> m_budget;
    qint64 m_held = 0;
};

} // namespace corvalen::app
