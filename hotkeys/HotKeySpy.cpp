#include "hotkeys/HotKeySpy.h"

#include "platform/Exceptions.h"
#include "platform/hotkeys/HotKeyKeys.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quillet::hotkeys {

using platform::Exception;
using platform::TMessage;

namespace {

// The component's keys are the rows of the service's table of keys, in order.
static_assert(platform::HotKeyKeyCount == VirtKeyCount);
static_assert(platform::HotKeyKeys[vkNone].VirtualKey == 0 &&
              platform::HotKeyKeys[vkF2].Name == "F2" &&
              platform::HotKeyKeys[vkInsert].Name == "Insert" &&
              platform::HotKeyKeys[vkDelete].Name == "Delete" &&
              platform::HotKeyKeys[vkApps].Name == "Apps");

template <typename T> constexpr std::array<T, VirtKeyCount> Column(T platform::THotKeyKey::*field) {
    std::array<T, VirtKeyCount> column{};
    for (std::size_t i = 0; i < VirtKeyCount; ++i) {
        column[i] = platform::HotKeyKeys[i].*field;
    }
    return column;
}

platform::TComponent* CheckedOwner(platform::TComponent* owner) {
    if (owner == nullptr) {
        throw Exception("The owner of THotKeySpy cannot be nil");
    }
    for (std::size_t i = 0; i < owner->ComponentCount(); ++i) {
        if (dynamic_cast<THotKeySpy*>(owner->Components(i)) != nullptr) {
            throw Exception("No more than one THotKeySpy-component on a form");
        }
    }
    return owner;
}

} // namespace

constinit const std::array<std::uint32_t, VirtKeyCount> VirtKeyCodes =
    Column(&platform::THotKeyKey::VirtualKey);
constinit const std::array<std::string_view, VirtKeyCount> KeyNames =
    Column(&platform::THotKeyKey::Name);

std::uint32_t ModifiersToFlags(TModifiers modifiers) noexcept {
    std::uint32_t flags = 0;
    if (modifiers.Contains(moShift)) {
        flags |= platform::MOD_SHIFT;
    }
    if (modifiers.Contains(moControl)) {
        flags |= platform::MOD_CONTROL;
    }
    if (modifiers.Contains(moAlt)) {
        flags |= platform::MOD_ALT;
    }
    if (modifiers.Contains(moWin)) {
        flags |= platform::MOD_WIN;
    }
    return flags;
}

std::string HotKeyDisplayName(TModifiers modifiers, TVirtKey key) {
    std::string name;
    static constexpr std::array<std::pair<TModifier, std::string_view>, 4> Parts{
        {{moShift, "Shift"}, {moControl, "Control"}, {moAlt, "Alt"}, {moWin, "Win"}}};
    for (const auto& [modifier, text] : Parts) {
        if (modifiers.Contains(modifier)) {
            name += text;
        }
    }
    if (!name.empty()) {
        name += '_';
    }
    name += KeyNames.at(key);
    return name;
}

// ---- THotKeyItem ----

THotKeyItem::THotKeyItem(THotKeys* collection) : TCollectionItem(collection) {}

THotKeyItem::~THotKeyItem() {
    // A destructor must not throw; a failure to give the key back is reported.
    platform::GuardCallback([this] {
        SetEnabled(false);
        // Still held (disabled in design mode, or an earlier unregistration
        // failed): give it back, or it stays held under an index that will
        // name another item.
        UnregisterKey();
    });
}

void THotKeyItem::Assign(const platform::TPersistent* source) {
    if (const auto* item = dynamic_cast<const THotKeyItem*>(source)) {
        SetEnabled(item->Enabled());
        SetModifiers(item->Modifiers());
        SetVirtKey(item->VirtKey());
        return;
    }
    TCollectionItem::Assign(source);
}

std::string THotKeyItem::GetDisplayName() const {
    return HotKeyDisplayName(modifiers_, virtKey_);
}

THotKeySpy* THotKeyItem::Spy() const {
    const platform::TPersistent* collection = GetOwner();
    return collection != nullptr ? dynamic_cast<THotKeySpy*>(collection->GetOwner()) : nullptr;
}

bool THotKeyItem::Designing() const {
    const THotKeySpy* spy = Spy();
    return spy != nullptr && spy->ComponentState().Contains(platform::csDesigning);
}

void THotKeyItem::RegisterKey() {
    registered_ = false;
    const THotKeySpy* spy = Spy();
    if (virtKey_ == vkNone || spy == nullptr) {
        return;
    }
    requestedId_ = Index();
    // Always given, so that an identifier never keeps another item's words.
    platform::SetHotKeyDescription(spy->MessageWindow(), requestedId_, description_);
    registered_ = platform::RegisterHotKey(spy->MessageWindow(), requestedId_,
                                           ModifiersToFlags(modifiers_), VirtKeyCodes[virtKey_]);
}

void THotKeyItem::UnregisterKey() {
    const THotKeySpy* spy = Spy();
    if (!registered_ || spy == nullptr) {
        return;
    }
    // The identifier of the request that is held; it equals Index() except
    // while FollowIndex moves the registration.
    registered_ = !platform::UnregisterHotKey(spy->MessageWindow(), requestedId_);
}

void THotKeyItem::Reregister() {
    if (Designing() || !enabled_) {
        return;
    }
    if (registered_) {
        UnregisterKey();
    }
    RegisterKey();
}

