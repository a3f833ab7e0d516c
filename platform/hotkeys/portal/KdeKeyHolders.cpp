/*
 * Finds out over the bus which other components hold a set of keys, and hands the list to a
 * callback. The work runs as a chain of asynchronous calls, each sent from the answer to the one
 * before: the owner of the Plasma backend's name, the owner of the shortcut daemon's name, then
 * one question per key with a code. The answers fill `holders_`, which has one entry per key,
 * while `open_` counts those still awaited; at zero the result is reported. An owner question
 * without a usable answer ends the chain silently, with the callback not called.
 */
#include "platform/hotkeys/portal/KdeKeyHolders.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillet::platform::portal {

namespace {

// Qt's key numbers for the keys that have one of their own (Qt::Key_*), and
// its modifier bits.
struct TQtKey {
    UINT VirtualKey;
    std::int32_t Code;
};
constexpr std::array<TQtKey, 20> QtKeys{{
    {0x1B, 0x01000000}, // Escape
    {0x09, 0x01000001}, // Tab
    {0x08, 0x01000003}, // Backspace
    {0x0D, 0x01000004}, // Return
    {0x2D, 0x01000006}, // Insert
    {0x2E, 0x01000007}, // Delete
    {0x13, 0x01000008}, // Pause
    {0x2C, 0x01000009}, // Print
    {0x0C, 0x0100000B}, // Clear
    {0x24, 0x01000010}, // Home
    {0x23, 0x01000011}, // End
    {0x25, 0x01000012}, // Left
    {0x26, 0x01000013}, // Up
    {0x27, 0x01000014}, // Right
    {0x28, 0x01000015}, // Down
    {0x21, 0x01000016}, // PageUp
    {0x22, 0x01000017}, // PageDown
    {0x14, 0x01000024}, // CapsLock
    {0x90, 0x01000025}, // NumLock
    {0x91, 0x01000026}, // ScrollLock
}};
constexpr std::int32_t QtF1 = 0x01000030;
constexpr std::int32_t QtMenu = 0x01000055;
constexpr std::int32_t QtHelp = 0x01000058;
constexpr std::int32_t QtShift = 0x02000000;
constexpr std::int32_t QtControl = 0x04000000;
constexpr std::int32_t QtAlt = 0x08000000;
constexpr std::int32_t QtMeta = 0x10000000;

// Maps a virtual key to Qt's number for it by range first and by table last; 0 means no mapping,
// which no table entry uses as its code.
std::int32_t QtKeyFor(UINT vk) noexcept {
    // These keys have the same number in both schemes, so the value passes through: 0x41 stays
    // 0x41.
    if ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A) || vk == 0x20) {
        return static_cast<std::int32_t>(vk); // digits, capital letters, space
    }
    // Function keys are consecutive in both schemes, so the offset carries over: F12 is 0x7B, 0x0B
    // past the first, and gives 0x0100003B.
    if (vk >= 0x70 && vk <= 0x87) {
        return QtF1 + static_cast<std::int32_t>(vk - 0x70);
    }
    if (vk == 0x5D) {
        return QtMenu;
    }
    if (vk == 0x2F) {
        return QtHelp;
    }
    const auto found = std::ranges::find(QtKeys, vk, &TQtKey::VirtualKey);
    return found != QtKeys.end() ? found->Code : 0;
}

// The length of the UTF-8 sequence at `text[at]` and its code point; 0 when
// the bytes there are no valid sequence.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t& point) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Read without a bounds check: the caller must pass `at` below `text.size()`.
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07u;
    } else {
        return 0;
    }
    // Has to come before the loop, which reads up to `length - 1` bytes past the lead. A sequence
    // cut off by the end of the text is refused here.
    if (at + length > text.size()) {
        return 0;
    }
    // Each continuation byte adds six bits. For E2 82 AC the lead leaves 0x2, then the point
    // becomes 0x82 and at last 0x20AC, the euro sign.
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) {
            return 0;
        }
        point = (point << 6) | (byte(at + i) & 0x3Fu);
    }
    // Overlong forms, surrogates and points past Unicode are no characters.
    constexpr std::array<char32_t, 5> Least{0, 0, 0x80, 0x800, 0x10000};
    // `Least` is indexed by the sequence length. E0 80 80 decodes to 0, below the 0x800 that three
    // bytes must reach, and is refused. `point` has been written by then, so callers must look at
    // the returned length first.
    if (point < Least[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
        return 0;
    }
    return length;
}

// Characters that change how a terminal or a line reads: C0 and C1 controls,
// DEL, line and paragraph separators, and the bidirectional overrides.
bool Unprintable(char32_t point) noexcept {
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x2028 || point == 0x2029 ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) ||
           point == 0x200E || point == 0x200F;
}

} // namespace

