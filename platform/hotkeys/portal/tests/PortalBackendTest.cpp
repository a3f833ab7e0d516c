// The GlobalShortcuts portal backend against the stand-in portal, on the
// private session bus of scripts/portal-track.sh. Each test starts its own
// stand-in, told how to answer, and reads back what the backend asked for.
#include "platform/hotkeys/HotKeyKeys.h"
#include "platform/hotkeys/portal/PortalHotKeyBackend.h"
#include "testing/EnvironmentVariable.h"
#include "testing/ExceptionHandlerScope.h"
#include "testing/PumpUntil.h"
#include "testing/portal/StandinPortal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillet::platform {
namespace {

using namespace std::chrono_literals;
using quillet::testing::TEnvironmentVariable;
using quillet::testing::TStandinPortal;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

class PortalBackend : public ::testing::Test {
protected:
    void SetUp() override { QUILLET_SKIP_WITHOUT_PRIVATE_BUS(); }

    void TearDown() override { Backend.reset(); }

    // Dispatches the backend until `done` holds or `timeout` passes.
    static bool Pump(THotKeyBackend& backend, const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = 5s) {
        return quillet::testing::PumpUntil(backend, done, timeout);
    }

    // Waits until the stand-in owes answers (`owing`) or owes none, asking it
    // every 10 ms; the backend is not dispatched meanwhile (what the stand-in
    // sends waits on its connection). False when that did not come in 5 s.
    bool WaitOwing(bool owing) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (Portal->Control().PendingRequests().empty() == owing) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    std::unique_ptr<TPortalHotKeyBackend> Connect() {
        auto backend = TPortalHotKeyBackend::Connect({.Program = Program});
        EXPECT_NE(backend, nullptr) << "the stand-in portal was not found";
        return backend;
    }

    // A window that records what it receives.
    HWND Window(THotKeyBackend& backend) {
        return backend.AllocateWindow([this](TMessage& m) { Received.push_back(m); });
    }

    // Registers F2 (0), Insert (1) and Delete (2) in one burst, as the form
    // does while it is read, and waits for the bind.
    void RegisterToolKeys(TPortalHotKeyBackend& backend, HWND window) {
        backend.SetHotKeyDescription(window, 0, "修改");
        backend.SetHotKeyDescription(window, 1, "增加");
        backend.SetHotKeyDescription(window, 2, "删除");
        ASSERT_TRUE(backend.RegisterHotKey(window, 0, 0, VkF2));
        ASSERT_TRUE(backend.RegisterHotKey(window, 1, 0, VkInsert));
        ASSERT_TRUE(backend.RegisterHotKey(window, 2, 0, VkDelete));
    }

    bool WaitBound(TPortalHotKeyBackend& backend) {
        return Pump(backend, [&] { return backend.SessionBound(); });
    }

    // Connects Backend to the running stand-in and opens the recording window Wnd.
    void Open() {
        Backend = Connect();
        ASSERT_TRUE(Backend);
        Wnd = Window(*Backend);
    }

    // Open, then the tool's three keys registered and bound.
    void OpenBound() {
        ASSERT_NO_FATAL_FAILURE(Open());
        ASSERT_NO_FATAL_FAILURE(RegisterToolKeys(*Backend, Wnd));
        ASSERT_TRUE(WaitBound(*Backend));
    }

    // Activates `id` and waits for a delivery; false when none came.
    bool ActivateAndWait(TPortalHotKeyBackend& backend, const std::string& id,
                         const std::string& session = "") {
        Received.clear();
        Portal->Control().Activate(id, session);
        return Pump(
            backend, [&] { return !Received.empty(); }, 500ms);
    }

    // A key of the current session that is bound, as a barrier: the portal's
    // signals reach the backend in the order it sent them, so once this one's
    // activation has been delivered, every activation sent before it has
    // arrived too.
    struct TBarrier {
        const char* Id;
        WPARAM HotKeyId;
    };

    // Activates each of `ids` (identifier, session), then `barrier`, and
    // waits for the barrier's delivery; returns what was delivered before it.
    std::vector<TMessage>
    DeliveredBefore(TPortalHotKeyBackend& backend,
                    std::initializer_list<std::pair<std::string, std::string>> ids,
                    TBarrier barrier) {
        Received.clear();
        for (const auto& [id, session] : ids) {
            Portal->Control().Activate(id, session);
        }
        Portal->Control().Activate(barrier.Id);
        const auto isBarrier = [&](const TMessage& m) {
            return m.Msg == WM_HOTKEY && m.WParam == barrier.HotKeyId;
        };
        EXPECT_TRUE(Pump(backend, [&] { return std::ranges::any_of(Received, isBarrier); }))
            << "the barrier " << barrier.Id << " was not delivered";
        return {Received.begin(), std::ranges::find_if(Received, isBarrier)};
    }

    static LPARAM HotKeyLParam(UINT modifiers, UINT vk) {
        return static_cast<LPARAM>(modifiers | (vk << 16));
    }

    // The identifiers of the WM_HOTKEYLOST messages received, in order.
    std::vector<int> LostIds() const {
        std::vector<int> ids;
        for (const TMessage& m : Received) {
            if (m.Msg == WM_HOTKEYLOST) {
                ids.push_back(static_cast<int>(m.WParam));
            }
        }
        return ids;
    }

    // Plasma's portal backend's bus name, held by a connection of the test's
    // own (closed with sd_bus_flush_close_unref).
    static sd_bus* HoldPlasmasBackend() {
        sd_bus* bus = nullptr;
        EXPECT_GE(sd_bus_open_user(&bus), 0);
        EXPECT_GE(sd_bus_request_name(bus, "org.freedesktop.impl.portal.desktop.kde", 0), 0);
        return bus;
    }

