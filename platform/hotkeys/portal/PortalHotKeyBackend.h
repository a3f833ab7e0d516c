#pragma once
// The hot key backend of Wayland desktops: system-wide shortcuts through the
// desktop's org.freedesktop.portal.GlobalShortcuts portal, on a session bus
// connection of its own (sd-bus).
//
// The portal works in sessions: a session is created, then binds the shortcuts
// it wants exactly once; the desktop (or its user) decides which it grants and
// to which keys. So a registration here is a request that the backend carries
// to the portal later:
// - RegisterHotKey checks the request (a key the portal can name, no identifier
//   or combination held twice, a portal on the bus), records it and returns
//   true at once. Requests made in one burst (between two DispatchPending
//   calls) go to the portal together, in one session with one BindShortcuts.
// - When the set of held keys has changed by the next DispatchPending, the
//   current session is closed and a new one binds the new set; an unchanged set
//   keeps its session.
// - The desktop's answer arrives later: a refusal (by the user or otherwise),
//   a key left out of the bind, an answer that cannot be read or does not come
//   in time, or a session the desktop closes ends the registrations concerned
//   and writes one line on stderr naming the keys; each window is told with
//   WM_HOTKEYLOST (its identifier is free again), and later sessions do not ask
//   for those keys unless they are registered again.
// - The portal going away (its process ended: a crash, an upgrade) ends every
//   key the same way, in one line. When a portal owns the name again, the keys
//   lost with the old one are bound again in a new session: one line, and each
//   window is told with WM_HOTKEYREGAINED for each key the new session binds.
// - A lost bus connection ends all.
//
// Only the portal speaks for the portal: the backend follows which unique name
// owns org.freedesktop.portal.Desktop (NameOwnerChanged, accepted only from the
// bus itself) and ignores every answer, activation and close that comes from
// any other sender or for a path it does not await. Request tokens are random.
// Each session of a run has a token of its own ("quillet" for the first, then
// "quillet2", ...), also across a restart of the portal, whose desktop backend
// may still hold the old sessions; the first is the same from run to run, since
// desktops name the program's shortcut settings after it.
//
// Each shortcut has a stable identifier derived from its combination (the
// trigger in lower case: "insert", "ctrl+shift+insert"), a description (see
// SetHotKeyDescription; the trigger when none was given) and the preferred
// trigger written as the portal expects it (PortalTriggerFor, in
// PortalRegistrations.h). An
// activation is delivered by identifier, whichever trigger the user chose, as
// the WM_HOTKEY record the other backends deliver (through the shared window
// table, THotKeyWindows, which holds the one queue), only while the key is
// registered and bound in the current session (or asked for in it while its
// bind is unanswered: Plasma 5.27 grabs the keys as soon as the session is
// made). Which Activated signals are presses is TPortalPressJudge's: a key
// held down is one press until its Deactivated. A second, separate press is
// delivered even while the first one's prompt is open, as on X11 and Windows.
// Records are delivered after sd-bus has finished processing, since a window
// procedure may run a modal loop that dispatches again; a record whose
// registration or window went meanwhile is dropped, a key has at most one
// press queued between two deliveries, and each dispatch reads a bounded
// number of messages.
//
// Before its first session with a portal the backend registers the program
// with the portal's org.freedesktop.host.portal.Registry under the
// application id it was given (TPortalOptions), where the portal has that
// interface, and waits for the answer before it creates the session.
//
// Closing the backend (or giving back the last key) closes the session, so the
// desktop stops sending activations.
//
// Events are read only in DispatchPending. EventDescriptor() becomes readable
// when the bus has messages and when a time-out is due (sd-bus's own, or an
// answer the desktop owes) or work is left over from a bounded dispatch: an
// event loop waits on it and calls DispatchPending when it is readable and
// before it blocks.

#include "platform/hotkeys/HotKeyService.h"
#include "platform/hotkeys/portal/PortalTimeouts.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quillet::platform {

struct TPortalOptions {
    // The application id the program is registered under (none when empty),
    // and its main window, named as the parent of the desktop's dialogs.
    THotKeyProgram Program;
    TPortalTimeouts Timeouts{};
};

class TPortalHotKeyBackend final : public THotKeyBackend, public THotKeyDescriptions {
public:
    // Closes the session, and waits until the close has been sent.
    ~TPortalHotKeyBackend() override;
    TPortalHotKeyBackend(const TPortalHotKeyBackend&) = delete;
    TPortalHotKeyBackend& operator=(const TPortalHotKeyBackend&) = delete;

    // Connects to the session bus and probes the portal, within
    // `options.Timeouts.Probe` even when the bus does not answer; null when the bus
    // cannot be reached or the portal there lacks GlobalShortcuts.
    [[nodiscard]] static std::unique_ptr<TPortalHotKeyBackend> Connect(TPortalOptions options = {});
    // Like Connect, but a bus that answers while the portal does not (not
    // within the probe time, not at all, or without GlobalShortcuts) gives a
    // backend that awaits the portal: it refuses every key until Ready(), and
    // turns Ready() when a portal with GlobalShortcuts answers later or a new
    // one appears on the bus. Null only when the bus itself cannot be reached.
    [[nodiscard]] static std::unique_ptr<TPortalHotKeyBackend> Await(TPortalOptions options = {});
    // Whether the portal answered: the backend takes keys.
    [[nodiscard]] bool Ready() const noexcept;

    HWND AllocateWindow(TWndMethod method) override;
    void DeallocateWindow(HWND window) noexcept override;
    bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) override;
    bool UnregisterHotKey(HWND window, int id) override;
    LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) override;
    void SetHotKeyDescription(HWND window, int id, std::string_view description) override;
    [[nodiscard]] int EventDescriptor() const noexcept override;
    void DispatchPending() noexcept override;

    // For tests and measurements: the handle of the current session ("" while
    // none is open or it is still being created), whether that session's bind
    // has been answered, how many sessions were asked for so far, and the
    // connection's unique name.
    [[nodiscard]] std::string SessionHandle() const;
    [[nodiscard]] bool SessionBound() const noexcept;
    [[nodiscard]] std::uint64_t SessionCount() const noexcept;
    [[nodiscard]] std::string UniqueName() const;
    // Messages read and not yet delivered.
    [[nodiscard]] std::size_t PostedCount() const noexcept;
    // Whether the check of who holds the bound keys (Plasma) still awaits an
    // answer.
    [[nodiscard]] bool KeyCheckOpen() const noexcept;

private:
    struct TImpl;
    explicit TPortalHotKeyBackend(std::unique_ptr<TImpl> impl);
    [[nodiscard]] static std::unique_ptr<TPortalHotKeyBackend> Open(TPortalOptions options,
                                                                    bool awaitLate);
    std::unique_ptr<TImpl> impl_;
};

} // namespace quillet::platform
