// The press rows against the portal backend and the stand-in portal on the
// private bus of scripts/portal-track.sh: a typed key is Activated then
// Deactivated, a held key Activated many times before its Deactivated (as
// the real desktops send it: docs/testing.md has the figures).
#include "platform/hotkeys/portal/PortalHotKeyBackend.h"
#include "platform/hotkeys/portal/PortalRegistrations.h"
#include "testing/PressRuleTable.h"
#include "testing/PumpUntil.h"
#include "testing/portal/StandinPortal.h"

#include <cctype>
#include <chrono>
#include <optional>

namespace quillet::platform {
namespace {

using quillet::testing::TStandinPortal;

class TPortalDriver final : public TPressRuleDriver {
public:
    TPortalDriver() {
        if (quillet::testing::OnPrivatePortalBus()) {
            portal_.emplace();
            backend_ = TPortalHotKeyBackend::Connect({});
        }
    }
    ~TPortalDriver() override { backend_.reset(); }
    TPortalDriver(const TPortalDriver&) = delete;
    TPortalDriver& operator=(const TPortalDriver&) = delete;

    [[nodiscard]] std::string Missing() const override {
        if (!portal_) {
            return "needs the private session bus of scripts/portal-track.sh";
        }
        return backend_ ? "" : "the stand-in portal was not found";
    }
    THotKeyBackend& Backend() override { return *backend_; }
    bool Ready() override {
        return quillet::testing::PumpUntil(
            *backend_, [this] { return backend_->SessionBound(); }, std::chrono::seconds(10));
    }
    void Type(std::initializer_list<UINT> virtualKeys) override {
        for (const UINT key : virtualKeys) {
            portal_->Control().Activate(Id(key));
        }
    }
    void Hold(UINT virtualKey, const std::function<void()>& turn) override {
        // As Plasma and GNOME send a held key: Activated when it goes down
        // and at each repeat, then one Deactivated when it is let go.
        for (int repeat = 0; repeat < 10; ++repeat) {
            portal_->Control().Key(Id(virtualKey), true);
            turn();
        }
        portal_->Control().Key(Id(virtualKey), false);
    }
    void Flood(UINT virtualKey, int count) override {
        portal_->Control().Flood(Id(virtualKey), static_cast<std::uint32_t>(count));
    }
    [[nodiscard]] std::size_t Queued() const override { return backend_->PostedCount(); }
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
        return quillet::testing::PumpUntil(Backend(), done, limit);
    }

private:
    // The shortcut's identifier: its trigger in lower case.
    static std::string Id(UINT virtualKey) {
        std::string id = PortalTriggerFor(0, virtualKey);
        for (char& c : id) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return id;
    }

    std::optional<TStandinPortal> portal_;
    std::unique_ptr<TPortalHotKeyBackend> backend_;
};

} // namespace

std::unique_ptr<TPressRuleDriver> MakePressRuleDriver() {
    return std::make_unique<TPortalDriver>();
}

} // namespace quillet::platform
