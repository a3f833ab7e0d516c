#pragma once
// THotKeySpy: a non-visual component that keeps a collection of key
// combinations, registers each enabled one as a system-wide hot key, receives
// the presses in a hidden message window of its own and reports each press
// with the index of its item.
//
// Also the vocabulary it is configured with: the keys it can name (TVirtKey,
// the rows of the hot key service's table of keys, platform/hotkeys/HotKeyKeys.h),
// the modifier keys (TModifier, TModifiers), their system codes and flags, and
// the display name of an item.
//
// Identifiers: an item registers under its index. When items of a live
// component change places (deleted, inserted or moved), every item whose index
// changed gives back what it holds under its old index and asks again under the
// new one, so a press always reports the index of the item that holds the key.
//
// All calls are made on the GUI thread.

#include "platform/Collections.h"
#include "platform/Components.h"
#include "platform/Set.h"
#include "platform/hotkeys/HotKeyService.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quillet::hotkeys {

using platform::TObject;

// ---- Vocabulary ----

enum TModifier : std::uint8_t { moShift, moControl, moAlt, moWin };

// One byte: bit 0 moShift, bit 1 moControl, bit 2 moAlt, bit 3 moWin.
using TModifiers = platform::TSet<TModifier>;
static_assert(sizeof(TModifiers) == 1);

// The keys an item can name, in their stored order (ordinals 0..102).
// clang-format off
enum TVirtKey : std::uint8_t {
    vkNone, vkCancel, vkBack, vkTab, vkClear, vkReturn, vkPause, vkCapital, vkEscape, vkSpace,
    vkPrior, vkNext, vkEnd, vkHome, vkLeft, vkUp, vkRight, vkDown, vkSelect, vkExecute,
    vkSnapshot, vkInsert, vkDelete, vkHelp,
    vk0, vk1, vk2, vk3, vk4, vk5, vk6, vk7, vk8, vk9,
    vkA, vkB, vkC, vkD, vkE, vkF, vkG, vkH, vkI, vkJ, vkK, vkL, vkM,
    vkN, vkO, vkP, vkQ, vkR, vkS, vkT, vkU, vkV, vkW, vkX, vkY, vkZ,
    vkNumpad0, vkNumpad1, vkNumpad2, vkNumpad3, vkNumpad4,
    vkNumpad5, vkNumpad6, vkNumpad7, vkNumpad8, vkNumpad9,
    vkMultiply, vkAdd, vkSeparator, vkSubtract, vkDecimal, vkDivide,
    vkF1, vkF2, vkF3, vkF4, vkF5, vkF6, vkF7, vkF8, vkF9, vkF10, vkF11, vkF12,
    vkF13, vkF14, vkF15, vkF16, vkF17, vkF18, vkF19, vkF20, vkF21, vkF22, vkF23, vkF24,
    vkNumlock, vkScroll, vkApps
};
// clang-format on
inline constexpr std::size_t VirtKeyCount = 103;
static_assert(sizeof(TVirtKey) == 1 && vkApps + 1 == VirtKeyCount);

// The Windows virtual-key code of each key; vkNone is 0 (the table's column).
extern const std::array<std::uint32_t, VirtKeyCount> VirtKeyCodes;
// The display name of each key: its identifier without "vk" ("None", "F2", "A")
// (the table's column).
extern const std::array<std::string_view, VirtKeyCount> KeyNames;

// The RegisterHotKey flags of a modifier set: MOD_SHIFT for moShift,
// MOD_CONTROL for moControl, MOD_ALT for moAlt, MOD_WIN for moWin.
[[nodiscard]] std::uint32_t ModifiersToFlags(TModifiers modifiers) noexcept;

// "Shift", "Control", "Alt", "Win" for the modifiers present, in that order,
// then "_" and the key's name; the key's name alone without modifiers.
[[nodiscard]] std::string HotKeyDisplayName(TModifiers modifiers, TVirtKey key);

// ---- The component ----

using TNotifyEvent = std::function<void(TObject* Sender)>;
using THotKeyEvent = std::function<void(TObject* Sender, std::uint16_t HotKeyIndex)>;

class THotKeySpy;
class THotKeys;

class THotKeyItem : public platform::TCollectionItem {
public:
    // Joins `collection` at its end: enabled, no modifiers, vkNone, not registered.
    explicit THotKeyItem(THotKeys* collection);
    // Disables the item through its setter (giving back its key), gives back a
    // key it still holds (even in design mode), then leaves the collection.
    ~THotKeyItem() override;

    [[nodiscard]] std::string_view ClassName() const override { return "THotKeyItem"; }
    // From another THotKeyItem: Enabled, Modifiers, VirtKey through their
    // setters, in that order (not OnHotKey). Other sources: inherited.
    void Assign(const platform::TPersistent* source) override;
    // HotKeyDisplayName(Modifiers, VirtKey).
    [[nodiscard]] std::string GetDisplayName() const override;

