#pragma once

#include <atomic>
#include <functional>

#include "toolkit/channel/methodchannel.h"

namespace corvalen::host {

// The one-shot answer of a channel call that waits on a back end, shared by the back
// end's completion and the call's timeout (which may run on different threads). Only
// the first answer goes out, and only its side effect happens.
class PendingReply final {
public:
    using Deliver = std::function<void(const toolkit::MethodResponse &response)>;

    explicit PendingReply(toolkit::MethodResultPtr result);
    explicit PendingReply(Deliver deliver);
    Q_DISABLE_COPY_MOVE(PendingReply)

    // True when this answer won; `effect` then runs first, then the answer goes out.
    bool answer(const toolkit::MethodResponse &response, const std::function<void()> &effect = {});
    bool isAnswered() const { return m_answered.test(); }

private:
    std::atomic_flag m_answered;
    Deliver m_deliver;
};

} // namespace corvalen::host
