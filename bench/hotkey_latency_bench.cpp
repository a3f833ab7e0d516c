// Time from an XTest key press to OnHotKeys on the X11 backend, and the number
// of X requests that one registration makes. Needs an X server ($DISPLAY); run
// it through bench/hotkey_bench.sh, which starts a private one.
//
//   hotkey_latency_bench [presses]   (default 500, at least 200)

#include "hotkeys/HotKeySpy.h"
#include "platform/hotkeys/x11/X11HotKeyBackend.h"
#include "testing/Keysyms.h"
#include "testing/XClient.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace quillet;
using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> values, double fraction) {
    std::ranges::sort(values);
    const auto index =
        static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

} // namespace

int main(int argc, char** argv) {
    const int presses = std::max(200, argc > 1 ? std::atoi(argv[1]) : 500);
    testing::TXClient other;
    // The X11 backend, named: this measures X11 key grabs whatever the session.
    platform::TX11HotKeyBackend backend;
    const platform::THotKeyBackendScope installed(backend);
    if (!other.Connected() || !backend.Connected()) {
        std::fprintf(stderr, "hotkey_latency_bench: needs an X display ($DISPLAY)\n");
        return 2;
    }

    platform::TComponent form(nullptr);
    auto* spy = new hotkeys::THotKeySpy(&form);
    hotkeys::THotKeyItem& item = spy->HotKeys().Add();
    const std::uint64_t before = backend.RequestCount();
    item.SetVirtKey(hotkeys::vkF2);
    const std::uint64_t requests = backend.RequestCount() - before;
    if (!item.Registered()) {
        std::fprintf(stderr, "hotkey_latency_bench: F2 could not be registered\n");
        return 1;
    }

    Clock::time_point sent;
    std::vector<double> latencies;
    bool arrived = false;
    spy->OnHotKeys = [&](platform::TObject*, std::uint16_t) {
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        arrived = true;
    };
    const xcb_keycode_t f2 = other.KeycodeOf(quillet::testing::keysyms::KeysymF2);
    pollfd descriptor{backend.EventDescriptor(), POLLIN, 0};
    int lost = 0;
    for (int i = 0; i < presses; ++i) {
        arrived = false;
        sent = Clock::now();
        other.Type(f2);
        // The event loop: dispatch, then wait on the descriptor.
        while (!arrived) {
            backend.DispatchPending();
            if (arrived) {
                break;
            }
            if (poll(&descriptor, 1, 1000) == 0) {
                ++lost;
                break;
            }
        }
    }
    if (latencies.empty()) {
        std::fprintf(stderr, "hotkey_latency_bench: no press arrived\n");
        return 1;
    }
    double sum = 0;
    for (double l : latencies) {
        sum += l;
    }
    std::printf("presses           %zu (lost %d)\n", latencies.size(), lost);
    std::printf("latency median    %.3f ms\n", Percentile(latencies, 0.5));
    std::printf("latency p99       %.3f ms\n", Percentile(latencies, 0.99));
    std::printf("latency mean      %.3f ms\n", sum / static_cast<double>(latencies.size()));
    std::printf("latency max       %.3f ms\n", *std::ranges::max_element(latencies));
    std::printf("X requests for one registration (F2)  %llu\n",
                static_cast<unsigned long long>(requests));
    return lost == 0 ? 0 : 1;
}