    // What the program tells the backend about itself when Connect makes it.
    THotKeyProgram Program;
    std::optional<TStandinPortal> Portal;
    std::vector<TMessage> Received;
    // Declared after Portal: the backend goes first.
    std::unique_ptr<TPortalHotKeyBackend> Backend;
    HWND Wnd{};
};

// The end of the line for keys a bind left out.
constexpr const char* LeftOut =
    "; another program may hold them: set them in the desktop's shortcut settings\n";

TEST_F(PortalBackend, OneBurstBindsOnceAndAnActivationBecomesWmHotKey) {
    Portal.emplace();
    ASSERT_NO_FATAL_FAILURE(Open());
    Backend->SetHotKeyDescription(Wnd, 3, "组合");
    ASSERT_TRUE(Backend->RegisterHotKey(Wnd, 3, MOD_CONTROL | MOD_SHIFT, VkInsert));
    RegisterToolKeys(*Backend, Wnd);
    ASSERT_TRUE(WaitBound(*Backend));

    const auto sessions = Portal->Control().Sessions();
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_EQ(sessions[0].Binds, 1U);
    EXPECT_EQ(Backend->SessionCount(), 1U);
    std::vector<std::string> asked;
    for (const auto& s : Portal->Control().Shortcuts()) {
        asked.push_back(s.Id + "|" + s.Description + "|" + s.Trigger);
    }
    EXPECT_THAT(asked, ElementsAre("ctrl+shift+insert|组合|CTRL+SHIFT+Insert", "delete|删除|Delete",
                                   "f2|修改|F2", "insert|增加|Insert"));

    struct TCase {
        const char* Id;
        int HotKeyId;
        UINT Modifiers;
        UINT Vk;
    };
    for (const TCase& c :
         {TCase{"insert", 1, 0, VkInsert}, TCase{"f2", 0, 0, VkF2}, TCase{"delete", 2, 0, VkDelete},
          TCase{"ctrl+shift+insert", 3, MOD_CONTROL | MOD_SHIFT, VkInsert}}) {
        SCOPED_TRACE(c.Id);
        const TBarrier barrier = c.HotKeyId == 0 ? TBarrier{"insert", 1} : TBarrier{"f2", 0};
        const std::vector<TMessage> got = DeliveredBefore(*Backend, {{c.Id, ""}}, barrier);
        ASSERT_EQ(got.size(), 1U) << "Deactivated must not deliver";
        EXPECT_EQ(got[0].Msg, WM_HOTKEY);
        EXPECT_EQ(got[0].WParam, static_cast<WPARAM>(c.HotKeyId));
        EXPECT_EQ(got[0].LParam, HotKeyLParam(c.Modifiers, c.Vk));
    }
    // An identifier the session never bound is not delivered.
    EXPECT_THAT(DeliveredBefore(*Backend, {{"f3", ""}}, {"f2", 0}), IsEmpty());
    Backend->DeallocateWindow(Wnd);
}

TEST_F(PortalBackend, ARefusalEndsTheKeysWithOneLine) {
    struct TCase {
        std::uint32_t Response;
        bool Carries; // the answer still carries the shortcuts bound
        int Limit;    // how many of them
        const char* Line;
    };
    for (const TCase& c :
         {TCase{1, false, -1, "the hot keys Delete, F2, Insert were declined by the user"},
          // Only an answer 2 is taken for what it carries, never the user's no.
          TCase{1, true, -1, "the hot keys Delete, F2, Insert were declined by the user"},
          TCase{2, false, -1, "the desktop refused the hot keys Delete, F2, Insert"},
          TCase{2, true, 0, "the desktop refused the hot keys Delete, F2, Insert"}}) {
        SCOPED_TRACE(::testing::Message() << c.Response << (c.Carries ? " with" : " without")
                                          << " shortcuts, limit " << c.Limit);
        Received.clear();
        Portal.emplace();
        Portal->Control().SetBindAnswer(c.Response, c.Limit);
        Portal->Control().SetRefusalCarriesShortcuts(c.Carries);
        ASSERT_NO_FATAL_FAILURE(Open());
        RegisterToolKeys(*Backend, Wnd);
        ::testing::internal::CaptureStderr();
        const bool closed = Pump(*Backend, [&] {
            const auto s = Portal->Control().Sessions();
            return s.size() == 1 && !s[0].Open;
        });
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(closed) << "the refused session was not closed";
        EXPECT_THAT(err, HasSubstr(c.Line));
        EXPECT_THAT(err, Not(HasSubstr("taking them as bound")));
        EXPECT_FALSE(Backend->SessionBound());
        EXPECT_THAT(LostIds(), UnorderedElementsAre(0, 1, 2));
        // Its keys are not asked for again by the next change of the set, and
        // their identifiers are free.
        EXPECT_FALSE(Backend->UnregisterHotKey(Wnd, 1));
        ASSERT_TRUE(Backend->RegisterHotKey(Wnd, 1, MOD_ALT, VkF2));
        Portal->Control().SetBindAnswer(0);
        ASSERT_TRUE(WaitBound(*Backend));
        ASSERT_EQ(Portal->Control().Shortcuts().size(), 1U);
        EXPECT_EQ(Portal->Control().Shortcuts()[0].Trigger, "ALT+F2");
        Backend.reset();
        Portal.reset();
    }
}

// GNOME 48.0 binds, then answers 2 with the bound shortcuts in its results.
TEST_F(PortalBackend, AnAnswerTwoThatCarriesTheBoundKeysBindsThem) {
    Portal.emplace();
    Portal->Control().SetBindAnswer(2, 2); // only the first two asked: "delete", "f2"
    Portal->Control().SetRefusalCarriesShortcuts(true);
    ASSERT_NO_FATAL_FAILURE(Open());
    RegisterToolKeys(*Backend, Wnd);
    ::testing::internal::CaptureStderr();
    const bool bound = WaitBound(*Backend);
    // Whatever the answer made the backend write, it wrote before this
    // activation, sent after the answer, was delivered.
    Portal->Control().Activate("f2");
    const bool delivered = Pump(*Backend, [&] {
        return std::ranges::any_of(
            Received, [](const TMessage& m) { return m.Msg == WM_HOTKEY && m.WParam == 0; });
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bound);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(err, "quillet: the desktop answered 2 with its hot keys bound; taking them as "
                   "bound\nquillet: the desktop did not bind the hot keys Insert" +
                       std::string(LeftOut));
    EXPECT_THAT(LostIds(), ElementsAre(1));
    const auto sessions = Portal->Control().Sessions();
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_TRUE(sessions[0].Open) << "a bound session stays open";
    for (const auto& [id, hotKeyId] : {std::pair{"f2", 0}, std::pair{"delete", 2}}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(ActivateAndWait(*Backend, id));
        EXPECT_EQ(Received[0].Msg, WM_HOTKEY);
        EXPECT_EQ(Received[0].WParam, static_cast<WPARAM>(hotKeyId));
    }
    EXPECT_THAT(DeliveredBefore(*Backend, {{"insert", ""}}, {"f2", 0}), IsEmpty());
}

// Plasma 6.7, once its dialog was refused: every later start gets no dialog
// and an answer 0 that lists the keys with an empty trigger. Nothing is
// bound, and the line says where the user turns the keys on.
TEST_F(PortalBackend, KeysListedWithoutATriggerAfterARefusedDialogAreNotBound) {
    const TEnvironmentVariable desktop("XDG_CURRENT_DESKTOP", "KDE");
    Portal.emplace();
    Portal->Control().SetConsent(true);
    ASSERT_NO_FATAL_FAILURE(Open());
    RegisterToolKeys(*Backend, Wnd);
    ASSERT_TRUE(Pump(*Backend, [&] { return Portal->Control().ConsentWaiting() == 1; }));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Portal->Control().AnswerConsent(false), 1U);
    const bool declined = Pump(*Backend, [&] { return LostIds().size() == 3; });
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(declined) << err;
    EXPECT_EQ(err, "quillet: the hot keys Delete, F2, Insert were declined by the user: turn them "
                   "on in System Settings → Shortcuts\n");

    // The next start.
    Backend.reset();
    Received.clear();
    ASSERT_NO_FATAL_FAILURE(Open());
    ::testing::internal::CaptureStderr();
    RegisterToolKeys(*Backend, Wnd);
    const bool lost = Pump(*Backend, [&] { return LostIds().size() == 3; });
    err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(lost) << err;
    EXPECT_EQ(err, "quillet: the desktop listed the hot keys Delete, F2, Insert without binding "
                   "them (its dialog was refused once, or another program holds them): turn "
                   "them on in System Settings → Shortcuts\n");
    EXPECT_FALSE(Backend->SessionBound());
    EXPECT_EQ(Portal->Control().ConsentWaiting(), 0U);
}

// Hyprland's portal lists every key without a trigger and sends the presses
// its config binds: the keys are taken, and the line gives the config lines.
TEST_F(PortalBackend, OnHyprlandTheKeysAreTakenAndTheLineGivesTheConfigBinds) {
    const TEnvironmentVariable desktop("XDG_CURRENT_DESKTOP", "Hyprland");
    Program.ApplicationId = "io.github.quillet.Quillet";
    Portal.emplace();
    Portal->Control().SetDesktop("hyprland");
    ASSERT_NO_FATAL_FAILURE(Open());
    ::testing::internal::CaptureStderr();
    RegisterToolKeys(*Backend, Wnd);
    const bool bound = WaitBound(*Backend);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bound) << err;
    EXPECT_EQ(err,
              "quillet: Hyprland passes the hot keys Delete, F2, Insert to the tool only once its "
              "config binds them: add `bind = , Delete, global, io.github.quillet.Quillet:delete`, "
              "`bind = , F2, global, io.github.quillet.Quillet:f2`, `bind = , Insert, global, "
              "io.github.quillet.Quillet:insert` to hyprland.conf (Lua: `hl.bind(\"Delete\", "
              "hl.dsp.global(\"io.github.quillet.Quillet:delete\"))`, `hl.bind(\"F2\", "
              "hl.dsp.global(\"io.github.quillet.Quillet:f2\"))`, `hl.bind(\"Insert\", "
              "hl.dsp.global(\"io.github.quillet.Quillet:insert\"))`)\n");
    EXPECT_THAT(LostIds(), IsEmpty());
    ASSERT_TRUE(ActivateAndWait(*Backend, "insert"));
    EXPECT_EQ(Received[0].WParam, 1U);
}

