#pragma once
// Tells the presses among a hidden window's WM_HOTKEY apart, as TX11PressJudge
// does for the X11 grabs: the key going down from the same key still held.
// RegisterHotKey's MOD_NOREPEAT asks Windows not to post a held key's repeats,
// but a system may post them anyway (Wine does), so the backend judges every
// WM_HOTKEY itself. It sees the messages and what the backend learns of the
// key's state, in order; no window is needed.
//
// A key whose press counted is held until the backend sees it up (user32's
// asynchronous key state, looked at whenever a WM_HOTKEY arrives and on a
// timer while a key is held). Seen up, the key is released: the backend posts
// a mark behind the messages already queued, since those were posted while
// the key was still down (repeats of the same press). When the mark comes
// back, the next WM_HOTKEY of the key is a new press.

#include <map>
#include <vector>

namespace quillet::platform {

class TWin32PressJudge {
public:
    // A WM_HOTKEY of `virtualKey`; true when it is the key going down.
    [[nodiscard]] bool Press(unsigned virtualKey);
    // `virtualKey` was seen up; true when the caller is to post the mark now
    // (the key was held), which it hands back through MarkArrived.
    [[nodiscard]] bool SeenUp(unsigned virtualKey);
    // The mark of `virtualKey` came back, or could not be posted.
    void MarkArrived(unsigned virtualKey);
    // The keys whose release is still to be seen.
    [[nodiscard]] std::vector<unsigned> Held() const;

private:
    enum class TState {
        Held,     // its press counted, its release not seen yet
        Released, // seen up; its mark is on its way
    };
    // Keys that are neither are up: their next WM_HOTKEY counts.
    std::map<unsigned, TState> keys_;
};

} // namespace quillet::platform
