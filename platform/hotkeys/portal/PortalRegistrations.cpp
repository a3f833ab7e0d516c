/*
 * Turns key combinations into the portal's trigger text and runs the table of registrations from
 * request to grant, loss and return. A request enters through Add, Wanted lists what a session
 * should ask for, and Settle takes the list that session asked for and applies the answer to it.
 * Before a further session asks for keys that are already granted, AskAgain has to run, because
 * Settle passes over entries that are not in the asked state. Gone and Back form a pair: the first
 * parks entries in the table, the second revives them. Messages for windows are returned as
 * notices, so the caller delivers them.
 */
#include "platform/hotkeys/portal/PortalRegistrations.h"

#include "platform/hotkeys/HotKeyKeys.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillet::platform {

std::string PortalTriggerFor(UINT modifiers, UINT virtualKey) {
    const THotKeyKey* key = FindHotKeyKey(virtualKey);
    if (key == nullptr) {
        return {};
    }
    std::string trigger;
    // The table's order fixes the order of the words, whatever way the flags were combined.
    // Identifiers are made from this text, so reordering the rows would change them: MOD_SHIFT
    // with MOD_ALT gives "ALT+SHIFT+" before the key's name.
    static constexpr std::array<std::pair<UINT, std::string_view>, 4> Words{
        {{MOD_CONTROL, "CTRL+"}, {MOD_ALT, "ALT+"}, {MOD_SHIFT, "SHIFT+"}, {MOD_WIN, "LOGO+"}}};
    for (const auto& [flag, word] : Words) {
        if ((modifiers & flag) != 0) {
            trigger += word;
        }
    }
    return trigger.append(key->Trigger);
}

} // namespace quillet::platform