// xdg-desktop-portal 1.22 refuses a session to a program it cannot name: the
// line gives the cure (the desktop entry), not a missing portal.
TEST_F(PortalBackend, APortalThatRequiresAnApplicationIdIsAnsweredWithTheDesktopEntry) {
    Portal.emplace();
    Portal->Control().SetAppIdRequired(true);
    ASSERT_NO_FATAL_FAILURE(Open());
    ::testing::internal::CaptureStderr();
    RegisterToolKeys(*Backend, Wnd);
    const bool lost = Pump(*Backend, [&] { return LostIds().size() == 3; });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(lost) << err;
    EXPECT_EQ(err, "quillet: the desktop gives no hot keys to a program it cannot name "
                   "(org.freedesktop.portal.Error.NotAllowed: An app id is required): install "
                   "the package, or the tool's desktop entry with its Exec on PATH in "
                   "~/.local/share/applications; the hot keys Delete, F2, Insert are not "
                   "available\n");
}

// A session's bus starts the portal when the tool first calls it: nobody owns
// the portal's name when the tool starts. A portal that answers within the
// start-up bound is the tool's, also one that takes a while to start.
TEST_F(PortalBackend, APortalTheBusStartsOnDemandIsTakenWithinTheStartUpBound) {
    for (const auto delay : {0ms, 300ms}) {
        SCOPED_TRACE(delay.count());
        TStandinPortal::TOptions options;
        options.StartDelay = delay;
        quillet::testing::TActivationBus bus(options);
        ASSERT_FALSE(bus.PortalRunning());
        Received.clear();
        auto backend = TPortalHotKeyBackend::Connect({.Program = Program});
        ASSERT_NE(backend, nullptr) << "the portal the bus started was not taken";
        const HWND window = Window(*backend);
        RegisterToolKeys(*backend, window);
        ASSERT_TRUE(WaitBound(*backend));
        EXPECT_NE(bus.Control(5s).Activate("insert"), 0U);
        EXPECT_TRUE(Pump(*backend, [&] {
            return std::ranges::any_of(
                Received, [](const TMessage& m) { return m.Msg == WM_HOTKEY && m.WParam == 1; });
        }));
    }
}

// The user changes the tool's keys in the desktop's settings: a moved key is
// told and still delivers by identifier; a removed key is told with its cure,
// ends (WM_HOTKEYLOST) and delivers no more.
TEST_F(PortalBackend, KeysChangedOrRemovedInTheDesktopsSettingsAreFollowed) {
    Portal.emplace();
    ASSERT_NO_FATAL_FAILURE(OpenBound());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(Portal->Control().ChangeShortcuts(
        {{"insert", "CTRL+ALT+i"}, {"f2", ""}, {"delete", "Delete"}}));
    // Barrier: Delete, unchanged, is delivered after the change was read.
    const std::vector<TMessage> before = DeliveredBefore(*Backend, {{"f2", ""}}, {"delete", 2});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "quillet: the desktop's shortcut settings changed the hot key Insert: it is "
                   "now CTRL+ALT+i\n"
                   "quillet: the desktop's shortcut settings removed the hot key F2: it no "
                   "longer reaches the tool; set it again in the desktop's shortcut settings\n");
    EXPECT_THAT(LostIds(), ElementsAre(0));
    EXPECT_FALSE(std::ranges::any_of(before, [](const TMessage& m) { return m.Msg == WM_HOTKEY; }))
        << "the removed F2 was delivered";
    ASSERT_TRUE(ActivateAndWait(*Backend, "insert"));
    EXPECT_EQ(Received[0].WParam, 1U);
}

// Plasma's backend behind the portal ends (its process died): the frontend
// stays, but no key reaches the tool, which says so; when a backend takes the
// name again the keys are asked for in a new session.
TEST_F(PortalBackend, PlasmasBackendGoingAwayIsToldAndItsReturnAsksAgain) {
    Portal.emplace();
    sd_bus* backend = HoldPlasmasBackend();
    ASSERT_NO_FATAL_FAILURE(OpenBound());
    ::testing::internal::CaptureStderr();
    sd_bus_flush_close_unref(backend);
    const bool lost = Pump(*Backend, [&] { return LostIds().size() == 3; });
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(lost) << err;
    EXPECT_EQ(err, "quillet: the desktop's portal backend org.freedesktop.impl.portal.desktop.kde "
                   "went away; the hot keys Delete, F2, Insert no longer reach the tool\n");
    EXPECT_FALSE(Backend->SessionBound());

    Received.clear();
    ::testing::internal::CaptureStderr();
    backend = HoldPlasmasBackend();
    const bool bound =
        Pump(*Backend, [&] { return Backend->SessionCount() == 2; }) && WaitBound(*Backend);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(bound) << err;
    if (bound) {
        EXPECT_THAT(DeliveredBefore(*Backend, {}, {"insert", 1}),
                    Each(Field(&TMessage::Msg, WM_HOTKEYREGAINED)));
    }
    // The line names what came back: the backend, not the portal.
    EXPECT_EQ(err, "quillet: the desktop's portal backend org.freedesktop.impl.portal.desktop.kde "
                   "is back; the hot keys Delete, F2, Insert reach the tool again\n");
    sd_bus_flush_close_unref(backend);
}

// Plasma's shortcut daemon as far as the backend asks it: it owns
// org.kde.kglobalaccel on a connection and thread of its own and answers
// getGlobalShortcutsByKey for each key code with the component `Holders`
// names (unique name, friendly name), none for a code it does not list, and
// an error for a code in `Failing`.
class TFakeKeyDaemon {
public:
    struct THolder {
        const char* Component;
        const char* Friendly;
    };
    TFakeKeyDaemon(std::map<std::int32_t, THolder> holders, std::vector<std::int32_t> failing)
        : holders_(std::move(holders)), failing_(std::move(failing)) {
        static const sd_bus_vtable Vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("getGlobalShortcutsByKey", "i", "a(ssssssaiai)", &TFakeKeyDaemon::ByKey,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END};
        if (sd_bus_open_user(&bus_) < 0 ||
            sd_bus_add_object_vtable(bus_, nullptr, "/kglobalaccel", "org.kde.KGlobalAccel", Vtable,
                                     this) < 0 ||
            sd_bus_request_name(bus_, "org.kde.kglobalaccel", 0) < 0) {
            ADD_FAILURE() << "the fake shortcut daemon could not take its name";
            return;
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 20'000);
            }
        });
    }
    ~TFakeKeyDaemon() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        sd_bus_flush_close_unref(bus_);
    }
    TFakeKeyDaemon(const TFakeKeyDaemon&) = delete;
    TFakeKeyDaemon& operator=(const TFakeKeyDaemon&) = delete;

private:
    static int ByKey(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<TFakeKeyDaemon*>(userdata);
        std::int32_t code = 0;
        if (sd_bus_message_read(m, "i", &code) < 0 ||
            std::ranges::find(self->failing_, code) != self->failing_.end()) {
            return sd_bus_reply_method_errorf(m, "org.kde.kglobalaccel.Failed", "no answer");
        }
        sd_bus_message* reply = nullptr;
        if (sd_bus_message_new_method_return(m, &reply) < 0) {
            return -1;
        }
        int r = sd_bus_message_open_container(reply, 'a', "(ssssssaiai)");
        if (const auto held = self->holders_.find(code); held != self->holders_.end() && r >= 0) {
            r = sd_bus_message_append(reply, "(ssssssaiai)", "action", "Action",
                                      held->second.Component, held->second.Friendly, "default",
                                      "Default Context", 1, code, 1, code);
        }
        r = r < 0 ? r : sd_bus_message_close_container(reply);
        r = r < 0 ? r : sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r < 0 ? r : 1;
    }

    std::map<std::int32_t, THolder> holders_;
    std::vector<std::int32_t> failing_;
    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Plasma answers a bind with every key even when its daemon gave some to
