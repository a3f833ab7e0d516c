#pragma once
// One request to the GlobalShortcuts portal (CreateSession, BindShortcuts): the
// call, and its answer through org.freedesktop.portal.Request.Response.
//
// The answer is awaited at the request path the portal documents, predicted
// from the connection's unique name and a random token, and subscribed before
// the call goes out, so that an early answer is not missed; a portal that
// returns another path is followed there too. Only the portal's current owner
// speaks for it: a Response from any other sender is ignored, on either path.
//
// Whatever happens, the request ends exactly once, through its callback: with
// the desktop's answer, with an error when the call itself failed, or with a
// time-out when no answer came in time (the desktop may show its user a
// dialog, so the time is generous). The callback is never called from the
// constructor, nor after the request is destroyed.

#include "platform/hotkeys/portal/PortalBus.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet::platform::portal {

// How a request ended, with what the results said that the tool uses.
struct TPortalAnswer {
    enum class TOutcome {
        Answered,   // a Response that could be read: Code and the results below
        Unreadable, // a Response of the wrong shape (Detail says how)
        CallFailed, // the call itself was refused (Detail: the error)
        TimedOut,   // no Response in time
    };
    TOutcome Outcome = TOutcome::Answered;
    std::uint32_t Code = 2; // 0 done, 1 cancelled by the user, 2 (and others) refused
    std::optional<std::string> SessionHandle; // "session_handle"
    // The ids of "shortcuts" that the desktop gave a trigger: the keys it
    // bound. One listed with an empty trigger is not bound (Plasma 6.7 after
    // its dialog was refused, Hyprland until its config binds it): its id is
    // in ListedWithoutKey instead.
    std::optional<std::vector<std::string>> ShortcutIds;
    std::vector<std::string> ListedWithoutKey;
    // Every shortcut listed, with the trigger the desktop describes for it.
    std::vector<TListedShortcut> Listed;
    std::string Detail;
};

// Reads a Response's body (u code, a{sv} results): session_handle must be a
// string or an object path that is a valid object path, shortcuts an
// a(sa{sv}); other keys are skipped. Unreadable when the body is not that.
[[nodiscard]] TPortalAnswer ReadResponse(sd_bus_message* m);

class TPortalRequest {
public:
    using TBuild = std::function<bool(sd_bus_message* call, const std::string& token)>;
    using TDone = std::function<void(const TPortalAnswer&)>;

    // Calls `method` of the GlobalShortcuts interface with the arguments
    // `build` appends (it is given the request's token for its handle_token
    // option). `Sent()` tells whether the call went out; when it did not,
    // `done` is never called.
    TPortalRequest(const TPortalLink& link, const char* method, const TBuild& build, TDone done,
                   std::chrono::milliseconds timeout);
    ~TPortalRequest() = default;
    TPortalRequest(const TPortalRequest&) = delete;
    TPortalRequest& operator=(const TPortalRequest&) = delete;

    [[nodiscard]] bool Sent() const noexcept { return sent_; }
    [[nodiscard]] const std::string& Path() const noexcept { return predicted_; }
    // When the answer is due (CLOCK_MONOTONIC, µs); for the event loop's timer.
    [[nodiscard]] std::uint64_t Deadline() const noexcept { return deadline_; }
    // Ends the request with TimedOut when its deadline has passed at `now` (µs).
    void CheckDeadline(std::uint64_t now);

private:
    static int OnReply(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int OnResponse(sd_bus_message* m, void* userdata, sd_bus_error*);
    void Subscribe(const char* path, TSlot& slot);
    void End(const TPortalAnswer& answer);

    const TPortalLink& link_;
    TDone done_;
    std::string predicted_;
    TSlot call_;
    TSlot response_;
    TSlot returned_; // the path the portal returned, when it is not the predicted one
    std::uint64_t deadline_ = 0;
    bool sent_ = false;
    bool ended_ = false;
};

} // namespace quillet::platform::portal