    [[nodiscard]] bool Enabled() const noexcept { return enabled_; }
    [[nodiscard]] TModifiers Modifiers() const noexcept { return modifiers_; }
    // True exactly when the last registration request succeeded and neither a
    // successful unregistration nor the backend (WM_HOTKEYLOST) has ended it,
    // or the backend has given it back since (WM_HOTKEYREGAINED).
    [[nodiscard]] bool Registered() const noexcept { return registered_; }
    [[nodiscard]] TVirtKey VirtKey() const noexcept { return virtKey_; }
    // What the key does, in the user's words, for desktops that list the
    // program's shortcuts (the portal); given with each registration of the
    // item from then on. Empty: none (the desktop shows the key).
    [[nodiscard]] const std::string& Description() const noexcept { return description_; }
    void SetDescription(std::string value) { description_ = std::move(value); }

    // Outside design mode: registering on true, giving back on false.
    void SetEnabled(bool value);
    // Outside design mode an enabled item registers the new combination.
    void SetModifiers(TModifiers value);
    // vkNone disables the item; outside design mode an enabled item registers
    // the new combination under the same identifier.
    void SetVirtKey(TVirtKey value);

    // Raised on a press of this item's key, with the spy as Sender, before the
    // spy's OnHotKeys.
    TNotifyEvent OnHotKey;

private:
    friend class THotKeys;
    friend class THotKeySpy;

    // The spy, through the item's owner (the collection) and the collection's owner.
    [[nodiscard]] THotKeySpy* Spy() const;
    [[nodiscard]] bool Designing() const;

    void RegisterKey();
    void UnregisterKey();
    void Reregister();
    // After items changed places: moves this item's registration to its new index.
    void FollowIndex();

    bool enabled_ = true;
    TModifiers modifiers_;
    bool registered_ = false;
    TVirtKey virtKey_ = vkNone;
    int requestedId_ = -1; // the identifier of the last request; -1: none yet
    std::string description_;
};

class THotKeys : public platform::TCollection {
public:
    explicit THotKeys(THotKeySpy* spy);
    // Destroys the items from the last to the first while the collection is
    // still whole, so that each item gives back its key under its index.
    ~THotKeys() override;

    [[nodiscard]] std::string_view ClassName() const override { return "THotKeys"; }
    // The owning spy.
    [[nodiscard]] platform::TPersistent* GetOwner() const override;

    THotKeyItem& Add() { return static_cast<THotKeyItem&>(TCollection::Add()); }
    THotKeyItem& Insert(int index) { return static_cast<THotKeyItem&>(TCollection::Insert(index)); }
    // The item at `index`; raises EListError "List index out of bounds (%d)".
    [[nodiscard]] THotKeyItem& Items(int index) const {
        return static_cast<THotKeyItem&>(TCollection::Items(index));
    }
    [[nodiscard]] THotKeyItem& operator[](int index) const { return Items(index); }

protected:
    platform::TCollectionItem* CreateItem() override;
    void IndexesChanged(int first) override;

private:
    THotKeySpy* spy_;
};

class THotKeySpy : public platform::TComponent {
public:
    // Raises Exception "The owner of THotKeySpy cannot be nil" for a null owner
    // and "No more than one THotKeySpy-component on a form" when `AOwner`
    // already owns one; both before joining the owner. Then creates the empty
    // collection and the message window.
    explicit THotKeySpy(platform::TComponent* AOwner);
    // Frees the collection (its items give back their keys, the last first),
    // then releases the message window.
    ~THotKeySpy() override;
    THotKeySpy(const THotKeySpy&) = delete;
    THotKeySpy& operator=(const THotKeySpy&) = delete;

    [[nodiscard]] std::string_view ClassName() const override { return "THotKeySpy"; }

    // Outside design mode: registers every enabled item that does not hold its
    // key yet (keys refused while the form was read get a second request).
    void Loaded() override;

    [[nodiscard]] THotKeys& HotKeys() const noexcept { return *hotKeys_; }
    // Copies the items of `value` into this component's collection.
    void SetHotKeys(const THotKeys& value);

    [[nodiscard]] platform::HWND MessageWindow() const noexcept { return messageWindow_; }

    // The message window's procedure. WM_HOTKEY: the item of the identifier
    // (EListError when there is none, and no event), its OnHotKey, then
    // OnHotKeys; Result 0. Other messages: DefWindowProc.
    void HotKeyWndProc(platform::TMessage& message);

    THotKeyEvent OnHotKeys;

private:
    std::unique_ptr<THotKeys> hotKeys_;
    platform::HWND messageWindow_ = nullptr;
};

} // namespace quillet::hotkeys