// another component: that key ends with one line naming the holder (made
// printable); a key the tool's own component holds, and one the daemon fails
// to answer about, stay bound. On another desktop, where some KDE program
// happens to run kglobalaccel, its components say nothing of the keys the
// desktop gave: every key stays bound, with no line.
TEST_F(PortalBackend, OnPlasmaAKeyAnotherComponentHoldsEndsWithALineNamingIt) {
    constexpr std::int32_t F2 = 0x01000031;
    constexpr std::int32_t Insert = 0x01000006;
    constexpr std::int32_t Delete = 0x01000007;
    struct TCase {
        const char* Name;
        bool PlasmasBackend; // Plasma's portal backend runs
        std::vector<int> Lost;
        const char* Err;
        // What Insert, Delete and F2 then pressed deliver, by identifier.
        std::vector<WPARAM> Delivered;
    };
    for (const TCase& c : {
             TCase{"Plasma",
                   true,
                   {1},
                   "quillet: the desktop answered the hot key Insert as bound, but its shortcut "
                   "settings give it to \"Other?[2J Editor\": the key does not reach the tool; "
                   "free it in System Settings → Shortcuts, then start the tool again\n",
                   {2}},
             TCase{"another desktop, kglobalaccel running", false, {}, "", {1, 2}},
         }) {
        SCOPED_TRACE(c.Name);
        Received.clear();
        Portal.emplace();
        const TFakeKeyDaemon daemon(
            {{Insert, {"org.example.Editor", "Other\x1b[2J Editor"}}, {F2, {"quillet", "quillet"}}},
            {Delete});
        sd_bus* plasma = c.PlasmasBackend ? HoldPlasmasBackend() : nullptr;
        ::testing::internal::CaptureStderr();
        ASSERT_NO_FATAL_FAILURE(OpenBound());
        // Barrier: every answer of the check was read.
        const bool checked = Pump(*Backend, [&] { return !Backend->KeyCheckOpen(); });
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(checked) << err;
        EXPECT_EQ(LostIds(), c.Lost);
        EXPECT_EQ(err, c.Err);
        std::vector<WPARAM> delivered;
        for (const TMessage& m :
             DeliveredBefore(*Backend, {{"insert", ""}, {"delete", ""}}, {"f2", 0})) {
            delivered.push_back(m.WParam);
        }
        EXPECT_EQ(delivered, c.Delivered);
        Backend.reset();
        sd_bus_flush_close_unref(plasma);
        Portal.reset();
    }
}

TEST_F(PortalBackend, KeysLeftOutOfTheBindAreReportedAndNotDelivered) {
    Portal.emplace();
    Portal->Control().SetBindAnswer(0, 1); // only the first asked: "f2"
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(Backend->RegisterHotKey(Wnd, 0, 0, VkF2));
    ASSERT_TRUE(Backend->RegisterHotKey(Wnd, 1, 0, VkInsert));
    ::testing::internal::CaptureStderr();
    const bool bound = WaitBound(*Backend);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bound);
    EXPECT_THAT(err,
                HasSubstr("the desktop did not bind the hot keys Insert" + std::string(LeftOut)));
    EXPECT_THAT(LostIds(), ElementsAre(1));
    EXPECT_THAT(DeliveredBefore(*Backend, {{"insert", ""}}, {"f2", 0}), IsEmpty());
}

TEST_F(PortalBackend, AnotherTriggerChosenByTheUserStillDeliversByIdentifier) {
    Portal.emplace();
    Portal->Control().SetBindAnswer(0, -1, {{"insert", "CTRL+ALT+i"}});
    ASSERT_NO_FATAL_FAILURE(OpenBound());
    ASSERT_TRUE(ActivateAndWait(*Backend, "insert"));
    EXPECT_EQ(Received[0].WParam, 1U);
    EXPECT_EQ(Received[0].LParam, HotKeyLParam(0, VkInsert));
}

TEST_F(PortalBackend, AChangedSetMakesANewSessionAndAKeyGivenBackIsNotDelivered) {
    Portal.emplace();
    ASSERT_NO_FATAL_FAILURE(OpenBound());
    const std::string first = Backend->SessionHandle();

    // Moving a key to another identifier (items changing places) keeps the set.
    ASSERT_TRUE(Backend->UnregisterHotKey(Wnd, 2));
    Backend->SetHotKeyDescription(Wnd, 7, "删除");
    ASSERT_TRUE(Backend->RegisterHotKey(Wnd, 7, 0, VkDelete));
    // Barrier: this press is read after the dispatch that weighed the change.
    ASSERT_TRUE(ActivateAndWait(*Backend, "delete"));
    EXPECT_EQ(Received[0].WParam, 7U);
    EXPECT_EQ(Backend->SessionCount(), 1U);

    // Giving Insert back changes the set: the old session closes and a new one
    // binds the rest.
    Portal->Control().SetBindDelay(1500ms);
    ASSERT_TRUE(Backend->UnregisterHotKey(Wnd, 1));
    ASSERT_TRUE(Pump(*Backend, [&] {
        return !Backend->SessionHandle().empty() && Backend->SessionHandle() != first;
    }));
    // Before the new bind is answered, Insert in either session is not
    // delivered; Delete, asked for in the new one, is.
    EXPECT_FALSE(Backend->SessionBound());
    EXPECT_THAT(DeliveredBefore(*Backend, {{"insert", first}, {"insert", ""}}, {"delete", 7}),
                IsEmpty())
        << "before the new session was bound";
    ASSERT_TRUE(Pump(*Backend,
                     [&] { return Backend->SessionBound() && Backend->SessionHandle() != first; }));
    EXPECT_EQ(Backend->SessionCount(), 2U);
    const auto sessions = Portal->Control().Sessions();
    ASSERT_EQ(sessions.size(), 2U);
    EXPECT_FALSE(sessions[0].Open);
    EXPECT_TRUE(sessions[0].ClosedByClient);
    EXPECT_THAT(sessions[1].Bound, ElementsAre("delete", "f2"));
    // Insert in the new session, F2 in the old one: neither is delivered.
    EXPECT_THAT(DeliveredBefore(*Backend, {{"insert", ""}, {"f2", first}}, {"delete", 7}),
                IsEmpty());
    ASSERT_TRUE(ActivateAndWait(*Backend, "f2"));
    EXPECT_EQ(Received[0].WParam, 0U);
}

// The set changes while the old session's bind is still unanswered: that
// late answer (here a refusal) concerns a closed session and ends nothing.
TEST_F(PortalBackend, ALateAnswerToAClosedSessionIsIgnored) {
    Portal.emplace();
    Portal->Control().SetBindAnswer(2);
    Portal->Control().SetBindDelay(400ms);
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(Backend->RegisterHotKey(Wnd, 0, 0, VkF2));
    ASSERT_TRUE(Pump(*Backend, [&] { return !Backend->SessionHandle().empty(); }));
    const std::string first = Backend->SessionHandle();

    Portal->Control().SetBindAnswer(0);
    Portal->Control().SetBindDelay(0ms);
    ASSERT_TRUE(Backend->RegisterHotKey(Wnd, 1, 0, VkInsert));
    ::testing::internal::CaptureStderr();
    const bool bound = Pump(*Backend, [&] { return Backend->SessionBound(); });
    // The late refusal has gone out; the press of F2 sent after it is the
    // barrier: once it is delivered, the refusal has been read.
    const bool answered = WaitOwing(false);
    const bool delivered = ActivateAndWait(*Backend, "f2");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bound);
    ASSERT_TRUE(answered) << "the stand-in never sent its late answer";
    ASSERT_TRUE(delivered);
    EXPECT_EQ(Received[0].WParam, 0U);
    EXPECT_NE(Backend->SessionHandle(), first);
    EXPECT_THAT(err, IsEmpty());
    EXPECT_THAT(LostIds(), IsEmpty());
}

