/*
 * Runs a hot key session with the desktop portal, from creation through binding to its end, and
 * words the messages the user reads about it. The constructor sends CreateSession; OnCreated
 * stores the handle, listens for Closed and calls Bind; OnBindAnswered sorts the asked shortcuts
 * into granted and merely listed. Judge decides at both steps whether to go on, and keeps no
 * state. phase_ steers the rest: which presses are taken, whether a Close is still owed, and what
 * the owner may be told. Callbacks to the owner come last in their methods, because the owner may
 * destroy the session from inside them.
 */
#include "platform/hotkeys/portal/PortalSession.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quillet::platform::portal {

namespace {

// Whether XDG_CURRENT_DESKTOP (a colon-separated list) names `name`.
bool DesktopIs(std::string_view desktop, std::string_view name) {
    // Takes one entry per turn: for "ubuntu:GNOME" and "gnome", "ubuntu" fails on length and
    // "GNOME" then matches. The last entry has no colon, so substr takes the whole rest and the
    // loop ends.
    while (!desktop.empty()) {
        const std::size_t colon = desktop.find(':');
        const std::string_view entry = desktop.substr(0, colon);
        // Sizes are compared first because std::equal is given no end for `name` and would read
        // past a shorter one.
        if (entry.size() == name.size() &&
            std::equal(entry.begin(), entry.end(), name.begin(), [](char a, char b) {
                // The casts matter: tolower is undefined for negative values, which a plain char
                // can hold in non-ASCII text.
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return true;
        }
        desktop = colon == std::string_view::npos ? std::string_view() : desktop.substr(colon + 1);
    }
    return false;
}

std::string_view CurrentDesktop() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // A null pointer cannot become a string_view, so an unset variable reads as an empty list,
    // which matches no desktop. The view points into the environment and is not a copy.
    return desktop != nullptr ? desktop : "";
}

// Whether the answer's shortcuts name any of `asked`.
bool BindsAnyOf(const TPortalAnswer& answer, const std::vector<TShortcut>& asked) {
    return answer.ShortcutIds && std::ranges::any_of(asked, [&](const TShortcut& s) {
               return std::ranges::find(*answer.ShortcutIds, s.Id) != answer.ShortcutIds->end();
           });
}

// Appends the shortcuts as a(sa{sv}): identifier, description, preferred trigger.
bool AppendShortcuts(sd_bus_message* m, const std::vector<TShortcut>& shortcuts) {
    if (sd_bus_message_open_container(m, 'a', "(sa{sv})") < 0) {
        return false;
    }
    for (const TShortcut& s : shortcuts) {
        // The 2 is the number of a{sv} entries that follow, each given as key, type and value. It
        // must change with them, or sd-bus misreads the variable arguments.
        if (sd_bus_message_append(m, "(sa{sv})", s.Id.c_str(), 2, "description", "s",
                                  s.Description.c_str(), "preferred_trigger", "s",
                                  s.Trigger.c_str()) < 0) {
            return false;
        }
    }
    return sd_bus_message_close_container(m) >= 0;
}

} // namespace

TSessionVerdict Judge(TSessionStep step, const TPortalAnswer& answer,
                      const std::vector<TShortcut>& asked, std::string_view desktop) {
    const std::string keys = JoinedTriggers(asked);
    const std::string notAvailable = "; the hot keys " + keys + " are not available";
    // Only Answered leaves the switch; the other outcomes return here, since their Code is just
    // the default and says nothing about the desktop's decision.
    switch (answer.Outcome) {
    case TPortalAnswer::TOutcome::CallFailed:
        // xdg-desktop-portal 1.22 and later give no session to a program
        // they cannot name: the cure is the desktop entry, not the portal.
        if (answer.Detail.starts_with("org.freedesktop.portal.Error.NotAllowed")) {
            return {false, "the desktop gives no hot keys to a program it cannot name (" +
                               answer.Detail +
                               "): install the package, or the tool's desktop entry with its "
                               "Exec on PATH in ~/.local/share/applications" +
                               notAvailable};
        }
        return {false,
                "the GlobalShortcuts portal is unavailable (" + answer.Detail + ")" + notAvailable};
    case TPortalAnswer::TOutcome::TimedOut:
        return {false, "the desktop did not answer in time" + notAvailable};
    case TPortalAnswer::TOutcome::Unreadable:
        return {false,
                "the desktop's answer could not be read (" + answer.Detail + ")" + notAvailable};
    case TPortalAnswer::TOutcome::Answered:
        break;
    }
    // OnCreated dereferences the handle whenever the verdict is granted, so success without one
    // has to be refused here.
    if (step == TSessionStep::Create && answer.Code == 0 && !answer.SessionHandle) {
        return {false, "the desktop's answer could not be read (no session handle)" + notAvailable};
    }
    if (answer.Code == 0) {
        return {true, {}};
    }
    // GNOME 48.0 answers 2 after binding: its failures carry no shortcuts, its
    // success does. What the desktop bound is bound.
    if (step == TSessionStep::Bind && answer.Code == 2 && BindsAnyOf(answer, asked)) {
        // Granted, yet with a line: the caller logs it and goes on. With code 2 and none of the
        // asked ids bound, control falls through to the refusal below.
        return {true, "the desktop answered 2 with its hot keys bound; taking them as bound"};
    }
    if (answer.Code == 1) {
        // Plasma keeps a refusal in its settings and never asks again: the
        // keys are turned on there.
        return {false, "the hot keys " + keys + " were declined by the user" +
                           (DesktopIs(desktop, "KDE")
                                ? ": turn them on in System Settings → Shortcuts"
                                : ": turn them on in the desktop's shortcut settings")};
    }
    if (answer.Code == 2) {
        // GNOME answers 2 when its dialog is closed without Add, and asks
        // again at the next start.
        return {false, "the desktop refused the hot keys " + keys +
                           (DesktopIs(desktop, "GNOME")
                                ? ": if its dialog was closed without Add, start the tool again "
                                  "and choose Add"
                                : "")};
    }
    // Reached by codes above 2, such as 3, which carry no meaning known here and are reported as
    // numbers.
    return {false,
            "the desktop answered " + std::to_string(answer.Code) + " to the hot keys " + keys};
}

bool DesktopBindsFromItsConfig(std::string_view desktop) {
    // Used both for the advice in UnboundLines and for the session's choice to accept presses of
    // keys listed without a trigger; the two have to agree.
    return DesktopIs(desktop, "Hyprland");
}

std::vector<std::string> UnboundLines(const std::vector<TShortcut>& left,
                                      const std::vector<std::string>& listedWithoutKey,
                                      std::string_view desktop, std::string_view applicationId) {
    std::vector<TShortcut> listed;
    std::vector<TShortcut> leftOut;
    // Splits by what the desktop said: with ids a and b left and only a listed without a key, a
    // goes to `listed` and b to `leftOut`. Each non-empty group gives one line, so an empty `left`
    // gives none.
    for (const TShortcut& s : left) {
        (std::ranges::find(listedWithoutKey, s.Id) != listedWithoutKey.end() ? listed : leftOut)
            .push_back(s);
    }
    std::vector<std::string> lines;
    if (!listed.empty()) {
        const std::string keys = JoinedTriggers(listed);
        if (DesktopBindsFromItsConfig(desktop)) {
            // Its portal binds nothing itself: each key needs a bind in the
            // config, in the config's own form (hyprlang, or Lua from 0.55).
            std::string binds;
            std::string luaBinds;
            for (const TShortcut& s : listed) {
                // The name the config uses for the shortcut, application and id joined by a colon:
                // "app" and "copy" give "app:copy".
                const std::string target = std::string(applicationId) + ":" + s.Id;
                // Adds a separator before each bind but the first. Trigger F9 with target app:copy
                // gives `bind = , F9, global, app:copy`.
                binds += (binds.empty() ? "" : ", ") +
                         ("`bind = , " + s.Trigger + ", global, " + target + "`");
                luaBinds += (luaBinds.empty() ? "" : ", ") +
                            ("`hl.bind(\"" + s.Trigger + "\", hl.dsp.global(\"" + target + "\"))`");
            }
            lines.push_back("Hyprland passes the hot keys " + keys +
                            " to the tool only once its config binds them: add " + binds +
                            " to hyprland.conf (Lua: " + luaBinds + ")");
        } else if (DesktopIs(desktop, "KDE")) {
            lines.push_back("the desktop listed the hot keys " + keys +
                            " without binding them (its dialog was refused once, or another "
                            "program holds them): turn them on in System Settings → Shortcuts");
        } else {
            lines.push_back("the desktop listed the hot keys " + keys +
                            " without binding them: set them in the desktop's shortcut settings");
        }
    }
    if (!leftOut.empty()) {
        lines.push_back("the desktop did not bind the hot keys " + JoinedTriggers(leftOut) +
                        "; another program may hold them: set them in the desktop's shortcut "
                        "settings");
    }
    return lines;
}

TShortcutsChange JudgeShortcutsChanged(const std::vector<TShortcut>& asked,
                                       const std::map<std::string, std::string>& triggers,
                                       const std::vector<TListedShortcut>& listed,
                                       std::string_view desktop) {
    TShortcutsChange change;
    change.Triggers = triggers;
    std::vector<TShortcut> removed;
    // Goes through the asked shortcuts rather than the listed ones, so ids the tool did not ask
    // for are passed over. Edits go to the copy in `change`; the caller's map stays as it was.
    for (const TShortcut& s : asked) {
        const auto now = std::ranges::find(listed, s.Id, &TListedShortcut::Id);
        const auto before = triggers.find(s.Id);
        if (now == listed.end() || before == triggers.end()) {
            continue; // not listed: unchanged; not bound: nothing to follow
        }
        // An empty trigger means the key was taken away. Erasing it from the map makes a repeat of
        // the same signal find nothing to report.
        if (now->Trigger.empty()) {
            removed.push_back(s);
            change.Removed.push_back(s.Id);
            change.Triggers.erase(s.Id);
        } else if (now->Trigger != before->second) {
            // Compared with the last known trigger, so an unchanged one stays silent: F9 listed
            // again as F9 adds no line, while F10 adds one and is remembered.
            change.Lines.push_back("the desktop's shortcut settings changed the hot key " +
                                   s.Trigger + ": it is now " + now->Trigger);
            change.Triggers[s.Id] = now->Trigger;
        }
    }
    if (!removed.empty()) {
        // Removals are gathered into one line, and this picks its singular or plural wording.
        const bool one = removed.size() == 1;
        const std::string where = DesktopIs(desktop, "KDE") ? "System Settings → Shortcuts"
                                                            : "the desktop's shortcut settings";
        change.Lines.push_back(std::string("the desktop's shortcut settings removed the hot ") +
                               (one ? "key " : "keys ") + JoinedTriggers(removed) +
                               (one ? ": it no longer reaches the tool; set it again in "
                                    : ": they no longer reach the tool; set them again in ") +
                               where);
    }
    return change;
}

TShortcutsChange TPortalSession::FollowChange(const std::vector<TListedShortcut>& listed) {
    // Before the bind answer there are no granted triggers to compare with, and after the end
    // nothing is left to follow.
    if (phase_ != TPhase::Bound) {
        return {};
    }
    TShortcutsChange change = JudgeShortcutsChanged(asked_, triggers_, listed, CurrentDesktop());
    // Stored so that the next change is measured against this one. Ids whose key was removed also
    // leave grantedIds_, after which Binds answers false for them.
    triggers_ = change.Triggers;
    for (const std::string& id : change.Removed) {
        std::erase(grantedIds_, id);
    }
    return change;
}

TPortalSession::TPortalSession(const TPortalLink& link, std::vector<TShortcut> asked,
                               std::string token, std::string parentWindow,
                               TPortalTimeouts timeouts, TEvents events)
    : link_(link), asked_(std::move(asked)), token_(std::move(token)),
      parentWindow_(std::move(parentWindow)), timeouts_(timeouts), events_(std::move(events)) {
    // Has to stand before the bind answer is handled, as OnBindAnswered reads it. Create comes
    // last because it uses the members set above.
    bindsListedWithoutKey_ = DesktopBindsFromItsConfig(CurrentDesktop());
    Create();
}

TPortalSession::~TPortalSession() {
    // Emptied first, so that nothing calls back into an owner that is letting go of the session. A
    // Close is owed only once a handle is known.
    events_ = {};
    if (phase_ != TPhase::Ended && !handle_.empty()) {
        SendClose();
    }
}

void TPortalSession::Create() {
    request_ = std::make_unique<TPortalRequest>(
        link_, "CreateSession",
        [&](sd_bus_message* m, const std::string& token) {
            // Runs inside the TPortalRequest constructor and is not kept, so capturing by
            // reference is enough. The shortcuts entry is opened by hand because its variant holds
            // an array of any length; the three closes at the end undo the variant, the entry and
            // the dictionary, in that order.
            return sd_bus_message_open_container(m, 'a', "{sv}") >= 0 &&
                   sd_bus_message_append(m, "{sv}", "handle_token", "s", token.c_str()) >= 0 &&
                   sd_bus_message_append(m, "{sv}", "session_handle_token", "s", token_.c_str()) >=
                       0 &&
                   sd_bus_message_open_container(m, 'e', "sv") >= 0 &&
                   sd_bus_message_append(m, "s", "shortcuts") >= 0 &&
                   sd_bus_message_open_container(m, 'v', "a(sa{sv})") >= 0 &&
                   AppendShortcuts(m, asked_) && sd_bus_message_close_container(m) >= 0 &&
                   sd_bus_message_close_container(m) >= 0 && sd_bus_message_close_container(m) >= 0;
        },
        [this](const TPortalAnswer& answer) { OnCreated(answer); }, timeouts_.Create);
    if (!request_->Sent()) {
        request_.reset();
        // Told from the next dispatch (see CheckDeadline), never from the
        // constructor.
        unsent_ = true;
    }
}

std::string TPortalSession::UnsentLine() const {
    TPortalAnswer failed;
    failed.Outcome = TPortalAnswer::TOutcome::CallFailed;
    failed.Detail = "the request could not be sent";
    // A made-up CallFailed answer gives an unsent request the same wording as a refused one. Bind
    // uses this too: for CallFailed, Judge returns before it looks at the step.
    return Judge(TSessionStep::Create, failed, asked_).Line;
}

void TPortalSession::Bind() {
    // Set before the call goes out, because Activates takes presses of the asked keys from this
    // phase on.
    phase_ = TPhase::Binding;
    request_ = std::make_unique<TPortalRequest>(
        link_, "BindShortcuts",
        [&](sd_bus_message* m, const std::string& token) {
            // The arguments in the order of the call: session handle, shortcuts, parent window,
            // then options, where 1 is the number of entries.
            return sd_bus_message_append(m, "o", handle_.c_str()) >= 0 &&
                   AppendShortcuts(m, asked_) &&
                   sd_bus_message_append(m, "sa{sv}", parentWindow_.c_str(), 1, "handle_token", "s",
                                         token.c_str()) >= 0;
        },
        [this](const TPortalAnswer& answer) { OnBindAnswered(answer); }, timeouts_.Bind);
    if (!request_->Sent()) {
        request_.reset();
        // The session already exists at this point, so End also closes it at the portal. End may
        // destroy this object and therefore stays the last statement.
        End(UnsentLine());
    }
}

void TPortalSession::OnCreated(const TPortalAnswer& answer) {
    // Moving it out also empties request_, which Bind fills again below while the finished request
    // is still on the call stack.
    auto done = std::move(request_); // freed when this returns
    const TSessionVerdict verdict = Judge(TSessionStep::Create, answer, asked_, CurrentDesktop());
    if (verdict.Granted) {
        // Stored before the closing_ test, since SendClose needs the handle even when the session
        // is only to be closed.
        handle_ = *answer.SessionHandle;
    }
    if (closing_) {
        // Closed by the tool meanwhile: only the close is left to do.
        if (verdict.Granted) {
            // Must come before the phase changes: SendClose does nothing once the phase is Ended.
            SendClose();
        }
        phase_ = TPhase::Ended;
        return;
    }
    if (!verdict.Granted) {
        // An answer that could not be read (or did not come) may still stand
        // for a session the portal made: it is closed at the handle the portal
        // documents, so nothing is left open.
        if (answer.Outcome == TPortalAnswer::TOutcome::Unreadable ||
            answer.Outcome == TPortalAnswer::TOutcome::TimedOut) {
            // Ends in token_, the same value Create sent as session_handle_token. For other
            // failures handle_ stays empty and End sends no Close.
            handle_ = std::string(PortalPath) + "/session/" + link_.Sender + "/" + token_;
        }
        End(verdict.Line);
        return;
    }
    sd_bus_slot* slot = nullptr;
    // Subscribed before Bind, so a session closed while the user is still looking at the dialog is
    // noticed. If the match fails, binding goes on without that notice.
    if (sd_bus_match_signal_async(link_.Bus, &slot, PortalName, handle_.c_str(), SessionInterface,
                                  "Closed", &TPortalSession::OnClosed, nullptr, this) >= 0) {
        closedMatch_.reset(slot);
    }
    Bind();
}

void TPortalSession::OnBindAnswered(const TPortalAnswer& answer) {
    auto done = std::move(request_);
    const TSessionVerdict verdict = Judge(TSessionStep::Bind, answer, asked_, CurrentDesktop());
    if (!verdict.Granted) {
        End(verdict.Line);
        return;
    }
    // A granted verdict has a line only when code 2 was taken as success; it is logged, not
    // treated as an end.
    if (!verdict.Line.empty()) {
        std::fprintf(stderr, "quillet: %s\n", verdict.Line.c_str());
    }
    // Only asked ids are recorded, in the order asked. One that is in neither list of the answer
    // ends up in neither record, and Binds answers false for it.
    for (const TShortcut& s : asked_) {
        if (answer.ShortcutIds &&
            std::ranges::find(*answer.ShortcutIds, s.Id) != answer.ShortcutIds->end()) {
            grantedIds_.push_back(s.Id);
            const auto listed = std::ranges::find(answer.Listed, s.Id, &TListedShortcut::Id);
            // Keeps the trigger as the desktop words it, which may differ from the one asked for;
            // JudgeShortcutsChanged compares later signals with this text.
            triggers_[s.Id] = listed != answer.Listed.end() ? listed->Trigger : s.Trigger;
        } else if (std::ranges::find(answer.ListedWithoutKey, s.Id) !=
                   answer.ListedWithoutKey.end()) {
            listedWithoutKey_.push_back(s.Id);
            // Hyprland lists every key without a trigger, bound or not: its
            // config's binds send the presses, which the session must take.
            if (bindsListedWithoutKey_) {
                // Granted but given no entry in triggers_, so JudgeShortcutsChanged passes over it
                // and does not take its empty trigger for a removal.
                grantedIds_.push_back(s.Id);
            }
        }
    }
    // Set before the callback, so that an owner calling Binds from it already gets the final
    // answers.
    phase_ = TPhase::Bound;
    if (events_.BindAnswered) {
        events_.BindAnswered();
    }
}

void TPortalSession::End(const std::string& line) {
    if (phase_ == TPhase::Ended) {
        return;
    }
    // Sent while the phase is not yet Ended, as SendClose requires. `line` must not be owned by
    // the session, because the callback below may destroy the session and still read it.
    SendClose();
    phase_ = TPhase::Ended;
    closedMatch_.reset();
    // The owner may destroy this session: nothing of it is used after.
    auto ended = std::move(events_.Ended);
    events_ = {};
    if (ended) {
        ended(line);
    }
}

void TPortalSession::Close() {
    // The owner asked for the end itself, so it hears nothing more.
    events_ = {};
    closedMatch_.reset();
    if (phase_ == TPhase::Creating) {
        // The request is kept alive on purpose: dropping it would lose the answer with the handle,
        // and a session the portal made would stay open. OnCreated finishes the work.
        closing_ = true; // the handle is still to come: closed when it arrives
        return;
    }
    if (phase_ != TPhase::Ended) {
        SendClose();
        phase_ = TPhase::Ended;
    }
    // Dropping a pending bind request here means its callback does not run.
    request_.reset();
}

bool TPortalSession::Done() const noexcept {
    // While CreateSession is pending after Close, request_ keeps this false; an unsent request
    // keeps it false until CheckDeadline has run. An owner that destroys the session earlier loses
    // the late close.
    return (phase_ == TPhase::Ended || (closing_ && !request_ && !unsent_)) && !request_;
}

bool TPortalSession::Binds(std::string_view id) const noexcept {
    return phase_ == TPhase::Bound && std::ranges::find(grantedIds_, id) != grantedIds_.end();
}

bool TPortalSession::Withdraw(std::string_view id) {
    if (!Binds(id)) {
        return false;
    }
    // Changes only the session's own record; nothing is sent to the portal. With the trigger gone
    // too, a later settings change for this id is not reported.
    std::erase(grantedIds_, id);
    triggers_.erase(std::string(id));
    return true;
}

bool TPortalSession::Activates(std::string_view id) const noexcept {
    // grantedIds_ is still empty while the answer is awaited, so a press that arrives early is
    // checked against the asked ids instead.
    if (phase_ == TPhase::Binding) {
        return std::ranges::any_of(asked_, [&](const TShortcut& s) { return s.Id == id; });
    }
    return Binds(id);
}

std::uint64_t TPortalSession::Deadline() const noexcept {
    if (unsent_) {
        // Not 0, which stands for no deadline; 1 µs on the monotonic clock has long passed, so the
        // owner's timer fires immediately.
        return 1; // due at once
    }
    return request_ ? request_->Deadline() : 0;
}

void TPortalSession::CheckDeadline(std::uint64_t now) {
    if (unsent_) {
        // Cleared before End, whose callback may destroy the session; a second call then does not
        // report the failure again.
        unsent_ = false;
        if (closing_) {
            phase_ = TPhase::Ended;
        } else {
            End(UnsentLine());
        }
        return;
    }
    // A time-out here runs OnCreated or OnBindAnswered, which empty request_ and may lead to the
    // session's destruction, so nothing follows.
    if (request_) {
        request_->CheckDeadline(now);
    }
}

void TPortalSession::SendClose() {
    // Nothing to do without a handle, after the end, or with no portal owner on the bus. handle_
    // is not cleared here, so callers move the phase to Ended to prevent a second Close.
    if (handle_.empty() || phase_ == TPhase::Ended || link_.Owner.empty()) {
        return;
    }
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(link_.Bus, &raw, PortalName, handle_.c_str(),
                                       SessionInterface, "Close") < 0) {
        return;
    }
    TBusMessage m(raw);
    // No reply is asked for because nobody would be there to take it: the destructor sends this
    // too. A failed send is ignored.
    sd_bus_message_set_expect_reply(m.get(), 0);
    sd_bus_send(link_.Bus, m.get(), nullptr);
}

int TPortalSession::OnClosed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TPortalSession*>(userdata);
    // Only the portal closes its sessions.
    if (!self->link_.FromPortal(m) || self->phase_ == TPhase::Ended) {
        return 0;
    }
    GuardCallback([&] {
        // Unlike End, this sends no Close, since the portal has already dropped the session.
        self->phase_ = TPhase::Ended; // nothing to close any more
        self->closedMatch_.reset();
        auto ended = std::move(self->events_.Ended);
        self->events_ = {};
        if (ended) {
            // The text is built from asked_ before the callback starts, and self is not touched
            // afterwards, as the owner may destroy the session in it.
            ended("the desktop closed the hot key session; " + JoinedTriggers(self->asked_) +
                  " no longer reach the tool");
        }
    });
    return 0;
}

} // namespace quillet::platform::portal
