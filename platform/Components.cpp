/*
 * Maintains the tree of components, in which a parent deletes its children and a child removes
 * itself from its parent. Design mode spreads down this tree, both when a component joins and when
 * the mode is switched later. The default Assign always throws, so copying needs an override.
 */
#include "platform/Components.h"

#include "platform/Exceptions.h"

#include <algorithm>

namespace quillet::platform {

void TPersistent::Assign(const TPersistent* source) {
    const std::string_view from = source != nullptr ? source->ClassName() : "nil";
    throw Exception("Cannot assign a " + std::string(from) + " to a " + std::string(ClassName()));
}

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_ != nullptr) {
        owner_->components_.push_back(this);
        // A component placed on a form that is being designed is designed too.
        if (owner_->state_.Contains(csDesigning)) {
            state_.Include(csDesigning);
        }
    }
}

TComponent::~TComponent() {
    // Set before the children go, so that their destructors can see that the owner is being
    // destroyed.
    state_.Include(csDestroying);
    // Each owned component leaves components_ in its own destructor.
    while (!components_.empty()) {
        delete components_.back();
    }
    if (owner_ != nullptr) {
        std::erase(owner_->components_, this);
    }
}

TComponent* TComponent::Components(std::size_t index) const {
    // The index is unsigned, so a negative argument becomes a huge value and fails this check too.
    if (index >= components_.size()) {
        throw EListError(static_cast<long long>(index));
    }
    return components_[index];
}

void TComponent::SetDesigning(bool designing) {
    if (designing) {
        state_.Include(csDesigning);
    } else {
        state_.Exclude(csDesigning);
    }
    for (TComponent* child : components_) {
        child->SetDesigning(designing);
    }
}

void TComponent::BeginLoading() noexcept {
    state_.Include(csLoading);
}

void TComponent::Loaded() {
    state_.Exclude(csLoading);
}

} // namespace quillet::platform