TEST_F(PortalBackend, ASessionClosedByTheDesktopEndsItsKeys) {
    Portal.emplace();
    ASSERT_NO_FATAL_FAILURE(OpenBound());
    const std::string handle = Backend->SessionHandle();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(Portal->Control().CloseSession());
    const bool ended = Pump(*Backend, [&] { return !Backend->SessionBound(); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_THAT(err, HasSubstr("the desktop closed the hot key session; Delete, F2, Insert no "
                               "longer reach the tool"));
    EXPECT_THAT(LostIds(), UnorderedElementsAre(0, 1, 2));
    // Ended keys are not asked for again: a key registered afterwards gets a
    // session of its own with nothing else in it, and the closed session's
    // presses are not delivered before that key's.
    ASSERT_TRUE(Backend->RegisterHotKey(Wnd, 5, MOD_ALT, VkF2));
    ASSERT_TRUE(WaitBound(*Backend));
    EXPECT_EQ(Backend->SessionCount(), 2U);
    std::vector<std::string> asked;
    for (const auto& shortcut : Portal->Control().Shortcuts()) {
        asked.push_back(shortcut.Id);
    }
    EXPECT_THAT(asked, ElementsAre("alt+f2"));
    EXPECT_THAT(DeliveredBefore(*Backend, {{"insert", handle}}, {"alt+f2", 5}), IsEmpty());
}

TEST_F(PortalBackend, TheSessionClosesWithTheLastKeyAndWithTheBackend) {
    for (const bool byDestructor : {false, true}) {
        SCOPED_TRACE(byDestructor ? "Backend destroyed" : "Wnd deallocated");
        Portal.emplace();
        ASSERT_NO_FATAL_FAILURE(OpenBound());
        if (byDestructor) {
            Backend.reset();
        } else {
            // No further turn of the loop: the close goes out at once.
            Backend->DeallocateWindow(Wnd);
        }
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        bool closed = false;
        while (!closed && std::chrono::steady_clock::now() < deadline) {
            const auto s = Portal->Control().Sessions();
            closed = s.size() == 1 && s[0].ClosedByClient;
            if (!closed) {
                std::this_thread::sleep_for(10ms);
            }
        }
        EXPECT_TRUE(closed);
        Backend.reset();
        Portal.reset();
    }
}

TEST_F(PortalBackend, TheApplicationIdIsRegisteredWhereThePortalKnowsHostApplications) {
    for (const bool registry : {true, false}) {
        SCOPED_TRACE(registry ? "with Registry" : "without Registry");
        Portal.emplace(TStandinPortal::TOptions{.Registry = registry});
        Program.ApplicationId = "io.github.quillet.Quillet";
        ASSERT_NO_FATAL_FAILURE(Open());
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(Backend->RegisterHotKey(Wnd, 0, 0, VkF2));
        const bool bound = WaitBound(*Backend);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(bound);
        EXPECT_THAT(err, IsEmpty()) << "an older portal's UnknownMethod is no error";
        if (registry) {
            EXPECT_THAT(Portal->Control().RegisteredAppIds(),
                        ElementsAre("io.github.quillet.Quillet"));
            EXPECT_EQ(Portal->Control().Sessions().at(0).AppId, "io.github.quillet.Quillet");
        } else {
            EXPECT_THAT(Portal->Control().RegisteredAppIds(), IsEmpty());
        }
        Backend.reset();
        Portal.reset();
    }
}

// A portal that cannot name the program (no desktop entry found) refuses its
// id; the line says how to give it one, and the keys are still asked for.
TEST_F(PortalBackend, ARefusedApplicationIdSaysHowToInstallTheDesktopEntry) {
    Portal.emplace(TStandinPortal::TOptions{.Registry = true});
    Portal->Control().SetRegistryRefusal("App info not found for 'io.github.quillet.Quillet'");
    Program.ApplicationId = "io.github.quillet.Quillet";
    ASSERT_NO_FATAL_FAILURE(Open());
    ::testing::internal::CaptureStderr();
    RegisterToolKeys(*Backend, Wnd);
    const bool bound = WaitBound(*Backend);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bound);
    EXPECT_EQ(err, "quillet: the portal did not register the application id "
                   "io.github.quillet.Quillet (org.freedesktop.portal.Error.Failed: App info not "
                   "found for 'io.github.quillet.Quillet'); the desktop may give no hot keys to a "
                   "program it cannot name: install the package, or put the desktop entry "
                   "io.github.quillet.Quillet.desktop, with its Exec on PATH, in "
                   "~/.local/share/applications\n");
    EXPECT_THAT(Portal->Control().RegisteredAppIds(), IsEmpty());
    EXPECT_EQ(Portal->Control().Sessions().at(0).AppId, "");
}

// The main window is named once it is shown, after the backend was made: the
// name given with the bind is the one of the moment the keys are asked for.
TEST_F(PortalBackend, TheParentWindowIsTheOneNamedWhenTheKeysAreAskedFor) {
    Portal.emplace();
    std::string shown; // "" until the program's main window is shown
    Program.ParentWindow = [&] { return shown; };
    ASSERT_NO_FATAL_FAILURE(Open());
    shown = "x11:3a00007";
    ASSERT_NO_FATAL_FAILURE(RegisterToolKeys(*Backend, Wnd));
    ASSERT_TRUE(WaitBound(*Backend));
    EXPECT_EQ(Portal->Control().ParentWindow(Backend->SessionHandle()), "x11:3a00007");
}

// ---- Only the portal speaks for the portal ----

// Another connection on the session bus, sending what only the portal (or the
// bus) may send, straight to the backend's connection.
class TForger {
public:
    TForger() {
        if (sd_bus_open_user(&bus_) < 0) {
            ADD_FAILURE() << "the forger has no session bus";
        }
    }
    ~TForger() { sd_bus_flush_close_unref(bus_); }
    TForger(const TForger&) = delete;
    TForger& operator=(const TForger&) = delete;

    [[nodiscard]] std::string Name() const {
        const char* unique = nullptr;
        return sd_bus_get_unique_name(bus_, &unique) >= 0 && unique ? unique : "";
    }

    // A signal to `destination` alone; `append` adds its arguments.
    void Send(const std::string& destination, const std::string& path, const char* interface,
              const char* member, const std::function<int(sd_bus_message*)>& append) {
        sd_bus_message* m = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(bus_, &m, path.c_str(), interface, member), 0);
        EXPECT_GE(sd_bus_message_set_destination(m, destination.c_str()), 0);
        EXPECT_GE(append(m), 0);
        EXPECT_GE(sd_bus_send(bus_, m, nullptr), 0);
        sd_bus_message_unref(m);
        sd_bus_flush(bus_);
    }

    void Activated(const std::string& to, const std::string& session, const char* id) {
        Send(to, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
             "Activated", [&](sd_bus_message* m) {
                 return sd_bus_message_append(m, "osta{sv}", session.c_str(), id, std::uint64_t{1},
                                              0);
             });
    }

    // A Response that binds the tool's three keys.
    void Response(const std::string& to, const std::string& path, std::uint32_t code) {
        Send(to, path, "org.freedesktop.portal.Request", "Response", [&](sd_bus_message* m) {
            int r = sd_bus_message_append(m, "u", code);
            r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "{sv}");
            r = r < 0 ? r : sd_bus_message_open_container(m, 'e', "sv");
            r = r < 0 ? r : sd_bus_message_append(m, "s", "shortcuts");
            r = r < 0 ? r : sd_bus_message_open_container(m, 'v', "a(sa{sv})");
            r = r < 0 ? r
                      : sd_bus_message_append(m, "a(sa{sv})", 3, "delete", 0, "f2", 0, "insert", 0);
            for (int i = 0; i < 3 && r >= 0; ++i) {
                r = sd_bus_message_close_container(m);
            }
            return r;
        });
    }

    // Whether a connection owns `name` now, as the bus says.
    [[nodiscard]] bool Owned(const char* name) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int owned = 0;
        if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                               name) < 0 ||
            sd_bus_message_read(reply, "b", &owned) < 0) {
            ADD_FAILURE() << "NameHasOwner failed";
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return owned != 0;
    }

private:
    sd_bus* bus_ = nullptr;
};