// The modifier bits lie above the bits of the key numbers used here, so OR-ing them loses nothing:
// Ctrl+Alt+K is 0x04000000 | 0x08000000 | 0x4B = 0x0C00004B. Other bits in `modifiers` are
// ignored.
std::int32_t KdeKeyCodeFor(UINT modifiers, UINT virtualKey) noexcept {
    const std::int32_t key = QtKeyFor(virtualKey);
    // Returns before the modifiers are added; otherwise an unmapped key would yield a nonzero code
    // made of modifiers alone, and be asked about.
    if (key == 0) {
        return 0;
    }
    std::int32_t code = key;
    code |= (modifiers & MOD_SHIFT) != 0 ? QtShift : 0;
    code |= (modifiers & MOD_CONTROL) != 0 ? QtControl : 0;
    code |= (modifiers & MOD_ALT) != 0 ? QtAlt : 0;
    code |= (modifiers & MOD_WIN) != 0 ? QtMeta : 0;
    return code;
}

std::string PrintableName(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size();) {
        // Tested only while text remains, so a text of exactly `limit` characters is not cut. The
        // limit counts characters, not bytes, and the ellipsis comes on top of it.
        if (characters == limit) {
            out += "…";
            break;
        }
        char32_t point = 0;
        const std::size_t length = DecodeUtf8(text, at, point);
        if (length == 0 || Unprintable(point)) {
            out += '?';
            at += length == 0 ? 1 : length;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
        ++characters;
    }
    return out;
}

std::optional<std::vector<TKeyHolder>> ReadKeyHolders(sd_bus_message* m) {
    if (sd_bus_message_enter_container(m, 'a', "(ssssssaiai)") <= 0) {
        return std::nullopt;
    }
    std::vector<TKeyHolder> holders;
    for (;;) {
        const int in = sd_bus_message_enter_container(m, 'r', "ssssssaiai");
        if (in < 0) {
            return std::nullopt;
        }
        // Zero marks the end of the array, unlike a negative result, which is an error and
        // discards the holders read so far.
        if (in == 0) {
            break;
        }
        const char* action = nullptr;
        const char* actionName = nullptr;
        const char* component = nullptr;
        const char* componentName = nullptr;
        // The unused fields must be skipped as well, since sd-bus refuses to leave a container
        // that has not been read to its end.
        if (sd_bus_message_read(m, "ssss", &action, &actionName, &component, &componentName) < 0 ||
            sd_bus_message_skip(m, "ssaiai") < 0 || sd_bus_message_exit_container(m) < 0) {
            return std::nullopt;
        }
        // The pointers refer to memory of the message; the holder's strings copy the text, so the
        // list may outlive it.
        holders.push_back({component, componentName});
    }
    if (sd_bus_message_exit_container(m) < 0) {
        return std::nullopt;
    }
    return holders;
}

std::string OtherHolder(const std::vector<TKeyHolder>& holders,
                        const std::vector<std::string>& ours) {
    // One component of the tool's own among the holders is enough to report nobody, even when
    // others hold the key too.
    if (std::ranges::any_of(holders, [&](const TKeyHolder& h) {
            return std::ranges::find(ours, h.Component) != ours.end();
        })) {
        return {};
    }
    for (const TKeyHolder& h : holders) {
        std::string name = PrintableName(h.FriendlyName.empty() ? h.Component : h.FriendlyName);
        if (!name.empty()) {
            return name;
        }
    }
    // Holders without any name still need a non-empty answer, because Finish takes an empty string
    // to mean that no other component has the key.
    return holders.empty() ? std::string() : std::string("an unnamed component");
}

std::string HeldElsewhereLine(const TShortcut& shortcut, std::string_view holder) {
    return "the desktop answered the hot key " + shortcut.Trigger +
           " as bound, but its shortcut settings give it to \"" + std::string(holder) +
           "\": the key does not reach the tool; free it in System Settings → Shortcuts, "
           "then start the tool again";
}

// `holders_` can be sized from `keys_` because the class declares `keys_` earlier, so it is
// already filled. `bus_` is a bare pointer without a reference of its own: the bus has to stay
// alive as long as the check may still use it.
TKdeKeyHolders::TKdeKeyHolders(sd_bus* bus, std::vector<TKey> keys, std::vector<std::string> ours,
                               std::chrono::milliseconds timeout, TDone done)
    : bus_(bus), keys_(std::move(keys)), ours_(std::move(ours)),
      timeout_(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(timeout).count())),
      done_(std::move(done)), holders_(keys_.size()) {
    // When it could not be asked, nothing is said: the desktop's answer stands.
    AskOwner(KdeBackendName, &TKdeKeyHolders::OnBackendOwner);
}

