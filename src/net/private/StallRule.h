#pragma once

#include <QtGlobal>

#include <chrono>

namespace net {

// When a transfer counts as stalled: nothing useful came for its limit. A byte now and then keeps a
// connection open but fetches nothing, so the limit counts from the last time a useful amount had
// come (or a line of the head); fewer bytes than that since are a trickle. The caller says what time
// it is, so the rule is the same on the worker and in a test.
class StallRule {
public:
    using Clock = std::chrono::steady_clock;
    // Less than this in the limit's time is a connection that trickles: no use waiting on it.
    static constexpr qint64 kUsefulBytes = 1024;

    explicit StallRule(int stallMs = 60000) : m_limit(stallMs) {}

    void restart(Clock::time_point now) {
        m_last = now;
        m_trickled = 0;
    }
    void heard(Clock::time_point now) { m_last = now; }
    void received(qint64 bytes, Clock::time_point now) {
        m_trickled += bytes;
        if (m_trickled >= kUsefulBytes) {
            m_last = now;
            m_trickled = 0;
        }
    }
    bool stalled(Clock::time_point now) const { return now - m_last > m_limit; }
    // Some bytes came since the last useful amount: the reason says it trickled rather than stopped.
    bool trickling() const { return m_trickled > 0; }
    int limitMs() const { return int(m_limit.count()); }

private:
    std::chrono::milliseconds m_limit;
    Clock::time_point m_last;
    qint64 m_trickled = 0;
};

}  // namespace net
