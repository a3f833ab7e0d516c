#pragma once
// Who really holds the keys a Plasma desktop answered as bound.
//
// Plasma 5.27 and 6.3 answer BindShortcuts with every key and its trigger even
// when kglobalaccel, Plasma's shortcut daemon, gave the key to nobody: another
// component (another program, or the tool run earlier under another name) had
// it already, so its press goes to the focused window. kglobalaccel tells on
// the bus which components hold a key (org.kde.KGlobalAccel
// getGlobalShortcutsByKey); a key held by components that are none of the
// tool's is not bound.
//
// The check asks asynchronously: whether Plasma's portal backend runs (on
// another desktop, where some KDE program happens to run kglobalaccel, its
// components say nothing of the keys the desktop gave), then who owns
// org.kde.kglobalaccel now (a bus that runs neither ends the check with
// nothing found; the questions themselves never start a service), then that
// owner alone, by its unique name, one question per key. A key whose question fails, or that no
// component holds, is left as the desktop answered. Names from the bus are untrusted text: only
// printable, bounded forms of them reach a line.

#include "platform/hotkeys/HotKeyService.h"
#include "platform/hotkeys/portal/PortalBus.h"
#include "platform/hotkeys/portal/PortalRegistrations.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform::portal {

inline constexpr const char* KeyDaemonName = "org.kde.kglobalaccel";

// The key code kglobalaccel stores for a combination (Qt's key number with
// its modifier bits); 0 for a key it is not asked about (keypad keys, whose
// codes carry the keypad bit the desktop sets only on some layouts).
[[nodiscard]] std::int32_t KdeKeyCodeFor(UINT modifiers, UINT virtualKey) noexcept;

// Text from another program made fit for one line: every control character
// and every byte that is not UTF-8 becomes '?', and past `limit` characters
// it is cut, ending in "…". Empty stays empty.
[[nodiscard]] std::string PrintableName(std::string_view text, std::size_t limit = 48);

// A component holding a key, as kglobalaccel lists it.
struct TKeyHolder {
    std::string Component;    // its unique name
    std::string FriendlyName; // the name it gives users ("" when none)
};

// Reads getGlobalShortcutsByKey's answer, a(ssssssaiai) (action, its friendly
// name, component, its friendly name, context, its friendly name, keys,
// default keys); nullopt when the answer has another shape.
[[nodiscard]] std::optional<std::vector<TKeyHolder>> ReadKeyHolders(sd_bus_message* m);

// The name of the component that holds a key in place of the tool, printable:
// empty when one of `ours` holds it, or nobody does.
[[nodiscard]] std::string OtherHolder(const std::vector<TKeyHolder>& holders,
                                      const std::vector<std::string>& ours);

// The line for a key the desktop answered as bound while `holder` has it.
[[nodiscard]] std::string HeldElsewhereLine(const TShortcut& shortcut, std::string_view holder);

class TKdeKeyHolders {
public:
    struct TKey {
        TShortcut Shortcut;
        std::int32_t Code = 0; // KdeKeyCodeFor
    };
    struct THeld {
        TShortcut Shortcut;
        std::string Holder; // printable
    };
    // With the keys held by others, in the order they were given; called
    // once, from a later dispatch, when kglobalaccel runs and the check was
    // not destroyed first (it may be destroyed from inside the call).
    using TDone = std::function<void(const std::vector<THeld>& held)>;

    // Asks about `keys` (those with a code) on `bus`; `ours` names the
    // components that are the tool's own.
    TKdeKeyHolders(sd_bus* bus, std::vector<TKey> keys, std::vector<std::string> ours,
                   std::chrono::milliseconds timeout, TDone done);
    ~TKdeKeyHolders() = default;
    TKdeKeyHolders(const TKdeKeyHolders&) = delete;
    TKdeKeyHolders& operator=(const TKdeKeyHolders&) = delete;

    // Whether a question is still out (false once the check ended, also
    // when it ended with nothing asked of kglobalaccel).
    [[nodiscard]] bool Open() const noexcept { return ownerCall_ != nullptr || open_ > 0; }

private:
    struct TQuestion {
        TKdeKeyHolders* Check = nullptr;
        std::size_t Key = 0;
        TSlot Call;
    };
    bool AskOwner(const char* name, sd_bus_message_handler_t handler);
    static int OnBackendOwner(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int OnOwner(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int OnHolders(sd_bus_message* m, void* userdata, sd_bus_error*);
    void Answered();
    void Finish();

    sd_bus* bus_;
    std::vector<TKey> keys_;
    std::vector<std::string> ours_;
    std::uint64_t timeout_;
    TDone done_;
    std::string owner_;
    TSlot ownerCall_;
    std::vector<TQuestion> questions_;
    std::vector<std::string> holders_; // per key: who has it instead ("" when nobody else)
    std::size_t open_ = 0;
};

} // namespace quillet::platform::portal
