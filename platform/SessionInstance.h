#pragma once
// One running copy of the program per user session. The program owns
// system-wide keys, so a second copy would either fight the first for them or
// share them (one press, two prompts): a second start instead asks the running
// copy to bring its window to the front, and ends.
//
// The first copy claims a name in the session and keeps the claim until it
// ends; the operating system drops the claim when the process goes, however it
// goes, so a crashed copy never blocks the next start.
// - POSIX: an advisory lock (flock) on a file in the user's runtime directory
//   (XDG_RUNTIME_DIR, else a private directory under /tmp), and a local socket
//   beside it on which the holder hears requests. The session is told apart
//   by its display (WAYLAND_DISPLAY, else DISPLAY), so that runs on other
//   displays of the same user (the test suite's private X servers, another
//   seat) are separate sessions.
// - Windows: a named mutex in the session's namespace ("Local\"), and a
//   message-only window that takes the requests inside the thread's own
//   message loop.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillet::platform {

// What became of a later start's request.
enum class TActivation {
    // The running copy brought its window to the front.
    Front,
    // The running copy answered, but its window stays behind: on Wayland the
    // compositor moves the focus only for a start that brings an activation
    // token from its launcher, and this one brought none.
    Behind,
    // No running copy answered in time.
    NoAnswer,
};

// Longest activation token taken from another process; launchers' tokens
// (UUIDs, "kwin-N", a startup id with a host name and a time) are far shorter.
inline constexpr std::size_t MaxActivationTokenSize = 255;

// `text` when it can be an activation token: 1 to MaxActivationTokenSize
// printable ASCII characters without spaces; otherwise empty. A token is
// passed on to the compositor as it is, never interpreted.
[[nodiscard]] std::string ActivationToken(std::string_view text);

// The token this process's launcher gave it to bring a window to the front
// (XDG_ACTIVATION_TOKEN, as ActivationToken takes it); empty when there is
// none or it cannot be one.
[[nodiscard]] std::string LaunchActivationToken();

// The name of the user's session as the claim tells sessions apart (POSIX:
// from WAYLAND_DISPLAY, else DISPLAY, without an X screen number; empty when
// neither is set). Windows ignores it: its "Local\" namespace is the session.
[[nodiscard]] std::string SessionDisplayName();

class TSessionInstance {
public:
    // Claims `name` (a program id such as a desktop id: letters, digits, dots,
    // dashes) for this process in the session named `session`. Never throws on
    // a refusal by the system: a claim that cannot be made at all (no private
    // directory to hold it) counts as held, so that the program still runs.
    TSessionInstance(std::string_view name, std::string_view session);
    ~TSessionInstance();
    TSessionInstance(const TSessionInstance&) = delete;
    TSessionInstance& operator=(const TSessionInstance&) = delete;

    // True when this process is the session's one running copy.
    [[nodiscard]] bool Held() const noexcept;

    // Only when not Held: asks the running copy to bring its window to the
    // front, handing it `activationToken` (this start's launcher's, possibly
    // empty; see ActivationToken), and waits for its answer; NoAnswer when none
    // came within `timeout` (a copy that is still starting gets until then to
    // listen).
    [[nodiscard]] TActivation AskHolderToActivate(std::chrono::milliseconds timeout,
                                                  std::string_view activationToken = {});

    // What the running copy does for a later start, given that start's
    // activation token (empty when it brought none or a malformed one): true
    // when its window comes to the front, false when it is known to stay behind.
    using TActivateRequest = std::function<bool(std::string_view activationToken)>;

    // Only when Held: `activate` runs, inside this thread's event loop, for each
    // request of a later start; the later start gets its answer once `activate`
    // has returned. Exceptions from it are handled (HandleException) and the
    // answer is still sent, as Front (what became of the window is not known).
    void OnActivate(TActivateRequest activate);

    // POSIX: the descriptor that becomes readable when a request waits; the
    // event loop then calls ServeRequest. -1 on Windows (requests arrive as
    // window messages) and when no claim could be made.
    [[nodiscard]] int RequestDescriptor() const noexcept;
    // POSIX: takes one waiting request (if any), runs `activate`, answers.
    // Only requests from this user's own processes are served; one that does
    // not send its request promptly is dropped.
    void ServeRequest() noexcept;

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

} // namespace quillet::platform
