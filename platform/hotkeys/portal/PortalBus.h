#pragma once
// Small sd-bus helpers of the portal backend: the bus names it talks to, the
// link every request and session shares, the one clock, owners for slots,
// messages and errors, the one reader of a{sv} dictionaries, and the names the
// portal derives from a connection.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform::portal {

inline constexpr const char* PortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* ShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* RequestInterface = "org.freedesktop.portal.Request";
inline constexpr const char* SessionInterface = "org.freedesktop.portal.Session";
// Plasma's backend behind the portal: the frontend passes the tool's sessions
// and presses on to it, and no key reaches the tool while it is gone.
inline constexpr const char* KdeBackendName = "org.freedesktop.impl.portal.desktop.kde";
inline constexpr const char* RegistryInterface = "org.freedesktop.host.portal.Registry";
// The bus itself, which alone tells who owns a name.
inline constexpr const char* BusName = "org.freedesktop.DBus";
inline constexpr const char* BusPath = "/org/freedesktop/DBus";

// The connection to the portal as the requests and the sessions see it.
struct TPortalLink {
    sd_bus* Bus = nullptr;
    std::string Owner;  // the unique name that owns org.freedesktop.portal.Desktop now
    std::string Sender; // the path element of the connection's own unique name
    // Whether `m` comes from the portal's current owner.
    [[nodiscard]] bool FromPortal(sd_bus_message* m) const noexcept;
};

// CLOCK_MONOTONIC in microseconds: the clock of every deadline of the backend
// (sd-bus's time-outs and the timer descriptor read the same clock).
[[nodiscard]] std::uint64_t MonotonicMicroseconds() noexcept;

struct TSlotUnref {
    void operator()(sd_bus_slot* slot) const noexcept { sd_bus_slot_unref(slot); }
};
// A match or a pending call; unsubscribed or cancelled when reset.
using TSlot = std::unique_ptr<sd_bus_slot, TSlotUnref>;

struct TMessageUnref {
    void operator()(sd_bus_message* m) const noexcept { sd_bus_message_unref(m); }
};
using TBusMessage = std::unique_ptr<sd_bus_message, TMessageUnref>;

// An sd-bus error that frees itself.
struct TBusError {
    sd_bus_error Error = SD_BUS_ERROR_NULL;
    TBusError() = default;
    ~TBusError() { sd_bus_error_free(&Error); }
    TBusError(const TBusError&) = delete;
    TBusError& operator=(const TBusError&) = delete;
};

// "name: message" of a set error, else the text of the errno `code`.
[[nodiscard]] std::string ErrorText(const sd_bus_error* error, int code);

// The object path element of a unique bus name, as the portal writes it in
// request and session paths: ":1.42" -> "1_42".
[[nodiscard]] std::string SenderElement(std::string_view uniqueName);

// A token no other program can guess: 128 random bits from the kernel, in
// hexadecimal after `prefix`.
[[nodiscard]] std::string RandomToken(std::string_view prefix);

// Reads an a{sv} dictionary at the message's read position. `entry` is called
// with each key while the variant is next to read: it reads the variant and
// returns true, or returns false to have it skipped. False when the message
// holds no a{sv} there or it is cut short; the position is then undefined.
[[nodiscard]] bool ReadVardict(sd_bus_message* m,
                               const std::function<bool(std::string_view key)>& entry);

// Readers of one variant, for ReadVardict's `entry`: nullopt when the variant
// holds another type (it is then skipped, so the dictionary reads on) or is
// unreadable.
// A string or an object path.
[[nodiscard]] std::optional<std::string> ReadStringVariant(sd_bus_message* m);
// One shortcut of an answer: its identifier and the trigger the desktop
// describes for it ("" when it gives none).
struct TListedShortcut {
    std::string Id;
    std::string Trigger;
};
// The shortcuts of an a(sa{sv}) list.
[[nodiscard]] std::optional<std::vector<TListedShortcut>> ReadShortcutsVariant(sd_bus_message* m);
// The same list read as it stands (not in a variant), as ShortcutsChanged sends it.
[[nodiscard]] std::optional<std::vector<TListedShortcut>> ReadShortcuts(sd_bus_message* m);

} // namespace quillet::platform::portal
