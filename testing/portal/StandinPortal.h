#pragma once
// Test support for the GlobalShortcuts portal: the stand-in portal
// (standin_portal.py) as a child process on the session bus, and a client of
// its control object that steers it and reads back what the tool did.
//
// The tests run on the private bus of scripts/portal-track.sh, which marks it
// by setting QUILLET_PRIVATE_BUS to the bus's address: on any other bus (a
// desktop's own) a stand-in would meet the real portal, so the tests skip.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

namespace quillet::testing {

// Whether DBUS_SESSION_BUS_ADDRESS is the private bus of the portal track.
[[nodiscard]] bool OnPrivatePortalBus();

#define QUILLET_SKIP_WITHOUT_PRIVATE_BUS()                                                         \
    do {                                                                                           \
        if (!::quillet::testing::OnPrivatePortalBus()) {                                           \
            GTEST_SKIP() << "needs the private session bus of scripts/portal-track.sh";            \
        }                                                                                          \
    } while (false)

// One session as the stand-in saw it.
struct TStandinSession {
    std::string Handle;
    std::string AppId;
    std::vector<std::string> Bound; // identifiers bound by its bind
    bool Open = false;
    bool ClosedByClient = false;
    std::uint32_t Binds = 0;
};

// One shortcut as a bind asked for it.
struct TAskedShortcut {
    std::string Id;
    std::string Description;
    std::string Trigger;
};

// The control object of a running stand-in, reached by its bus name.
class TPortalControl {
public:
    explicit TPortalControl(std::string busName);
    ~TPortalControl();
    TPortalControl(const TPortalControl&) = delete;
    TPortalControl& operator=(const TPortalControl&) = delete;

    // The next binds answer `response`, bind only the first `limit` shortcuts
    // (-1: all), and report `triggers` (identifier -> trigger) as the user's.
    void SetBindAnswer(std::uint32_t response, int limit = -1,
                       const std::map<std::string, std::string>& triggers = {});
    // Whether a refusing bind answer (SetBindAnswer) still binds and carries
    // the bound shortcuts in its results, as GNOME 48.0 answers 2.
    void SetRefusalCarriesShortcuts(bool carries);
    // Registry.Register fails with `message` (org.freedesktop.portal.Error.Failed);
    // "" : it succeeds.
    void SetRegistryRefusal(std::string_view message);
    // The parent window the last bind of `session` ("" : the newest) named.
    [[nodiscard]] std::string ParentWindow(std::string_view session = "");
    // The answers to the next binds come `delay` after the call (frontend role).
    void SetBindDelay(std::chrono::milliseconds delay);
    // Registry.Register answers `delay` after the call.
    void SetRegisterDelay(std::chrono::milliseconds delay);
    // CreateSession calls are never answered, not even with an error.
    void SetCreateSilent(bool silent);
    // The answers to the next CreateSession calls come `delay` after the call.
    void SetCreateDelay(std::chrono::milliseconds delay);
    // CreateSession from a client that registered no app id fails with
    // org.freedesktop.portal.Error.NotAllowed (xdg-desktop-portal 1.22).
    void SetAppIdRequired(bool required);
    // The first bind of each app id waits for the user's answer in a consent
    // dialog (Plasma 6.7); after a Cancel, later binds of that app id answer 0
    // with every id and an empty trigger, binding nothing.
    void SetConsent(bool ask);
    // The user's answer in the dialog (OK: true, Cancel: false); returns how
    // many binds waited for it.
    std::uint32_t AnswerConsent(bool accept);
    // How many binds wait for the user's answer in the dialog.
    [[nodiscard]] std::uint32_t ConsentWaiting();
    // "hyprland": answer as Hyprland's portal (0 at once, every id with an
    // empty trigger, nothing bound); "kde": a key's Deactivated carries the
    // stamp of its last Activated, as Plasma's does; "": as documented.
    void SetDesktop(std::string_view desktop);
    // A session path created before (in this stand-in's life, or listed in
    // its held-sessions file) is refused: CreateSession answers 2, as Plasma
    // 5.27's backend still holds the session of a frontend that restarted.
    void SetRefuseHeldSessions(bool refuse);
    // Activated then Deactivated for `id` on `session` ("" : the newest open
    // session). Returns CLOCK_MONOTONIC in ns just before Activated went out;
    // 0 when there was no such session.
    std::uint64_t Activate(std::string_view id, std::string_view session = "");
    // Sends the same as Activate without waiting for the answer; the time
    // stamp comes with TakeActivateStamp.
    void ActivateAsync(std::string_view id);
    std::uint64_t TakeActivateStamp(std::chrono::milliseconds timeout);
    // CLOCK_MONOTONIC in ns just after the last Activate's Activated was handed
    // to the stand-in's connection; 0 before any.
    [[nodiscard]] std::uint64_t ActivatedSent();
    // ShortcutsChanged for the newest open session, as the desktop's settings
    // send it: each id of `triggers` with its trigger now ("": removed).
    // False when there is no open session.
    bool ChangeShortcuts(const std::map<std::string, std::string>& triggers);
    // `count` Activated for `id` on the newest open session, sent at once
    // (without Deactivated); false when there is no open session.
    bool Flood(std::string_view id, std::uint32_t count);
    // The key of `id` going down or repeating (`down`: Activated alone) or
    // let go (Deactivated alone) on the newest open session, as the desktops
    // send a key held down; false when there is no open session.
    bool Key(std::string_view id, bool down);
    // The next answer to "create" (CreateSession) or "bind" (BindShortcuts) is
    // the malformed Response `name` (see MALFORMED in standin_portal.py).
    void SetMalformedAnswer(std::string_view which, std::string_view name);
    // The request paths whose Response has not been sent yet.
    [[nodiscard]] std::vector<std::string> PendingRequests();
    // Closes the session from the desktop's side (Closed).
    bool CloseSession(std::string_view session = "");
    [[nodiscard]] std::vector<TStandinSession> Sessions();
    [[nodiscard]] std::vector<TAskedShortcut> Shortcuts(std::string_view session = "");
    [[nodiscard]] std::vector<std::string> RegisteredAppIds();
    // The unique name that owns the stand-in's bus name now.
    [[nodiscard]] std::string Owner();
    void Quit();

