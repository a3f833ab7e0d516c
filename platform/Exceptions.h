#pragma once
// The exception types of the platform layer, and the one place that decides what
// happens to an exception caught at a callback boundary (a window procedure, an
// event-loop callback). The Qt application object installs a handler that shows
// the message; without one, the message goes to stderr. Either way the program
// goes on: exceptions never cross an OS or event-loop callback.

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace quillet::platform {

// Programming errors and failed operations, with English messages.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An index outside a list or collection: "List index out of bounds (%d)".
class EListError : public Exception {
public:
    explicit EListError(long long index);
    using Exception::Exception;
};

// Receives every exception caught at a callback boundary.
using TExceptionHandler = std::function<void(std::exception_ptr)>;

// Installs `handler` and returns the previous one (empty: the default, which
// writes the message to stderr).
TExceptionHandler SetExceptionHandler(TExceptionHandler handler);

// Hands the exception currently being handled (call from a catch block) or the
// given one to the installed handler. Never throws: a handler that throws is
// reported on stderr.
void HandleException(std::exception_ptr error = std::current_exception()) noexcept;

// The message of an exception: what() for std::exception, a fixed text otherwise.
std::string ExceptionMessage(std::exception_ptr error);

// Runs `callback` and hands anything it throws to HandleException. Use it at
// every place where the OS or an event loop calls into our code.
template <typename Callback> void GuardCallback(Callback&& callback) noexcept {
    try {
        std::forward<Callback>(callback)();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

} // namespace quillet::platform