// A press that arrives in the same turn as the portal's going away is dropped
// with its key, and holds nothing: once a new portal binds the key again, its
// presses are delivered.
TEST_F(PortalBackend, APressReadAsThePortalGoesLeavesItsKeyFreeForTheNextPortal) {
    Portal.emplace();
    ASSERT_NO_FATAL_FAILURE(OpenBound());
    Received.clear();
    Portal->Control().Activate("insert");
    Portal.reset();
    // The bus has handled the portal's end, so its news waits on the backend's
    // connection behind the activation: one dispatch reads both.
    TForger bus;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (bus.Owned("org.freedesktop.portal.Desktop") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ::testing::internal::CaptureStderr();
    const bool lost = Pump(*Backend, [&] { return LostIds().size() == 3; });
    static_cast<void>(::testing::internal::GetCapturedStderr());
    ASSERT_TRUE(lost);

    Portal.emplace();
    ::testing::internal::CaptureStderr();
    const bool bound = WaitBound(*Backend);
    static_cast<void>(::testing::internal::GetCapturedStderr());
    ASSERT_TRUE(bound);
    ASSERT_TRUE(ActivateAndWait(*Backend, "insert")) << "the key takes no more presses";
    EXPECT_EQ(Received.at(0).WParam, 1U);
}

// Each forgery reaches the backend's connection, and nothing comes of it: a
// real activation afterwards (the barrier: the portal's signals come after the
// forger's have been read) is the first thing delivered, and the keys stay bound.
TEST_F(PortalBackend, SignalsForgedByAnotherConnectionAreIgnored) {
    Portal.emplace();
    ASSERT_NO_FATAL_FAILURE(OpenBound());
    const std::string handle = Backend->SessionHandle();
    const std::string backend = Backend->UniqueName();
    TForger forger;
    struct TCase {
        const char* Name;
        std::function<void()> Forge;
    };
    const std::vector<TCase> cases{
        {"Activated of Insert, with the real session handle",
         [&] { forger.Activated(backend, handle, "insert"); }},
        {"Closed of the session",
         [&] {
             forger.Send(backend, handle, "org.freedesktop.portal.Session", "Closed",
                         [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); });
         }},
        {"NameOwnerChanged handing the portal's name to the forger, then its Activated",
         [&] {
             forger.Send(backend, "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameOwnerChanged", [&](sd_bus_message* m) {
                             return sd_bus_message_append(
                                 m, "sss", "org.freedesktop.portal.Desktop",
                                 Portal->Control().Owner().c_str(), forger.Name().c_str());
                         });
             forger.Activated(backend, handle, "delete");
         }},
        {"NameOwnerChanged saying the portal went away",
         [&] {
             forger.Send(backend, "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameOwnerChanged", [&](sd_bus_message* m) {
                             return sd_bus_message_append(m, "sss",
                                                          "org.freedesktop.portal.Desktop",
                                                          Portal->Control().Owner().c_str(), "");
                         });
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ::testing::internal::CaptureStderr();
        c.Forge();
        const bool delivered = ActivateAndWait(*Backend, "f2");
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(delivered) << "the real activation did not arrive";
        ASSERT_EQ(Received.size(), 1U);
        EXPECT_EQ(Received[0].Msg, WM_HOTKEY);
        EXPECT_EQ(Received[0].WParam, 0U) << "a forged activation was delivered";
        EXPECT_TRUE(Backend->SessionBound());
        EXPECT_EQ(Backend->SessionHandle(), handle);
        EXPECT_THAT(err, IsEmpty());
    }
}

// A Response forged at the path of a request in flight neither binds nor
// refuses: only the portal's own answer does.
TEST_F(PortalBackend, AResponseForgedForARequestInFlightIsIgnored) {
    Portal.emplace();
    Portal->Control().SetBindDelay(1500ms);
    ASSERT_NO_FATAL_FAILURE(Open());
    RegisterToolKeys(*Backend, Wnd);
    std::vector<std::string> pending;
    ASSERT_TRUE(Pump(*Backend, [&] {
        pending = Portal->Control().PendingRequests();
        return !Backend->SessionHandle().empty() && pending.size() == 1;
    })) << "the bind was never asked for";
    // The token is random: nothing about it follows from the session's.
    EXPECT_THAT(pending[0], ::testing::MatchesRegex(".*/request/[0-9_]+/quillet_[0-9a-f]{32}"));
    TForger forger;
    ::testing::internal::CaptureStderr();
    forger.Response(Backend->UniqueName(), pending[0], 2);
    forger.Response(Backend->UniqueName(), pending[0], 0);
    const bool bound = WaitBound(*Backend);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bound);
    EXPECT_THAT(Portal->Control().PendingRequests(), IsEmpty())
        << "bound before the portal answered";
    EXPECT_THAT(err, IsEmpty());
    EXPECT_THAT(LostIds(), IsEmpty());
}

// ---- The portal going away and coming back ----

// The portal goes away with the keys bound, with its first bind unanswered,
// or before the backend has asked it for anything: one line, the keys lost,
// nothing left waiting on the old portal; a portal that comes later binds them
// in a new session, with one line.
TEST_F(PortalBackend, APortalGoneLosesTheKeysThenANewOneBindsThemInANewSession) {
    enum class TWhen { Bound, BindUnanswered, NothingAsked };
    struct TCase {
        const char* Name;
        TWhen When;
        // Sessions asked for in all; 0: one or two, as the bus tells the
        // backend that the portal went before or after it has asked it.
        std::uint64_t Sessions;
    };
    // The new portal refuses the session paths the old one made, as Plasma
    // 5.27's desktop backend still holds them after its frontend restarted.
    const std::string held = ::testing::TempDir() + "quillet-held-sessions";
    TStandinPortal::TOptions holding;
    holding.HeldSessions = held;
    for (const TCase& c : {TCase{"bound", TWhen::Bound, 2},
                           TCase{"the first bind unanswered", TWhen::BindUnanswered, 2},
                           TCase{"nothing asked yet", TWhen::NothingAsked, 0}}) {
        SCOPED_TRACE(c.Name);
        std::remove(held.c_str());
        Received.clear();
        Portal.emplace(holding);
        ASSERT_NO_FATAL_FAILURE(Open());
        switch (c.When) {
        case TWhen::Bound:
            RegisterToolKeys(*Backend, Wnd);
            ASSERT_TRUE(WaitBound(*Backend));
            break;
        case TWhen::BindUnanswered:
            Portal->Control().SetBindDelay(60s);
            RegisterToolKeys(*Backend, Wnd);
            ASSERT_TRUE(Pump(*Backend, [&] { return !Backend->SessionHandle().empty(); }));
            ASSERT_TRUE(WaitOwing(true)) << "the bind never reached the stand-in";
            break;
        case TWhen::NothingAsked:
            RegisterToolKeys(*Backend, Wnd); // asked for at the next dispatch
            break;
        }

        // The element of the connection's unique name in the portal's paths.
        std::string before = Backend->UniqueName().substr(1);
        std::ranges::replace(before, '.', '_');
        ::testing::internal::CaptureStderr();
        Portal.reset();
        const bool lost = Pump(*Backend, [&] { return LostIds().size() == 3; });
        std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(lost) << err;
        EXPECT_EQ(err, "quillet: the desktop portal went away; the hot keys Delete, F2, Insert no "
                       "longer reach the tool\n");
        EXPECT_THAT(LostIds(), UnorderedElementsAre(0, 1, 2));
        EXPECT_FALSE(Backend->SessionBound());

        // Barrier for anything the old portal left behind: the new portal's
        // bind, and a press through it.
        Received.clear();
        ::testing::internal::CaptureStderr();
        Portal.emplace(holding);
        const bool bound = WaitBound(*Backend);
        std::vector<int> regained;
        for (const TMessage& m : Received) {
            if (m.Msg == WM_HOTKEYREGAINED) {
                regained.push_back(static_cast<int>(m.WParam));
            }
        }
        EXPECT_THAT(LostIds(), IsEmpty());
        const bool delivered = bound && ActivateAndWait(*Backend, "insert");
        err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(bound) << err;
        ASSERT_TRUE(delivered);
        EXPECT_EQ(Received[0].WParam, 1U);
        EXPECT_EQ(err, "quillet: the desktop portal is back; the hot keys Delete, F2, Insert reach "
                       "the tool again\n");
        EXPECT_THAT(regained, UnorderedElementsAre(0, 1, 2));
        if (c.Sessions != 0) {
            EXPECT_EQ(Backend->SessionCount(), c.Sessions);
        } else {
            EXPECT_THAT(Backend->SessionCount(),
                        ::testing::AllOf(::testing::Ge(1U), ::testing::Le(2U)));
        }
        const auto sessions = Portal->Control().Sessions();
        ASSERT_EQ(sessions.size(), 1U);
        EXPECT_THAT(sessions[0].Bound, ElementsAre("delete", "f2", "insert"));
        // The same token as the first session of the run, on a connection of
        // its own: Plasma 5.27 names the keys' component after the token, and
        // keeps them reserved for it.
        EXPECT_THAT(sessions[0].Handle, ::testing::EndsWith("/quillet"));
        EXPECT_THAT(sessions[0].Handle, Not(HasSubstr("/" + before + "/")));
        Backend.reset();
        Portal.reset();
    }
}

// The portal ends (a crash, an upgrade) on a session's bus, which starts it
// again only when a program calls it: a moment later the tool asks the bus
// once to start it, and its keys are bound in the portal so started.
TEST_F(PortalBackend, APortalThatWentAwayIsStartedAgainByTheToolAndBindsTheKeys) {
    quillet::testing::TActivationBus bus({});
    Backend = TPortalHotKeyBackend::Connect(
        {.Program = Program, .Timeouts = {.Probe = 5s, .Restart = 200ms}});
    ASSERT_NE(Backend, nullptr);
    Wnd = Window(*Backend);
    RegisterToolKeys(*Backend, Wnd);
    ASSERT_TRUE(WaitBound(*Backend));
    const std::string first = bus.Control(5s).Owner();

    ::testing::internal::CaptureStderr();
    bus.Control(5s).Quit();
    const bool lost = Pump(*Backend, [&] { return LostIds().size() == 3; });
    // Nothing but the tool starts it again.
    Received.clear();
    const bool bound =
        lost &&
        Pump(
            *Backend,
            [&] { return std::ranges::count(Received, WM_HOTKEYREGAINED, &TMessage::Msg) == 3; },
            10s);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(lost) << err;
    ASSERT_TRUE(bound) << err;
    EXPECT_EQ(err, "quillet: the desktop portal went away; the hot keys Delete, F2, Insert no "
                   "longer reach the tool\n"
                   "quillet: the desktop portal is back; the hot keys Delete, F2, Insert reach "
                   "the tool again\n");
    EXPECT_NE(bus.Control(5s).Owner(), first);
    Received.clear();
    bus.Control(5s).Activate("insert");
    EXPECT_TRUE(Pump(*Backend, [&] {
        return std::ranges::any_of(
            Received, [](const TMessage& m) { return m.Msg == WM_HOTKEY && m.WParam == 1; });
    }));
    Backend.reset();
}

// ---- No stuck or silent state ----

// A Response of the wrong shape ends its request as a refusal: one line, the
// keys lost, the session closed, and the next key asked for in a new session.
TEST_F(PortalBackend, AMalformedAnswerEndsTheKeysWithOneLineAndNothingWaitsOnIt) {
    struct TCase {
        const char* Which;
        const char* Name;
        const char* Line;
    };
    const char* unreadable = "quillet: the desktop's answer could not be read (";
    const char* notAvailable = "); the hot keys Delete, F2, Insert are not available\n";
    const std::vector<TCase> cases{
        {"create", "empty-body", "an answer of the wrong shape"},
        {"create", "code-only", "an answer of the wrong shape"},
        {"create", "wrong-types", "an answer of the wrong shape"},
        {"create", "handle-number", "an answer with a result of the wrong type"},
        {"create", "handle-not-a-path", "an answer with a result of the wrong type"},
        {"bind", "empty-body", "an answer of the wrong shape"},
        {"bind", "shortcuts-wrong-type", "an answer with a result of the wrong type"},
        {"bind", "ids-never-asked", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Which) + " " + c.Name);
        Received.clear();
        Portal.emplace();
        Portal->Control().SetMalformedAnswer(c.Which, c.Name);
        ASSERT_NO_FATAL_FAILURE(Open());
        RegisterToolKeys(*Backend, Wnd);
        ::testing::internal::CaptureStderr();
        const bool lost = Pump(*Backend, [&] { return LostIds().size() == 3; });
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(lost) << "the keys were never given up: " << err;
        if (c.Line != nullptr) {
            EXPECT_EQ(err, std::string(unreadable) + c.Line + notAvailable);
        } else {
            EXPECT_EQ(err, "quillet: the desktop did not bind the hot keys Delete, F2, Insert" +
                               std::string(LeftOut));
        }
        EXPECT_FALSE(Backend->SessionBound());
        // Not stuck: a key registered now is bound in a session of its own.
        ASSERT_TRUE(Backend->RegisterHotKey(Wnd, 5, MOD_ALT, VkF2));
        ASSERT_TRUE(WaitBound(*Backend));
        EXPECT_EQ(Portal->Control().Shortcuts().at(0).Trigger, "ALT+F2");
        for (const auto& s : Portal->Control().Sessions()) {
            if (s.Handle != Backend->SessionHandle()) {
                EXPECT_FALSE(s.Open) << "the failed session was left open";
            }
        }
        Backend.reset();
        Portal.reset();
    }
}

