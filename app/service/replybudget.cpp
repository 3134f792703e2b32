/*
 * Counts reply bytes against one limit in an atomic counter, without a lock. A lease keeps a tally
 * of the bytes granted to it and gives that tally back when released, replaced or destroyed.
 */
#include "app/service/replybudget.h"

#include <utility>

namespace corvalen::app {

const std::shared_ptr<ReplyBudget> &ReplyBudget::shared()
{
    static const std::shared_ptr<ReplyBudget> budget =
        std::make_shared<ReplyBudget>(kReplyBudgetBytes);
    return budget;
}

bool ReplyBudget::take(qint64 bytes)
{
    // A failed exchange reloads `held`, so the limit is tested anew on each attempt: with 30 MiB
    // held of 32, taking 3 is refused.
    qint64 held = m_held.load();
    do {
        if (held + bytes > m_limit)
            return false;
    } while (!m_held.compare_exchange_weak(held, held + bytes));
    return true;
}

void ReplyBudget::giveBack(qint64 bytes)
{
    m_held.fetch_sub(bytes);
}

ReplyLease::ReplyLease(ReplyLease &&other) noexcept
    : m_budget(std::move(other.m_budget))
    , m_held(std::exchange(other.m_held, 0))
{}

ReplyLease &ReplyLease::operator=(ReplyLease &&other) noexcept
{
    if (this != &other) {
        // Released first, while m_budget still names the budget that granted these bytes.
        release();
        m_budget = std::move(other.m_budget);
        m_held = std::exchange(other.m_held, 0);
    }
    return *this;
}

bool ReplyLease::grow(qint64 bytes)
{
    if (m_budget && !m_budget->take(bytes))
        return false;
    m_held += bytes;
    return true;
}

void ReplyLease::release()
{
    if (m_budget && m_held > 0)
        m_budget->giveBack(m_held);
    m_held = 0;
}

} // namespace corvalen::app
