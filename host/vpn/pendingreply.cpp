/*
 * Lets several competing callbacks share one channel result and turns the first answer into the
 * only reply.
 */
#include "host/vpn/pendingreply.h"

namespace corvalen::host {

PendingReply::PendingReply(toolkit::MethodResultPtr result)
    : m_deliver([result = std::move(result)](const toolkit::MethodResponse &response) {
        result->respond(response);
    })
{}

PendingReply::PendingReply(Deliver deliver)
    : m_deliver(std::move(deliver))
{}

bool PendingReply::answer(const toolkit::MethodResponse &response,
                          const std::function<void()> &effect)
{
    // The flag is tested and set in one atomic step, so of two simultaneous callers exactly one
    // goes on.
    if (m_answered.test_and_set())
        return false;
    if (effect)
        effect();
    m_deliver(response);
    return true;
}

} // namespace corvalen::host
