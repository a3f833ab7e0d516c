#pragma once
// Objects, persistent objects and components with owners.
//
// A component may have an owner; the owner keeps the components it owns in the
// order they joined and destroys them when it is destroyed (from the last to the
// first). A component destroyed on its own leaves its owner's list first. Owned
// components are created with `new` and belong to their owner from then on:
//
//     auto* spy = new THotKeySpy(&form); // the form deletes it
//
// Each component has a state. `csDesigning` marks a component whose owner is
// being designed rather than run: components that touch the system stay passive.
// `Loaded` is called once the owner's stored description has been read.

#include "platform/Set.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform {

// The root of the object hierarchy: a virtual destructor and a class name for
// messages and display names.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

    [[nodiscard]] virtual std::string_view ClassName() const { return "TObject"; }
};

// An object whose published values can be copied from another object.
class TPersistent : public TObject {
public:
    [[nodiscard]] std::string_view ClassName() const override { return "TPersistent"; }

    // Copies the values of `source`. This default accepts no source and raises
    // Exception "Cannot assign a <source class> to a <this class>" ("nil" for null).
    virtual void Assign(const TPersistent* source);

    // The object that owns this one, or null.
    [[nodiscard]] virtual TPersistent* GetOwner() const { return nullptr; }
};

enum TComponentStateFlag : std::uint8_t { csLoading, csDesigning, csDestroying };
using TComponentState = TSet<TComponentStateFlag>;

class TComponent : public TPersistent {
public:
    // Joins `owner`'s components at their end when `owner` is not null, and
    // takes over its design mode.
    explicit TComponent(TComponent* owner);
    // Destroys the owned components from the last to the first, then leaves the owner.
    ~TComponent() override;

    [[nodiscard]] std::string_view ClassName() const override { return "TComponent"; }
    [[nodiscard]] TPersistent* GetOwner() const override { return owner_; }

    [[nodiscard]] TComponent* Owner() const noexcept { return owner_; }
    [[nodiscard]] std::size_t ComponentCount() const noexcept { return components_.size(); }
    // The owned component at `index`; raises EListError outside 0..ComponentCount()-1.
    [[nodiscard]] TComponent* Components(std::size_t index) const;

    [[nodiscard]] TComponentState ComponentState() const noexcept { return state_; }

    // Puts this component and every component it owns into design mode, or out of it.
    void SetDesigning(bool designing);

    // Marks the start of reading this component's stored values (csLoading).
    void BeginLoading() noexcept;
    // Called once the owner's stored description has been read; clears csLoading.
    // Overrides call the inherited Loaded.
    virtual void Loaded();

private:
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    TComponentState state_;
};

} // namespace quillet::platform