// An answer that never comes: the bind's answer (the desktop's own time), and
// CreateSession's reply (sd-bus's time-out, which the event descriptor wakes
// the loop for). Either way one line and the keys lost, in time.
TEST_F(PortalBackend, AnAnswerThatNeverComesEndsTheKeysAfterTheTimeOut) {
    struct TCase {
        const char* Name;
        bool SilentCreate;
        const char* Line;
    };
    for (const TCase& c :
         {TCase{"the bind's answer", false,
                "quillet: the desktop did not answer in time; the hot keys Delete, F2, Insert "
                "are not available\n"},
          TCase{"CreateSession's reply", true,
                "quillet: the GlobalShortcuts portal is unavailable "
                "(org.freedesktop.DBus.Error.NoReply: Method call timed out); the hot keys "
                "Delete, F2, Insert are not available\n"}}) {
        SCOPED_TRACE(c.Name);
        Received.clear();
        Portal.emplace();
        Portal->Control().SetBindDelay(60s);
        Portal->Control().SetCreateSilent(c.SilentCreate);
        Backend = TPortalHotKeyBackend::Connect(
            {.Program = {}, .Timeouts = {.Create = 300ms, .Bind = 300ms, .Probe = 1s}});
        ASSERT_NE(Backend, nullptr);
        Wnd = Window(*Backend);
        RegisterToolKeys(*Backend, Wnd);
        ::testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        const bool lost = Pump(
            *Backend, [&] { return LostIds().size() == 3; }, 10s);
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(lost) << err;
        EXPECT_EQ(err, c.Line);
        // Woken by the time-out itself, not by the next event that happens by.
        EXPECT_LT(took, 3s);
        Backend.reset();
        Portal.reset();
    }
}

// Keys a second session leaves out are reported, also those an earlier
// session had bound.
TEST_F(PortalBackend, ASecondSessionThatBindsOnlySomeKeysReportsExactlyTheOthers) {
    Portal.emplace();
    ASSERT_NO_FATAL_FAILURE(OpenBound());
    const std::string first = Backend->SessionHandle();
    Portal->Control().SetBindAnswer(0, 2); // "ctrl+shift+insert", "delete"
    ASSERT_TRUE(Backend->RegisterHotKey(Wnd, 3, MOD_CONTROL | MOD_SHIFT, VkInsert));
    ::testing::internal::CaptureStderr();
    const bool bound = Pump(
        *Backend, [&] { return Backend->SessionBound() && Backend->SessionHandle() != first; });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bound);
    EXPECT_EQ(err,
              "quillet: the desktop did not bind the hot keys F2, Insert" + std::string(LeftOut));
    EXPECT_THAT(LostIds(), UnorderedElementsAre(0, 1));
    EXPECT_THAT(DeliveredBefore(*Backend, {{"insert", ""}}, {"delete", 2}), IsEmpty());
    ASSERT_TRUE(ActivateAndWait(*Backend, "delete"));
    EXPECT_EQ(Received[0].WParam, 2U);
}

// A slow Registry is answered before the session is asked for, so the session
// carries the application id.
TEST_F(PortalBackend, TheRegistryIsAnsweredBeforeTheSessionIsCreated) {
    Portal.emplace(TStandinPortal::TOptions{.Registry = true});
    Portal->Control().SetRegisterDelay(300ms);
    Program.ApplicationId = "io.github.quillet.Quillet";
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(Backend->RegisterHotKey(Wnd, 0, 0, VkF2));
    ASSERT_TRUE(WaitBound(*Backend));
    EXPECT_EQ(Portal->Control().Sessions().at(0).AppId, "io.github.quillet.Quillet");
}

