#pragma once
// Signal connections whose handler never lets an exception into Qt: whatever the
// handler throws is caught right there and handed to HandleException (the
// application object shows it in a message box), and the program goes on.
// Every handler of ours that Qt calls is connected through ConnectGuarded.

#include "platform/Exceptions.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <type_traits>
#include <utility>

namespace quillet::platform {

// Connects `signal` of `sender` to `handler`, which runs in `context`'s thread and
// is disconnected when `context` is destroyed. `handler` is called with the
// signal's arguments when it accepts them, otherwise with none.
template <typename Sender, typename SignalClass, typename... Args, typename Handler>
QMetaObject::Connection ConnectGuarded(const Sender* sender, void (SignalClass::*signal)(Args...),
                                       const QObject* context, Handler handler) {
    static_assert(std::is_base_of_v<SignalClass, Sender>, "the signal must belong to the sender");
    return QObject::connect(sender, signal, context,
                            [handler = std::move(handler)](Args... args) mutable {
                                GuardCallback([&] {
                                    if constexpr (std::is_invocable_v<Handler&, Args...>) {
                                        std::invoke(handler, args...);
                                    } else {
                                        std::invoke(handler);
                                    }
                                });
                            });
}

} // namespace quillet::platform
