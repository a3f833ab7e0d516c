#pragma once
// The keys the portal backend holds for its windows, and what becomes of them
// as sessions bind and the portal comes and goes. Pure bookkeeping: nothing
// here talks to the bus; the backend carries the wanted set to the portal and
// posts the notices returned here to the windows.
//
// A registration is in one of three states:
//   Asked   -> Granted: the session that asked for it bound it (Settle).
//   Asked   -> ended:   the session left it out, refused it or ended (Settle, End).
//   Granted -> Asked:   a new session is made for a changed set (AskAgain).
//   Asked or Granted -> Waiting: the portal went away (Gone); the window is
//              told with WM_HOTKEYLOST and its identifier is free again.
//   Waiting -> Asked:   a portal owns the name again (Back); once bound, the
//              window is told with WM_HOTKEYREGAINED.

#include "platform/hotkeys/HotKeyService.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform {

// The portal's trigger for a combination: modifier words in the order CTRL,
// ALT, SHIFT, LOGO, then the xkbcommon keysym name of the key, joined by "+"
// ("F2", "Insert", "CTRL+SHIFT+Insert", "ALT+LOGO+a"). Empty when the
// virtual-key code is none of the keys the hot key component can name.
[[nodiscard]] std::string PortalTriggerFor(UINT modifiers, UINT virtualKey);

} // namespace quillet::platform

namespace quillet::platform::portal {

struct TShortcut {
    std::string Id;
    std::string Description;
    std::string Trigger;
    friend bool operator==(const TShortcut&, const TShortcut&) = default;
};

// "Delete, F2, Insert": the triggers of `shortcuts`, in their order.
[[nodiscard]] std::string JoinedTriggers(const std::vector<TShortcut>& shortcuts);

// A message the backend owes a window (WM_HOTKEYLOST or WM_HOTKEYREGAINED for
// the registration `Id`).
struct TNotice {
    HWND Window{};
    UINT Msg = 0;
    int Id = 0;
    friend bool operator==(const TNotice&, const TNotice&) = default;
};

class TPortalRegistrations {
public:
    enum class TKeyState { Asked, Granted, Waiting };

    struct TRegistration {
        std::uint64_t Ticket; // never reused: queued presses find their registration by it
        HWND Window;
        int Id;
        UINT Modifiers;
        UINT VirtualKey;
        TShortcut Shortcut;
        TKeyState State = TKeyState::Asked;
        bool Returning = false; // lost with the portal, asked again of the new one
    };

    // What a bound session means for the keys it asked for.
    struct TSettlement {
        std::vector<TShortcut> Left; // asked for and not bound: ended (sorted)
        std::vector<TShortcut> Back; // bound again after the portal came back (sorted)
        std::vector<TNotice> Notices;
        bool Holds = false; // whether any key is granted now
    };

    // Records `trigger` (the portal's trigger of the combination, not empty)
    // for `id` of `window`, asked for by the next session; false when the
    // identifier or the combination is held already. A key that waits for the
    // portal's return was given up by its window (it was told so): a new
    // request replaces it.
    bool Add(HWND window, int id, UINT modifiers, UINT virtualKey, const std::string& trigger);
    // Forgets `id` of `window`: nullopt when it holds no such registration,
    // else whether the key was held (not waiting for the portal).
    std::optional<bool> Remove(HWND window, int id);
    // Forgets every registration and description of `window`; how many
    // registrations went.
    std::size_t RemoveWindow(HWND window);
    // The description of `id` of `window` for its next registration (empty:
    // none, the trigger stands for it).
    void Describe(HWND window, int id, std::string_view text);

    [[nodiscard]] bool Empty() const noexcept { return registrations_.empty(); }
    [[nodiscard]] const std::vector<TRegistration>& All() const noexcept { return registrations_; }
    // Every key to ask the portal for, as it is asked: sorted by identifier.
    [[nodiscard]] std::vector<TShortcut> Wanted() const;

    // A new session is asked for: the granted keys are asked again.
    void AskAgain();
    // A session that asked for `asked` was bound, binding the identifiers for
    // which `binds` holds: the verdict for every registration it asked for
    // (a later request waits for the next session).
    TSettlement Settle(const std::vector<TShortcut>& asked,
                       const std::function<bool(std::string_view id)>& binds);
    // Ends the registrations of `shortcuts` without a call of UnregisterHotKey
    // (a session refused or ended); each window is told, unless it was told
    // already when the portal went away.
    std::vector<TNotice> End(const std::vector<TShortcut>& shortcuts);
    // The portal went away: every key not waiting yet waits, and is lost
    // (returned, sorted, with the windows' notices).
    std::vector<TShortcut> Gone(std::vector<TNotice>& notices);
    // A portal owns the name again: the waiting keys are asked again; true
    // when there are any.
    bool Back();
    // The connection was lost: every registration ends and its window is told.
    std::vector<TNotice> LoseAll();

    // The registration a press of `id` is for: asked for or granted, not waiting.
    [[nodiscard]] TRegistration* Pressed(std::string_view id) noexcept;
    [[nodiscard]] TRegistration* ByTicket(std::uint64_t ticket) noexcept;

private:
    struct TDescription {
        HWND Window;
        int Id;
        std::string Text;
    };
    [[nodiscard]] std::string DescriptionOf(HWND window, int id, const std::string& trigger) const;

    std::vector<TRegistration> registrations_;
    std::vector<TDescription> descriptions_;
    std::uint64_t nextTicket_ = 1;
};

} // namespace quillet::platform::portal