// A press that comes before the bind's answer (Plasma 5.27 grabs the keys
// when the session is made) is the tool's; one of another session is not.
TEST_F(PortalBackend, APressBeforeTheBindIsAnsweredIsDelivered) {
    Portal.emplace();
    Portal->Control().SetBindDelay(1500ms);
    ASSERT_NO_FATAL_FAILURE(Open());
    RegisterToolKeys(*Backend, Wnd);
    ASSERT_TRUE(Pump(*Backend, [&] { return !Backend->SessionHandle().empty(); }));
    ASSERT_TRUE(ActivateAndWait(*Backend, "insert", Backend->SessionHandle()));
    EXPECT_FALSE(Backend->SessionBound()) << "the bind was answered already";
    EXPECT_EQ(Received[0].WParam, 1U);
}

// Desktops that read the shortcuts only from CreateSession's options (Plasma
// 5.27) and those that read them only from BindShortcuts bind the same keys;
// the session token is the same from run to run.
TEST_F(PortalBackend, BothWaysDesktopsReadTheShortcutsBindTheKeys) {
    using TFrom = TStandinPortal::TShortcutsFrom;
    for (const TFrom from : {TFrom::Bind, TFrom::Create}) {
        SCOPED_TRACE(from == TFrom::Bind ? "from BindShortcuts" : "from CreateSession");
        Received.clear();
        Portal.emplace(TStandinPortal::TOptions{.ShortcutsFrom = from});
        ::testing::internal::CaptureStderr();
        ASSERT_NO_FATAL_FAILURE(OpenBound());
        // Barrier: whatever the bind made the backend write, it wrote before
        // this press was delivered.
        const bool delivered = ActivateAndWait(*Backend, "insert");
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(delivered);
        EXPECT_EQ(Received[0].WParam, 1U);
        EXPECT_THAT(err, IsEmpty());
        const auto sessions = Portal->Control().Sessions();
        ASSERT_EQ(sessions.size(), 1U);
        EXPECT_THAT(sessions[0].Bound, ElementsAre("delete", "f2", "insert"));
        EXPECT_THAT(sessions[0].Handle, ::testing::EndsWith("/quillet"));
        Backend.reset();
        Portal.reset();
    }
}

// ---- Deliveries, nested loops and floods ----

// A delivery runs a nested loop (as a prompt does) and gives back a key whose
// press is already queued behind it: that press is dropped when its turn
// comes; the nested loop goes on serving the portal (the new set of keys is
// bound in it), and nothing looks like a lost connection.
TEST_F(PortalBackend, AKeyGivenBackDuringANestedLoopLosesItsQueuedPress) {
    Portal.emplace();
    std::vector<int> order;
    bool nestedDone = false;
    std::string first;
    ASSERT_NO_FATAL_FAILURE(Open());
    Wnd = Backend->AllocateWindow([&](TMessage& m) {
        if (m.Msg != WM_HOTKEY) {
            return;
        }
        order.push_back(static_cast<int>(m.WParam));
        if (m.WParam == 1) {
            EXPECT_TRUE(Backend->UnregisterHotKey(Wnd, 2));
            nestedDone = Pump(*Backend, [&] {
                return Backend->SessionBound() && Backend->SessionHandle() != first;
            });
        }
    });
    RegisterToolKeys(*Backend, Wnd);
    ASSERT_TRUE(WaitBound(*Backend));
    first = Backend->SessionHandle();
    ::testing::internal::CaptureStderr();
    // Both presses are on the connection before the backend reads either.
    Portal->Control().Activate("insert");
    Portal->Control().Activate("delete");
    const bool done = Pump(*Backend, [&] { return nestedDone; });
    // Barrier: a later press of F2 comes after anything still queued.
    Portal->Control().Activate("f2");
    const bool after = Pump(*Backend, [&] { return order.size() >= 2; });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done);
    ASSERT_TRUE(after);
    EXPECT_THAT(order, ElementsAre(1, 0)) << "Delete was delivered after it was given back";
    EXPECT_THAT(err, IsEmpty());
}

// A window procedure throws, and the exception's message runs a modal loop
// that dispatches the backend again (as the program's message box does): no
// lost connection, and the keys go on working.
TEST_F(PortalBackend, AnExceptionInADeliveryShownInAModalLoopLosesNothing) {
    Portal.emplace();
    int thrown = 0;
    bool nested = false;
    ASSERT_NO_FATAL_FAILURE(Open());
    quillet::testing::TExceptionHandlerScope handler(
        [&](std::exception_ptr) { nested = Pump(*Backend, [&] { return !Received.empty(); }); });
    Wnd = Backend->AllocateWindow([&](TMessage& m) {
        if (m.Msg == WM_HOTKEY && thrown++ == 0) {
            Portal->Control().Activate("f2"); // comes in during the "message box"
            throw std::runtime_error("the handler failed");
        }
        Received.push_back(m);
    });
    RegisterToolKeys(*Backend, Wnd);
    ASSERT_TRUE(WaitBound(*Backend));
    ::testing::internal::CaptureStderr();
    Portal->Control().Activate("insert");
    const bool handled = Pump(*Backend, [&] { return thrown > 0 && nested; });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(handled);
    ASSERT_EQ(Received.size(), 1U) << "the press during the modal loop";
    EXPECT_EQ(Received[0].WParam, 0U);
    EXPECT_THAT(err, IsEmpty());
    ASSERT_TRUE(ActivateAndWait(*Backend, "insert"));
    EXPECT_EQ(Received[0].WParam, 1U);
}

// 10,000 Activated of Insert without a Deactivated (the key held down, or a
// flood) while its first press's prompt is open: one more press, as any
// second, separate press opens a second prompt; the rest of the flood is that
// same press, and a press of F2 sent after the whole flood is answered.
TEST_F(PortalBackend, AFloodOfActivationsIsOnePressAndTheNextKeyStillComesThrough) {
    Portal.emplace();
    int inserts = 0;
    int depth = 0;
    int deepest = 0;
    int f2 = 0;
    ASSERT_NO_FATAL_FAILURE(Open());
    Wnd = Backend->AllocateWindow([&](TMessage& m) {
        if (m.Msg != WM_HOTKEY) {
            return;
        }
        if (m.WParam == 0) {
            ++f2;
            return;
        }
        ++inserts;
        deepest = std::max(deepest, ++depth);
        if (inserts == 1) {
            EXPECT_TRUE(Portal->Control().Flood("insert", 10'000));
            Portal->Control().Activate("f2"); // after the whole flood
            EXPECT_TRUE(Pump(
                *Backend, [&] { return f2 == 1; }, 30s));
        }
        --depth;
    });
    RegisterToolKeys(*Backend, Wnd);
    ASSERT_TRUE(WaitBound(*Backend));
    Portal->Control().Activate("insert");
    ASSERT_TRUE(Pump(
        *Backend, [&] { return f2 == 1; }, 30s));
    // Barrier: F2 once more; whatever of the flood was left is read before it.
    Portal->Control().Activate("f2");
    ASSERT_TRUE(Pump(*Backend, [&] { return f2 == 2; }));
    EXPECT_EQ(inserts, 2);
    EXPECT_EQ(deepest, 2);
}

// A second, separate press of a key while its first press's prompt is open
// (another program has the focus) opens a second prompt, as on X11 and
// Windows.
TEST_F(PortalBackend, ASecondPressDuringTheFirstPromptIsDeliveredInsideIt) {
    Portal.emplace();
    std::vector<int> depths;
    int depth = 0;
    ASSERT_NO_FATAL_FAILURE(Open());
    Wnd = Backend->AllocateWindow([&](TMessage& m) {
        if (m.Msg != WM_HOTKEY || m.WParam != 1) {
            return;
        }
        depths.push_back(++depth);
        if (depths.size() == 1) {
            Portal->Control().Activate("insert");
            EXPECT_TRUE(Pump(*Backend, [&] { return depths.size() == 2; }));
        }
        --depth;
    });
    RegisterToolKeys(*Backend, Wnd);
    ASSERT_TRUE(WaitBound(*Backend));
    Portal->Control().Activate("insert");
    ASSERT_TRUE(Pump(*Backend, [&] { return depths.size() == 2 && depth == 0; }));
    EXPECT_THAT(depths, ElementsAre(1, 2));
}

} // namespace
} // namespace quillet::platform