// Asks the bus, which never starts a service for the question, who owns `name`.
bool TKdeKeyHolders::AskOwner(const char* name, sd_bus_message_handler_t handler) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_method_async(bus_, &slot, BusName, BusPath, "org.freedesktop.DBus",
                                 "GetNameOwner", handler, this, "s", name) < 0) {
        return false;
    }
    // The slot belongs to the check, so destroying the check cancels the call and the handler is
    // not run with a dangling `this`.
    ownerCall_.reset(slot);
    return true;
}

namespace {

// The unique name a GetNameOwner answer `m` gives; null for none.
const char* OwnerIn(sd_bus_message* m) {
    // A unique name starts with ':', and anything else counts as no owner. The returned pointer
    // refers to the message and is valid only as long as that is.
    const char* owner = nullptr;
    if (sd_bus_message_is_method_error(m, nullptr) != 0 ||
        sd_bus_message_read(m, "s", &owner) < 0 || owner == nullptr || *owner != ':') {
        return nullptr;
    }
    return owner;
}

} // namespace

int TKdeKeyHolders::OnBackendOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TKdeKeyHolders*>(userdata);
    GuardCallback([&] {
        // Released before anything else, so that Open() turns false when the chain ends here;
        // AskOwner fills it again when there is a next question.
        self->ownerCall_.reset();
        if (OwnerIn(m) != nullptr) {
            self->AskOwner(KeyDaemonName, &TKdeKeyHolders::OnOwner);
        }
        // No Plasma portal backend: not a Plasma desktop, whoever runs kglobalaccel.
    });
    return 0;
}

int TKdeKeyHolders::OnOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TKdeKeyHolders*>(userdata);
    GuardCallback([&] {
        self->ownerCall_.reset();
        const char* owner = OwnerIn(m);
        if (owner == nullptr) {
            return; // no kglobalaccel on this bus: not a Plasma desktop
        }
        self->owner_ = owner;
        // Sized once, before the loop: the calls below get pointers to these elements as their
        // userdata, and growing the vector later would leave them dangling.
        self->questions_.resize(self->keys_.size());
        for (std::size_t i = 0; i < self->keys_.size(); ++i) {
            TQuestion& q = self->questions_[i];
            q.Check = self;
            q.Key = i;
            if (self->keys_[i].Code == 0) {
                continue;
            }
            sd_bus_slot* slot = nullptr;
            sd_bus_message* call = nullptr;
            if (sd_bus_message_new_method_call(self->bus_, &call, owner, "/kglobalaccel",
                                               "org.kde.KGlobalAccel",
                                               "getGlobalShortcutsByKey") < 0) {
                continue;
            }
            const TBusMessage owned(call);
            if (sd_bus_message_append(call, "i", self->keys_[i].Code) >= 0 &&
                sd_bus_call_async(self->bus_, &slot, call, &TKdeKeyHolders::OnHolders, &q,
                                  self->timeout_) >= 0) {
                // Only calls really sent are counted. A key whose call could not be built or sent
                // keeps its empty entry in `holders_` and does not hold up the end.
                q.Call.reset(slot);
                ++self->open_;
            }
        }
        // With no call out, no answer will come to end the check, so it ends here, with an empty
        // list.
        if (self->open_ == 0) {
            self->Finish();
        }
    });
    return 0;
}

int TKdeKeyHolders::OnHolders(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* q = static_cast<TQuestion*>(userdata);
    TKdeKeyHolders* self = q->Check;
    GuardCallback([&] {
        // The answer of the daemon asked, and of no other sender.
        const char* sender = sd_bus_message_get_sender(m);
        if (sd_bus_message_is_method_error(m, nullptr) == 0 && sender != nullptr &&
            self->owner_ == sender) {
            if (const auto holders = ReadKeyHolders(m)) {
                self->holders_[q->Key] = OtherHolder(*holders, self->ours_);
            }
        }
        // Also reached for an error, a time-out or an unreadable answer, since each of these must
        // lower the count. It may run the callback, which may destroy the check, so `self` and `q`
        // must not be used after it.
        self->Answered();
    });
    return 0;
}

void TKdeKeyHolders::Answered() {
    if (open_ > 0 && --open_ == 0) {
        Finish();
    }
}

void TKdeKeyHolders::Finish() {
    std::vector<THeld> held;
    // Walks the keys by index, so the report keeps their order whatever order the answers came in.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (!holders_[i].empty()) {
            held.push_back({keys_[i].Shortcut, holders_[i]});
        }
    }
    // The last thing done here: the owner may destroy the check from inside.
    const TDone done = std::move(done_);
    // The callback now lives in a local, so it survives the destruction of the check while it
    // runs. Clearing the member explicitly, as a moved-from std::function has no specified
    // content, keeps it from being called twice.
    done_ = nullptr;
    if (done) {
        done(held);
    }
}

} // namespace quillet::platform::portal
