/*
 * Reads portal messages into plain values and supplies the clock, error texts and names that go
 * with them. The readers build on each other: a shortcut list is walked entry by entry, each
 * entry's dictionary goes through ReadVardict, and its callback takes the trigger with
 * ReadStringVariant. They share the message's read position, so each has to consume exactly its
 * own part, by reading or skipping it, before the next one goes on.
 */
#include "platform/hotkeys/portal/PortalBus.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/random.h>

namespace quillet::platform::portal {

// An empty `Owner` matches no sender, so while the portal's name has no owner, messages are
// refused.
bool TPortalLink::FromPortal(sd_bus_message* m) const noexcept {
    const char* sender = sd_bus_message_get_sender(m);
    return sender != nullptr && !Owner.empty() && Owner == sender;
}

std::uint64_t MonotonicMicroseconds() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole microseconds, rounded down: 2 s and 5'000'999 ns give 2'005'000.
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000u;
}

std::string ErrorText(const sd_bus_error* error, int code) {
    if (error != nullptr && sd_bus_error_is_set(error) != 0) {
        return std::string(error->name) + ": " + (error->message ? error->message : "");
    }
    // Accepts an errno with either sign, as sd-bus returns it negated: -5 and 5 give the same
    // text.
    return std::strerror(code < 0 ? -code : code);
}

std::string SenderElement(std::string_view uniqueName) {
    std::string element;
    for (char c : uniqueName) {
        if (c == ':') {
            continue;
        }
        element += c == '.' ? '_' : c;
    }
    return element;
}

std::string RandomToken(std::string_view prefix) {
    std::array<unsigned char, 16> bits{};
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from `got` until the array is full.
    while (got < bits.size()) {
        const ssize_t n = getrandom(bits.data() + got, bits.size() - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        }
    }
    std::string token(prefix);
    for (const unsigned char b : bits) {
        // Two digits and the terminating null that snprintf writes. The token thus ends in 32
        // digits after the prefix.
        std::array<char, 3> hex{};
        std::snprintf(hex.data(), hex.size(), "%02x", b);
        token += hex.data();
    }
    return token;
}

bool ReadVardict(sd_bus_message* m, const std::function<bool(std::string_view key)>& entry) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) {
        return false;
    }
    for (;;) {
        const int in = sd_bus_message_enter_container(m, 'e', "sv");
        if (in < 0) {
            return false;
        }
        if (in == 0) {
            break;
        }
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0 || key == nullptr) {
            return false;
        }
        // The variant must be consumed one way or the other: if `entry` returns true without
        // having read it, leaving the entry below fails and the whole read with it.
        if (!entry(key) && sd_bus_message_skip(m, "v") < 0) {
            return false;
        }
        if (sd_bus_message_exit_container(m) < 0) {
            return false;
        }
    }
    return sd_bus_message_exit_container(m) >= 0;
}

namespace {

// The variant's contents signature; null when there is no variant next.
const char* VariantContents(sd_bus_message* m) {
    // Peeking leaves the read position where it is, so the caller can still read or skip the
    // variant. The signature returned is memory of the message.
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v') {
        return nullptr;
    }
    return contents;
}

} // namespace

std::optional<std::string> ReadStringVariant(sd_bus_message* m) {
    const char* contents = VariantContents(m);
    if (contents == nullptr) {
        return std::nullopt;
    }
    // Both types are read as a C string, so one read serves them, with `contents` telling sd-bus
    // which one to expect.
    if (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0) {
        sd_bus_message_skip(m, "v");
        return std::nullopt;
    }
    const char* value = nullptr;
    if (sd_bus_message_read(m, "v", contents, &value) < 0 || value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::vector<TListedShortcut>> ReadShortcutsVariant(sd_bus_message* m) {
    const char* contents = VariantContents(m);
    if (contents == nullptr) {
        return std::nullopt;
    }
    if (std::strcmp(contents, "a(sa{sv})") != 0) {
        sd_bus_message_skip(m, "v");
        return std::nullopt;
    }
    // Once the variant is entered, its list reads like a bare one; it must be left again so that
    // the surrounding dictionary can go on.
    if (sd_bus_message_enter_container(m, 'v', "a(sa{sv})") <= 0) {
        return std::nullopt;
    }
    auto listed = ReadShortcuts(m);
    if (!listed || sd_bus_message_exit_container(m) < 0) {
        return std::nullopt;
    }
    return listed;
}

// An empty list gives an empty vector, while nullopt means the message could not be read. A
// failure in any entry drops the entries read before it.
std::optional<std::vector<TListedShortcut>> ReadShortcuts(sd_bus_message* m) {
    if (sd_bus_message_enter_container(m, 'a', "(sa{sv})") <= 0) {
        return std::nullopt;
    }
    std::vector<TListedShortcut> listed;
    for (;;) {
        const int in = sd_bus_message_enter_container(m, 'r', "sa{sv}");
        if (in < 0) {
            return std::nullopt;
        }
        if (in == 0) {
            break;
        }
        const char* id = nullptr;
        if (sd_bus_message_read(m, "s", &id) < 0 || id == nullptr) {
            return std::nullopt;
        }
        // The trigger starts out empty and stays so when the dictionary has no such key.
        TListedShortcut shortcut{id, {}};
        const bool read = ReadVardict(m, [&](std::string_view key) {
            if (key != "trigger_description") {
                return false;
            }
            // A trigger of another type is no trigger.
            shortcut.Trigger = ReadStringVariant(m).value_or("");
            // True even when the trigger had another type: ReadStringVariant has already skipped
            // that variant, and false would make ReadVardict try to skip it again.
            return true;
        });
        if (!read || sd_bus_message_exit_container(m) < 0) {
            return std::nullopt;
        }
        listed.push_back(std::move(shortcut));
    }
    if (sd_bus_message_exit_container(m) < 0) {
        return std::nullopt;
    }
    return listed;
}

} // namespace quillet::platform::portal
