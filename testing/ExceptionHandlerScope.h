#pragma once
// The one way a test installs an exception handler: for a scope, with the
// previous handler put back when the scope ends, also when a failed assertion
// leaves the test early.

#include "platform/Exceptions.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace quillet::testing {

class TExceptionHandlerScope {
public:
    // Records the message of every exception that reaches HandleException.
    TExceptionHandlerScope()
        : previous_(platform::SetExceptionHandler([this](std::exception_ptr error) {
              messages_.push_back(platform::ExceptionMessage(error));
          })) {}
    // Installs `handler` instead (Messages() then stays empty).
    explicit TExceptionHandlerScope(platform::TExceptionHandler handler)
        : previous_(platform::SetExceptionHandler(std::move(handler))) {}
    ~TExceptionHandlerScope() { platform::SetExceptionHandler(std::move(previous_)); }
    TExceptionHandlerScope(const TExceptionHandlerScope&) = delete;
    TExceptionHandlerScope& operator=(const TExceptionHandlerScope&) = delete;

    // The messages recorded so far, oldest first.
    [[nodiscard]] const std::vector<std::string>& Messages() const noexcept { return messages_; }

private:
    std::vector<std::string> messages_;
    platform::TExceptionHandler previous_;
};

} // namespace quillet::testing
