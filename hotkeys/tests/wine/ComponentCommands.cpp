// The probe's commands for the hot key component:
//
//   spy-load ITEM...   a form owning a THotKeySpy whose items are read as from a
//                      stored description (Enabled, Modifiers, VirtKey through
//                      the setters, then Loaded)           -> registered R0 R1 ...
//                      ITEM is MODS:KEY, MODS the modifier set's byte, KEY a key
//                      name ("Insert", "F2")
//   spy-registered     the items' Registered flags          -> registered R0 R1 ...
//   spy-free           frees the form and with it the spy   -> ok
//
// Presses reach "wait" like those of the platform-level window: the spy's
// OnHotKeys reports "ID MODS VK" with the item's index, its modifier flags and
// its key's code.
#include "hotkeys/tests/wine/HotKeyProbe.h"

#include "hotkeys/HotKeySpy.h"
#include "platform/Components.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

namespace quillet::probe {
namespace {

using hotkeys::THotKeySpy;
using hotkeys::TModifiers;
using hotkeys::TVirtKey;

std::unique_ptr<platform::TComponent>& Form() {
    static std::unique_ptr<platform::TComponent> form;
    return form;
}

THotKeySpy* Spy() {
    return Form() ? dynamic_cast<THotKeySpy*>(Form()->Components(0)) : nullptr;
}

std::optional<TVirtKey> KeyNamed(std::string_view name) {
    const auto found = std::find(hotkeys::KeyNames.begin(), hotkeys::KeyNames.end(), name);
    if (found == hotkeys::KeyNames.end()) {
        return std::nullopt;
    }
    return static_cast<TVirtKey>(found - hotkeys::KeyNames.begin());
}

std::string RegisteredFlags(const THotKeySpy& spy) {
    std::string reply = "registered";
    for (int i = 0; i < spy.HotKeys().Count(); ++i) {
        reply += spy.HotKeys()[i].Registered() ? " 1" : " 0";
    }
    return reply;
}

std::string Load(TProbe& probe, std::istringstream& args) {
    if (Form()) {
        return "error already loaded";
    }
    Form() = std::make_unique<platform::TComponent>(nullptr);
    Form()->BeginLoading();
    auto* spy = new THotKeySpy(Form().get()); // the form owns it
    spy->BeginLoading();
    std::string item;
    while (args >> item) {
        const auto colon = item.find(':');
        const std::optional<TVirtKey> key =
            colon == std::string::npos ? std::nullopt : KeyNamed(item.substr(colon + 1));
        if (!key) {
            return "error item " + item;
        }
        const auto bits = static_cast<std::uint8_t>(std::stoul(item.substr(0, colon)));
        hotkeys::THotKeyItem& stored = spy->HotKeys().Add();
        stored.SetEnabled(true);
        stored.SetModifiers(TModifiers::FromBits(bits));
        stored.SetVirtKey(*key);
    }
    spy->OnHotKeys = [&probe, spy](platform::TObject*, std::uint16_t index) {
        const hotkeys::THotKeyItem& pressed = spy->HotKeys()[index];
        probe.RecordHotKey(index, hotkeys::ModifiersToFlags(pressed.Modifiers()),
                           hotkeys::VirtKeyCodes[pressed.VirtKey()]);
    };
    spy->Loaded();
    Form()->Loaded();
    return RegisteredFlags(*spy);
}

} // namespace

bool ExecuteComponentCommand(TProbe& probe, const std::string& verb, std::istringstream& args,
                             std::string& reply) {
    if (verb == "spy-load") {
        reply = Load(probe, args);
    } else if (verb == "spy-registered") {
        reply = Spy() != nullptr ? RegisteredFlags(*Spy()) : "error no spy";
    } else if (verb == "spy-free") {
        Form().reset();
        reply = "ok";
    } else {
        return false;
    }
    return true;
}

void ReleaseComponent(TProbe&) noexcept {
    Form().reset();
}

} // namespace quillet::probe
