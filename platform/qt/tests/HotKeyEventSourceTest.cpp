// The X11 backend driven by a Qt event loop, under a private X server ($DISPLAY).
#include "platform/qt/HotKeyEventSource.h"
#include "platform/hotkeys/x11/X11HotKeyBackend.h"
#include "testing/AbsentDisplay.h"
#include "testing/Keysyms.h"
#include "testing/XClient.h"
#include "testing/XDisplay.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <utility>

#include <vector>

namespace quillet::platform {
namespace {

using quillet::testing::TXClient;

using namespace quillet::testing::keysyms;
constexpr UINT VirtualKeyF8 = 0x77;
constexpr UINT VirtualKeyF9 = 0x78;

QCoreApplication& Application() {
    static int argc = 1;
    static char name[] = "platform_qt_x11_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

class HotKeyEventSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application();
        QUILLET_SKIP_WITHOUT_X_DISPLAY();
        ASSERT_TRUE(other.Connected());
        ASSERT_TRUE(backend.Connected());
        window = backend.AllocateWindow([this](TMessage& m) {
            received.push_back(m.WParam);
            loop.quit();
        });
    }
    void TearDown() override { backend.DeallocateWindow(window); }

    // Runs the loop until a hot key arrives or a second and a half have passed.
    void RunLoop() {
        QTimer::singleShot(1500, &loop, [this] { loop.quit(); });
        loop.exec();
    }

    TXClient other;
    TX11HotKeyBackend backend;
    HWND window = nullptr;
    QEventLoop loop;
    std::vector<WPARAM> received;
};

TEST_F(HotKeyEventSourceTest, KeyPressArrivesThroughTheLoop) {
    THotKeyEventSource source(backend);
    EXPECT_TRUE(source.Active());
    ASSERT_TRUE(backend.RegisterHotKey(window, 3, 0, VirtualKeyF8));
    other.Type(other.KeycodeOf(KeysymF8));
    RunLoop();
    EXPECT_EQ(received, std::vector<WPARAM>{3});
}

// The press is read while a registration waits for its reply, so it sits in
// the client library's queue and the socket shows nothing: only the dispatch
// before the loop blocks can deliver it.
TEST_F(HotKeyEventSourceTest, EventReadWhileWaitingForAReplyIsStillDelivered) {
    THotKeyEventSource source(backend);
    ASSERT_TRUE(backend.RegisterHotKey(window, 3, 0, VirtualKeyF8));
    other.Type(other.KeycodeOf(KeysymF8));
    other.Sync();
    ASSERT_TRUE(backend.RegisterHotKey(window, 4, 0, VirtualKeyF9));
    RunLoop();
    EXPECT_EQ(received, std::vector<WPARAM>{3});
}

// Passes everything to another backend and counts the dispatches.
class TCountingBackend final : public THotKeyBackend {
public:
    explicit TCountingBackend(THotKeyBackend& inner) : inner_(inner) {}
    HWND AllocateWindow(TWndMethod method) override {
        return inner_.AllocateWindow(std::move(method));
    }
    void DeallocateWindow(HWND window) noexcept override { inner_.DeallocateWindow(window); }
    bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) override {
        return inner_.RegisterHotKey(window, id, modifiers, virtualKey);
    }
    bool UnregisterHotKey(HWND window, int id) override {
        return inner_.UnregisterHotKey(window, id);
    }
    LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) override {
        return inner_.DefWindowProc(window, msg, wParam, lParam);
    }
    [[nodiscard]] int EventDescriptor() const noexcept override { return inner_.EventDescriptor(); }
    void DispatchPending() noexcept override {
        ++dispatches_;
        inner_.DispatchPending();
    }
    int TakeDispatches() noexcept { return std::exchange(dispatches_, 0); }

private:
    THotKeyBackend& inner_;
    int dispatches_ = 0;
};

// The server goes away: the closed socket stays readable, so a source that
// kept watching it would wake the loop without end. The loss is delivered
// once, and then the loop sleeps between its own timer's ticks.
TEST_F(HotKeyEventSourceTest, LostConnectionIsNoLongerWatchedAndNeverSpinsTheLoop) {
    TCountingBackend counting(backend);
    THotKeyEventSource source(counting);
    ASSERT_TRUE(backend.RegisterHotKey(window, 3, 0, VirtualKeyF8));
    ASSERT_TRUE(source.Active());
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(shutdown(backend.EventDescriptor(), SHUT_RDWR), 0);
    RunLoop();
    EXPECT_EQ(received, std::vector<WPARAM>{3}); // WM_HOTKEYLOST of the registration
    EXPECT_FALSE(source.Active());

    counting.TakeDispatches();
    QTimer tick;
    tick.start(20);
    QTimer::singleShot(400, &loop, [this] { loop.quit(); });
    loop.exec();
    // About one dispatch per tick (the loop blocks between them); a loop woken
    // by the socket would have made thousands.
    EXPECT_LT(counting.TakeDispatches(), 100);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
}

TEST(HotKeyEventSourceNoDisplayTest, BackendWithoutDescriptorNeedsNothing) {
    Application();
    const testing::TAbsentDisplay absent;
    ASSERT_FALSE(absent.Name().empty());
    TX11HotKeyBackend backend(absent.Name().c_str());
    THotKeyEventSource source(backend);
    EXPECT_FALSE(source.Active());
}

} // namespace
} // namespace quillet::platform