namespace quillet::platform::portal {

namespace {

// Changes only A to Z, independent of the locale; digits, "+" and other bytes pass through.
std::string Lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

TNotice Notice(const TPortalRegistrations::TRegistration& r, UINT msg) {
    return {r.Window, msg, r.Id};
}

} // namespace

std::string JoinedTriggers(const std::vector<TShortcut>& shortcuts) {
    std::string text;
    for (const TShortcut& s : shortcuts) {
        text += (text.empty() ? "" : ", ") + s.Trigger;
    }
    return text;
}

bool TPortalRegistrations::Add(HWND window, int id, UINT modifiers, UINT virtualKey,
                               const std::string& trigger) {
    auto same = [&](const TRegistration& r) {
        return (r.Window == window && r.Id == id) ||
               (r.Modifiers == modifiers && r.VirtualKey == virtualKey);
    };
    // Waiting entries go before the check below, which would otherwise count them as held. One
    // request can replace two: with id 5 waiting on F2 and id 6 waiting on Insert, asking for
    // Insert as id 5 removes both.
    std::erase_if(registrations_,
                  [&](const TRegistration& r) { return r.State == TKeyState::Waiting && same(r); });
    if (std::ranges::any_of(registrations_, same)) {
        return false;
    }
    // The identifier is the trigger in lower case: stable from run to run,
    // whichever trigger the user later chooses in the desktop's settings.
    TShortcut shortcut{Lowered(trigger), DescriptionOf(window, id, trigger), trigger};
    registrations_.push_back(
        {nextTicket_++, window, id, modifiers, virtualKey, std::move(shortcut)});
    return true;
}

std::optional<bool> TPortalRegistrations::Remove(HWND window, int id) {
    const auto found = std::ranges::find_if(
        registrations_, [&](const TRegistration& r) { return r.Window == window && r.Id == id; });
    if (found == registrations_.end()) {
        return std::nullopt;
    }
    // Read before the erase, which invalidates the iterator.
    const bool held = found->State != TKeyState::Waiting;
    registrations_.erase(found);
    return held;
}

std::size_t TPortalRegistrations::RemoveWindow(HWND window) {
    // Remove leaves a description in place for the identifier's next registration, so this is
    // where a window's descriptions are dropped.
    std::erase_if(descriptions_, [window](const TDescription& d) { return d.Window == window; });
    return std::erase_if(registrations_,
                         [window](const TRegistration& r) { return r.Window == window; });
}

// An existing registration keeps the text it was added with, since Add copies the description into
// the shortcut.
void TPortalRegistrations::Describe(HWND window, int id, std::string_view text) {
    std::erase_if(descriptions_,
                  [&](const TDescription& d) { return d.Window == window && d.Id == id; });
    descriptions_.push_back({window, id, std::string(text)});
}

std::string TPortalRegistrations::DescriptionOf(HWND window, int id,
                                                const std::string& trigger) const {
    for (const TDescription& d : descriptions_) {
        if (d.Window == window && d.Id == id && !d.Text.empty()) {
            return d.Text;
        }
    }
    return trigger;
}

std::vector<TShortcut> TPortalRegistrations::Wanted() const {
    std::vector<TShortcut> wanted;
    for (const TRegistration& r : registrations_) {
        if (r.State != TKeyState::Waiting) {
            wanted.push_back(r.Shortcut);
        }
    }
    // Sorted, so that equal sets compare equal whatever order the keys were registered in.
    std::ranges::sort(wanted, {}, &TShortcut::Id);
    return wanted;
}

void TPortalRegistrations::AskAgain() {
    for (TRegistration& r : registrations_) {
        if (r.State == TKeyState::Granted) {
            r.State = TKeyState::Asked;
        }
    }
}

TPortalRegistrations::TSettlement
TPortalRegistrations::Settle(const std::vector<TShortcut>& asked,
                             const std::function<bool(std::string_view id)>& binds) {
    TSettlement result;
    for (TRegistration& r : registrations_) {
        // Compares identifier, description and trigger together. A key removed and registered
        // again with a new description while the bind was unanswered therefore does not match, and
        // stays asked.
        const bool wasAsked = std::ranges::find(asked, r.Shortcut) != asked.end();
        if (r.State != TKeyState::Asked || !wasAsked) {
            continue; // a later request: the next session asks for it
        }
        if (!binds(r.Shortcut.Id)) {
            // Only collected here: End erases from registrations_, which this loop is still
            // walking.
            result.Left.push_back(r.Shortcut);
            continue;
        }
        r.State = TKeyState::Granted;
        // Clears the mark as it reads it, so a key granted again after a later AskAgain brings no
        // second WM_HOTKEYREGAINED.
        if (std::exchange(r.Returning, false)) {
            result.Back.push_back(r.Shortcut);
            result.Notices.push_back(Notice(r, WM_HOTKEYREGAINED));
        }
    }
    std::ranges::sort(result.Left, {}, &TShortcut::Id);
    std::ranges::sort(result.Back, {}, &TShortcut::Id);
    for (TNotice& n : End(result.Left)) {
        result.Notices.push_back(n);
    }
    // Looks at the whole table after End has removed the keys left out.
    result.Holds = std::ranges::any_of(
        registrations_, [](const TRegistration& r) { return r.State == TKeyState::Granted; });
    return result;
}

std::vector<TNotice> TPortalRegistrations::End(const std::vector<TShortcut>& shortcuts) {
    std::vector<TNotice> notices;
    for (const TShortcut& s : shortcuts) {
        const auto found = std::ranges::find_if(registrations_, [&](const TRegistration& r) {
            return r.Shortcut.Id == s.Id && r.State != TKeyState::Waiting;
        });
        if (found == registrations_.end()) {
            continue;
        }
        // A returning key's window already got WM_HOTKEYLOST from Gone and no WM_HOTKEYREGAINED
        // since, so its entry ends silently.
        if (!found->Returning) {
            notices.push_back(Notice(*found, WM_HOTKEYLOST));
        }
        registrations_.erase(found);
    }
    return notices;
}

std::vector<TShortcut> TPortalRegistrations::Gone(std::vector<TNotice>& notices) {
    std::vector<TShortcut> lost;
    for (TRegistration& r : registrations_) {
        if (r.State == TKeyState::Waiting) {
            continue;
        }
        // The entry keeps its place, ticket and shortcut, which is what lets Back ask for it
        // without the window registering anew.
        r.State = TKeyState::Waiting;
        r.Returning = false;
        lost.push_back(r.Shortcut);
        notices.push_back(Notice(r, WM_HOTKEYLOST));
    }
    std::ranges::sort(lost, {}, &TShortcut::Id);
    return lost;
}

bool TPortalRegistrations::Back() {
    bool any = false;
    for (TRegistration& r : registrations_) {
        if (r.State == TKeyState::Waiting) {
            r.State = TKeyState::Asked;
            // Tells Settle to announce the key once it is bound, and End to stay silent if it is
            // not.
            r.Returning = true;
            any = true;
        }
    }
    return any;
}

std::vector<TNotice> TPortalRegistrations::LoseAll() {
    std::vector<TNotice> notices;
    for (const TRegistration& r : registrations_) {
        notices.push_back(Notice(r, WM_HOTKEYLOST));
    }
    registrations_.clear();
    return notices;
}

// The pointer leads into the vector: adding or erasing a registration can invalidate it, so keep
// the ticket, not the pointer, across such calls.
TPortalRegistrations::TRegistration* TPortalRegistrations::Pressed(std::string_view id) noexcept {
    const auto found = std::ranges::find_if(registrations_, [&](const TRegistration& r) {
        return r.Shortcut.Id == id && r.State != TKeyState::Waiting;
    });
    return found == registrations_.end() ? nullptr : &*found;
}

// Finds waiting entries too, as the state is not checked here. Null means that the registration
// has ended, even if the same window and identifier were registered again, since that entry has a
// new ticket.
TPortalRegistrations::TRegistration* TPortalRegistrations::ByTicket(std::uint64_t ticket) noexcept {
    const auto found = std::ranges::find(registrations_, ticket, &TRegistration::Ticket);
    return found == registrations_.end() ? nullptr : &*found;
}

} // namespace quillet::platform::portal
