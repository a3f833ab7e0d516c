#pragma once
// The end of a wait with a limit: how long a loop that waits for events may
// still block before it gives up.

#include <algorithm>
#include <chrono>

namespace quillet::testing {

class TDeadline {
public:
    explicit TDeadline(std::chrono::milliseconds limit)
        : end_(std::chrono::steady_clock::now() + limit) {}

    // The time left, whole milliseconds; 0 once the end has passed.
    [[nodiscard]] std::chrono::milliseconds Left() const {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            end_ - std::chrono::steady_clock::now()));
    }

private:
    std::chrono::steady_clock::time_point end_;
};

} // namespace quillet::testing
