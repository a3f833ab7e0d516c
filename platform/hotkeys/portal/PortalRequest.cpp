/*
 * Sends one call to the desktop portal and turns whatever comes back into a single TPortalAnswer.
 * The constructor subscribes, builds the message and sends it; from then on control arrives from
 * the bus through OnReply and OnResponse, and from the owner's timer through CheckDeadline. Each
 * of these can lead to End, which hands the answer to the callback. A successful reply ends
 * nothing by itself: it only tells where the Response will come. ended_ is the flag they share, so
 * that the first outcome counts and later ones are dropped.
 */
#include "platform/hotkeys/portal/PortalRequest.h"

#include "platform/Exceptions.h"

#include <cstring>
#include <utility>

namespace quillet::platform::portal {

TPortalAnswer ReadResponse(sd_bus_message* m) {
    TPortalAnswer answer;
    auto unreadable = [&](const char* why) {
        // Starts again from an empty answer, so that a code or handle read before the failure does
        // not leak into the result.
        answer = TPortalAnswer{};
        answer.Outcome = TPortalAnswer::TOutcome::Unreadable;
        answer.Detail = why;
        return answer;
    };
    if (std::strcmp(sd_bus_message_get_signature(m, 1), "ua{sv}") != 0) {
        return unreadable("an answer of the wrong shape");
    }
    if (sd_bus_message_read(m, "u", &answer.Code) < 0) {
        return unreadable("an answer without its code");
    }
    bool wrongType = false;
    const bool read = ReadVardict(m, [&](std::string_view key) {
        if (key == "session_handle") {
            answer.SessionHandle = ReadStringVariant(m);
            // Sticky: a later good value does not clear it. The null test stands first because the
            // path check dereferences the handle.
            wrongType = wrongType || !answer.SessionHandle ||
                        sd_bus_object_path_is_valid(answer.SessionHandle->c_str()) == 0;
            return true;
        }
        if (key == "shortcuts") {
            const auto listed = ReadShortcutsVariant(m);
            wrongType = wrongType || !listed;
            if (listed) {
                // Engaged even for an empty list, which keeps "listed nothing" apart from "sent no
                // shortcuts at all".
                answer.ShortcutIds.emplace();
                for (const TListedShortcut& s : *listed) {
                    (s.Trigger.empty() ? answer.ListedWithoutKey : *answer.ShortcutIds)
                        .push_back(s.Id);
                }
                answer.Listed = *listed;
            }
            return true;
        }
        return false;
    });
    if (!read) {
        return unreadable("an answer whose results cannot be read");
    }
    if (wrongType) {
        return unreadable("an answer with a result of the wrong type");
    }
    return answer;
}

TPortalRequest::TPortalRequest(const TPortalLink& link, const char* method, const TBuild& build,
                               TDone done, std::chrono::milliseconds timeout)
    : link_(link), done_(std::move(done)) {
    const std::string token = RandomToken("quillet_");
    predicted_ = std::string(PortalPath) + "/request/" + link.Sender + "/" + token;
    Subscribe(predicted_.c_str(), response_);
    // Without the subscription the answer could not be heard, so nothing is sent. This and the
    // early returns below leave sent_ false.
    if (!response_) {
        return;
    }
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(link.Bus, &raw, PortalName, PortalPath, ShortcutsInterface,
                                       method) < 0) {
        return;
    }
    TBusMessage call(raw);
    if (!build(call.get(), token)) {
        return;
    }
    // Widened before multiplying: 120000 ms becomes 120000000 µs. The same span bounds both the
    // method reply and the wait for the Response.
    const auto usec = static_cast<std::uint64_t>(timeout.count()) * 1000u;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(link.Bus, &slot, call.get(), &TPortalRequest::OnReply, this, usec) < 0) {
        return;
    }
    // Keeps the pending call tied to this object: releasing the slot cancels it, so OnReply is not
    // run with a dangling pointer.
    call_.reset(slot);
    deadline_ = MonotonicMicroseconds() + usec;
    sent_ = true;
}

void TPortalRequest::Subscribe(const char* path, TSlot& slot) {
    sd_bus_slot* raw = nullptr;
    if (sd_bus_match_signal_async(link_.Bus, &raw, PortalName, path, RequestInterface, "Response",
                                  &TPortalRequest::OnResponse, nullptr, this) >= 0) {
        slot.reset(raw);
    }
}

void TPortalRequest::CheckDeadline(std::uint64_t now) {
    if (sent_ && !ended_ && now >= deadline_) {
        TPortalAnswer answer;
        answer.Outcome = TPortalAnswer::TOutcome::TimedOut;
        answer.Detail = "no answer in time";
        End(answer);
    }
}

// The reply to the call: the request's path, or an error when the portal (or
// the bus, or sd-bus's own time-out) refused the call itself.
int TPortalRequest::OnReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TPortalRequest*>(userdata);
    GuardCallback([&] {
        self->call_.reset();
        if (self->ended_) {
            return;
        }
        // Looked at before the sender, because an error may come from the bus or from sd-bus
        // itself and would fail the FromPortal test.
        if (const sd_bus_error* error = sd_bus_message_get_error(m)) {
            TPortalAnswer answer;
            answer.Outcome = TPortalAnswer::TOutcome::CallFailed;
            answer.Detail = ErrorText(error, 0);
            self->End(answer);
            return;
        }
        const char* path = nullptr;
        if (!self->link_.FromPortal(m) || sd_bus_message_read(m, "o", &path) < 0 ||
            path == nullptr) {
            TPortalAnswer answer;
            answer.Outcome = TPortalAnswer::TOutcome::Unreadable;
            answer.Detail = "a reply without the request's path";
            self->End(answer);
            return;
        }
        // A portal that does not use the documented request path answers at
        // the one it returned.
        if (self->predicted_ != path) {
            // The first subscription stays, so both paths are heard. If this one fails, the
            // deadline still ends the request.
            self->Subscribe(path, self->returned_);
        }
    });
    return 0;
}

int TPortalRequest::OnResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TPortalRequest*>(userdata);
    // Only the portal answers its requests; others are not even read.
    if (self->ended_ || !self->link_.FromPortal(m)) {
        return 0;
    }
    GuardCallback([&] { self->End(ReadResponse(m)); });
    return 0;
}

void TPortalRequest::End(const TPortalAnswer& answer) {
    // Set before the callback runs, so a late reply, Response or deadline finds the request
    // already over.
    ended_ = true;
    call_.reset();
    // The callback may destroy this request: nothing of it is used after.
    TDone done = std::move(done_);
    if (done) {
        done(answer);
    }
}

} // namespace quillet::platform::portal
