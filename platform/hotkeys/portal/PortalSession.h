#pragma once
// One GlobalShortcuts session: created, then bound once with the shortcuts it
// was made for, then bound (activations may come) until it is closed by the
// tool or the desktop.
//
//   Creating -> Binding -> Bound: CreateSession answered, then BindShortcuts.
//   Any of them -> Ended: refused, failed, unreadable, timed out, or closed by
//   the desktop.
//
// Every answer of the desktop is judged in one place (Judge below):
// the outcome of the request, its code and its results decide whether the
// session goes on and what the line on stderr says when it does not. An ended
// session tells its owner once, with that line; one closed by the tool tells
// nothing.
//
// The shortcuts go in CreateSession's options too (as `shortcuts`): Plasma
// 5.27 reads them only there and answers BindShortcuts with what it read;
// newer frontends drop options they do not know.

#include "platform/hotkeys/portal/PortalRegistrations.h"
#include "platform/hotkeys/portal/PortalRequest.h"
#include "platform/hotkeys/portal/PortalTimeouts.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform::portal {

// Which request an answer is for.
enum class TSessionStep { Create, Bind };

// What an answer means for a session and its keys.
struct TSessionVerdict {
    bool Granted = false;
    std::string Line; // when not granted: why the keys end; else a note, or ""
};

// Judges an answer to CreateSession or BindShortcuts for a session that asked
// for `asked`: the one place where outcomes, codes and results are read.
// `desktop` (XDG_CURRENT_DESKTOP) picks the cure a refusal's line names.
[[nodiscard]] TSessionVerdict Judge(TSessionStep step, const TPortalAnswer& answer,
                                    const std::vector<TShortcut>& asked,
                                    std::string_view desktop = {});

// Whether the desktop named by XDG_CURRENT_DESKTOP lists every key without a
// trigger and binds them from its own config (Hyprland): such keys count as
// bound, and the user is told the config lines.
[[nodiscard]] bool DesktopBindsFromItsConfig(std::string_view desktop);

// The lines for the keys `left` that a granted bind did not bind, each naming
// the cause and what the user does: those in `listedWithoutKey` the desktop
// listed without a trigger (Plasma after its dialog was refused, Hyprland
// until its config binds them), the others it left out. `desktop` is
// XDG_CURRENT_DESKTOP; `applicationId` names the tool in Hyprland's binds.
[[nodiscard]] std::vector<std::string>
UnboundLines(const std::vector<TShortcut>& left, const std::vector<std::string>& listedWithoutKey,
             std::string_view desktop, std::string_view applicationId);

// What the desktop's ShortcutsChanged (`listed`) means for a session that
// asked for `asked` and whose bound keys have the triggers `triggers` (id ->
// trigger): a key listed with another trigger was moved in the desktop's
// settings (one line: which key, and what it is now); a bound key listed
// without a trigger was removed there (one line with the cure: where to set it
// again). A key not listed is unchanged: desktops may list only what changed.
// `desktop` is XDG_CURRENT_DESKTOP.
struct TShortcutsChange {
    std::vector<std::string> Lines;
    std::vector<std::string> Removed;            // ids no longer bound
    std::map<std::string, std::string> Triggers; // the bound keys' triggers now
};
[[nodiscard]] TShortcutsChange
JudgeShortcutsChanged(const std::vector<TShortcut>& asked,
                      const std::map<std::string, std::string>& triggers,
                      const std::vector<TListedShortcut>& listed, std::string_view desktop);

class TPortalSession {
public:
    enum class TPhase { Creating, Binding, Bound, Ended };

    struct TEvents {
        // The bind was answered: GrantedIds() holds what the desktop bound.
        std::function<void()> BindAnswered;
        // The session ended without the tool asking (refused, failed, closed
        // by the desktop): every key it asked for ends; `line` says why.
        std::function<void(const std::string& line)> Ended;
    };

    // Asks for a session named by `token` for `asked` (sorted by identifier).
    // `Ended` may come from a later dispatch even when sending failed here.
    TPortalSession(const TPortalLink& link, std::vector<TShortcut> asked, std::string token,
                   std::string parentWindow, TPortalTimeouts timeouts, TEvents events);
    // Closes the session at the portal, as Close() does.
    ~TPortalSession();
    TPortalSession(const TPortalSession&) = delete;
    TPortalSession& operator=(const TPortalSession&) = delete;

    // Closes the session at the portal, now or (while it is still being
    // created) once its handle is known; no event comes after. Done() tells
    // when nothing more is awaited and the session can be let go.
    void Close();
    [[nodiscard]] bool Done() const noexcept;

    [[nodiscard]] TPhase Phase() const noexcept { return phase_; }
    [[nodiscard]] const std::string& Handle() const noexcept { return handle_; }
    [[nodiscard]] const std::vector<TShortcut>& Asked() const noexcept { return asked_; }
    [[nodiscard]] const std::vector<std::string>& GrantedIds() const noexcept {
        return grantedIds_;
    }
    // The asked ids the bind listed without a trigger: not bound.
    [[nodiscard]] const std::vector<std::string>& ListedWithoutKey() const noexcept {
        return listedWithoutKey_;
    }
    [[nodiscard]] bool Binds(std::string_view id) const noexcept;
    // The token the session was asked for under (desktops may name the
    // program's shortcut settings after it).
    [[nodiscard]] const std::string& Token() const noexcept { return token_; }
    // A key the bind listed as bound that the desktop gave to another program
    // after all: bound no more. False when it was not bound.
    bool Withdraw(std::string_view id);
    // Follows the desktop's ShortcutsChanged for this bound session: keys it
    // removed are bound no more. Returns what to say and which keys ended.
    TShortcutsChange FollowChange(const std::vector<TListedShortcut>& listed);
    // Whether an activation of `id` in this session is the desktop's press of
    // a key of the tool: one it bound, or, while its bind is still unanswered,
    // one it asked for (Plasma 5.27 grabs the keys when the session is made,
    // and a press may come before the bind's answer).
    [[nodiscard]] bool Activates(std::string_view id) const noexcept;

    // The earliest time (CLOCK_MONOTONIC, µs) an answer is due; 0 when none.
    [[nodiscard]] std::uint64_t Deadline() const noexcept;
    // Ends a request whose answer is overdue at `now` (µs).
    void CheckDeadline(std::uint64_t now);

private:
    void Create();
    void Bind();
    void OnCreated(const TPortalAnswer& answer);
    void OnBindAnswered(const TPortalAnswer& answer);
    void End(const std::string& line);
    [[nodiscard]] std::string UnsentLine() const;
    void SendClose();
    static int OnClosed(sd_bus_message* m, void* userdata, sd_bus_error*);

    const TPortalLink& link_;
    std::vector<TShortcut> asked_;
    std::string token_;
    std::string parentWindow_;
    TPortalTimeouts timeouts_;
    TEvents events_;
    TPhase phase_ = TPhase::Creating;
    bool closing_ = false; // closed by the tool while its handle was unknown
    bool unsent_ = false;  // CreateSession could not be sent: told at the next check
    std::string handle_;
    std::vector<std::string> grantedIds_;
    std::vector<std::string> listedWithoutKey_;
    std::map<std::string, std::string>
        triggers_; // of the granted keys, as the desktop describes them
    // Read once from XDG_CURRENT_DESKTOP (see DesktopBindsFromItsConfig).
    bool bindsListedWithoutKey_ = false;
    std::unique_ptr<TPortalRequest> request_;
    TSlot closedMatch_;
};

} // namespace quillet::platform::portal
