/*
 * Holds the process-wide exception handler and turns caught exceptions into messages.
 * HandleException passes an error to the installed handler, or to stderr when there is none.
 */
#include "platform/Exceptions.h"

#include <cstdio>
#include <utility>

namespace quillet::platform {
namespace {

TExceptionHandler& InstalledHandler() {
    // Created on first use, so a handler can be installed even during static initialization.
    static TExceptionHandler handler;
    return handler;
}

void WriteToStderr(std::exception_ptr error) {
    std::fprintf(stderr, "quillet: %s\n", ExceptionMessage(error).c_str());
}

} // namespace

EListError::EListError(long long index)
    : Exception("List index out of bounds (" + std::to_string(index) + ")") {}

TExceptionHandler SetExceptionHandler(TExceptionHandler handler) {
    return std::exchange(InstalledHandler(), std::move(handler));
}

std::string ExceptionMessage(std::exception_ptr error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    // Reached for a null pointer and for thrown types not derived from std::exception.
    return "Unknown exception";
}

void HandleException(std::exception_ptr error) noexcept {
    try {
        if (const TExceptionHandler& handler = InstalledHandler()) {
            handler(error);
        } else {
            WriteToStderr(error);
        }
    } catch (...) {
        // Reports what the handler threw, and goes straight to stderr because calling the handler
        // again could throw again.
        WriteToStderr(std::current_exception());
    }
}

} // namespace quillet::platform