    // The newest session with a bind answered with shortcuts, waiting up to
    // `timeout` for one to appear with `count` bound; "" when none did.
    std::string WaitForBoundSession(std::size_t count, std::chrono::milliseconds timeout);

private:
    // Calls the control's `member` with arguments of `signature`; throws on
    // an error.
    template <typename... TArgs>
    void Call(const char* member, const char* signature, TArgs... args);
    // The same for a member that answers one unsigned number.
    template <typename... TArgs>
    std::uint32_t CallForNumber(const char* member, const char* signature, TArgs... args);

    sd_bus* bus_ = nullptr;
    std::string name_;
    sd_bus_slot* pending_ = nullptr;
    std::uint64_t pendingStamp_ = 0;
    bool pendingDone_ = false;
};

// The stand-in as a child process, with its control.
class TStandinPortal {
public:
    // Where the desktop reads the shortcuts from: BindShortcuts (as documented)
    // or only CreateSession's options (as Plasma 5.27).
    enum class TShortcutsFrom { Bind, Create };
    struct TOptions {
        bool Interface = true; // serve GlobalShortcuts at all
        bool Registry = false; // also serve org.freedesktop.host.portal.Registry
        TShortcutsFrom ShortcutsFrom = TShortcutsFrom::Bind;
        bool RequireAppId = false; // see TPortalControl::SetAppIdRequired
        bool Consent = false;      // see TPortalControl::SetConsent
        std::string Desktop{};     // see TPortalControl::SetDesktop
        // Session paths created are added to this file, and those listed in
        // it are refused, also by a later stand-in: a frontend restarted
        // beside a backend that still holds the old sessions. "": none.
        std::string HeldSessions{};
        // How long the stand-in takes from its start until it owns its name.
        std::chrono::milliseconds StartDelay{0};
    };
    // The stand-in's command line for `options`, its readiness written to
    // `readyFile` ("": not written).
    [[nodiscard]] static std::vector<std::string> CommandLine(const TOptions& options,
                                                              const std::string& readyFile);
    explicit TStandinPortal(TOptions options);
    TStandinPortal() : TStandinPortal(TOptions{}) {}
    ~TStandinPortal();
    TStandinPortal(const TStandinPortal&) = delete;
    TStandinPortal& operator=(const TStandinPortal&) = delete;

    [[nodiscard]] bool Running() const noexcept { return pid_ > 0; }
    TPortalControl& Control() { return *control_; }

private:
    pid_t pid_ = -1;
    std::string readyFile_;
    std::unique_ptr<TPortalControl> control_;
};

// A private session bus of its own that starts the stand-in portal on demand
// from a .service file, as a desktop session's bus starts the real portal when
// a program first calls it: until then nothing owns the portal's name
// (GetNameOwner answers NameHasNoOwner). The test process's
// DBUS_SESSION_BUS_ADDRESS names this bus while the object lives (and is put
// back after), so the program under test and TPortalControl use it.
class TActivationBus {
public:
    explicit TActivationBus(const TStandinPortal::TOptions& options);
    ~TActivationBus();
    TActivationBus(const TActivationBus&) = delete;
    TActivationBus& operator=(const TActivationBus&) = delete;

    [[nodiscard]] const std::string& Address() const noexcept { return address_; }
    // Whether the bus has started the stand-in and it owns the portal's name.
    [[nodiscard]] bool PortalRunning() const;
    // The control of the stand-in once it runs; waits up to `timeout` for it
    // (throws when it never came).
    TPortalControl& Control(std::chrono::milliseconds timeout);

private:
    std::string directory_;
    std::string address_;
    std::string previousAddress_;
    bool hadPreviousAddress_ = false;
    pid_t daemon_ = -1;
    std::unique_ptr<TPortalControl> control_;
};

} // namespace quillet::testing