void THotKeyItem::SetEnabled(bool value) {
    if (value == enabled_) {
        return;
    }
    enabled_ = value;
    if (Designing()) {
        return;
    }
    if (value) {
        // Reregister gives back a key still held (the item was disabled in
        // design mode, or its key could not be given back) before asking
        // again, so no registration is left behind untracked.
        Reregister();
    } else {
        UnregisterKey();
    }
}

void THotKeyItem::SetModifiers(TModifiers value) {
    if (value == modifiers_) {
        return;
    }
    modifiers_ = value;
    Reregister();
}

void THotKeyItem::SetVirtKey(TVirtKey value) {
    if (value == virtKey_) {
        return;
    }
    virtKey_ = value;
    if (value == vkNone) {
        SetEnabled(false);
    }
    Reregister();
}

// ---- THotKeys ----

THotKeys::THotKeys(THotKeySpy* spy) : spy_(spy) {}

THotKeys::~THotKeys() {
    Clear();
}

platform::TPersistent* THotKeys::GetOwner() const {
    return spy_;
}

platform::TCollectionItem* THotKeys::CreateItem() {
    // The item's constructor hands it to the collection, which owns it.
    auto item = std::make_unique<THotKeyItem>(this);
    return item.release();
}

void THotKeys::IndexesChanged(int first) {
    // Items that asked under an index they no longer have (those before
    // `first` kept theirs). All of them give back their old identifiers first:
    // an item's new identifier may be another item's old one.
    struct TMove {
        THotKeyItem* Item;
        bool AskAgain;
    };
    std::vector<TMove> moves;
    for (int i = std::max(first, 0); i < Count(); ++i) {
        THotKeyItem& item = Items(i);
        if (item.requestedId_ >= 0 && item.requestedId_ != i) {
            moves.push_back({&item, false});
        }
    }
    for (TMove& move : moves) {
        THotKeyItem& item = *move.Item;
        if (item.registered_) {
            // A registration follows its item even in design mode, so that no
            // key stays held under an index that now names another item.
            item.UnregisterKey();
            move.AskAgain = !item.registered_;
        } else {
            move.AskAgain = item.enabled_ && !item.Designing();
        }
    }
    for (const TMove& move : moves) {
        if (move.AskAgain) {
            move.Item->RegisterKey();
        }
    }
}

// ---- THotKeySpy ----

THotKeySpy::THotKeySpy(platform::TComponent* AOwner)
    : TComponent(CheckedOwner(AOwner)), hotKeys_(std::make_unique<THotKeys>(this)),
      messageWindow_(
          platform::AllocateHWnd([this](TMessage& message) { HotKeyWndProc(message); })) {}

THotKeySpy::~THotKeySpy() {
    hotKeys_.reset();
    platform::DeallocateHWnd(std::exchange(messageWindow_, nullptr));
}

void THotKeySpy::Loaded() {
    TComponent::Loaded();
    if (ComponentState().Contains(platform::csDesigning)) {
        return;
    }
    // Only items that do not hold their key: a second request for a key held
    // under the same identifier would be refused (or doubled) by the system
    // while the item's flag forgot the first one.
    for (int i = 0; i < hotKeys_->Count(); ++i) {
        THotKeyItem& item = hotKeys_->Items(i);
        if (item.Enabled() && !item.Registered()) {
            item.RegisterKey();
        }
    }
}

void THotKeySpy::SetHotKeys(const THotKeys& value) {
    hotKeys_->Assign(&value);
}

void THotKeySpy::HotKeyWndProc(TMessage& message) {
    if (message.Msg == platform::WM_HOTKEYLOST) {
        // The backend lost the registration: the item no longer holds its key.
        if (message.WParam < static_cast<platform::WPARAM>(hotKeys_->Count())) {
            THotKeyItem& item = hotKeys_->Items(static_cast<int>(message.WParam));
            if (item.requestedId_ == static_cast<int>(message.WParam)) {
                item.registered_ = false;
            }
        }
        message.Result = 0;
        return;
    }
    if (message.Msg == platform::WM_HOTKEYREGAINED) {
        // The backend holds the lost registration again (the system's service
        // came back): the item holds its key again, unless it asked for
        // another one meanwhile.
        if (message.WParam < static_cast<platform::WPARAM>(hotKeys_->Count())) {
            THotKeyItem& item = hotKeys_->Items(static_cast<int>(message.WParam));
            if (item.requestedId_ == static_cast<int>(message.WParam) && item.Enabled()) {
                item.registered_ = true;
            }
        }
        message.Result = 0;
        return;
    }
    if (message.Msg != platform::WM_HOTKEY) {
        message.Result =
            platform::DefWindowProc(messageWindow_, message.Msg, message.WParam, message.LParam);
        return;
    }
    const auto index = static_cast<std::uint16_t>(message.WParam & 0xFFFFu);
    const THotKeyItem& item = hotKeys_->Items(index); // no item: EListError, no event
    message.Result = 0;
    // Copies: a handler may reassign or clear the events while it runs.
    const TNotifyEvent itemEvent = item.OnHotKey;
    const THotKeyEvent spyEvent = OnHotKeys;
    if (itemEvent) {
        itemEvent(this);
    }
    if (spyEvent) {
        spyEvent(this, index);
    }
}

} // namespace quillet::hotkeys
