// The GlobalShortcuts portal backend against the stand-in portal, on the
// private session bus of scripts/portal-track.sh. Each test starts its own
// stand-in, told how to answer, and reads back what the backend asked for.
#include "platform/hotkeys/portal/PortalHotKeyBackend.h"
#include "platform/hotkeys/x11/X11HotKeyBackend.h"
#include "testing/PumpUntil.h"
#include "testing/portal/StandinPortal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet::platform {
namespace {

using namespace std::chrono_literals;
using quillet::testing::TStandinPortal;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

constexpr UINT VkF2 = 0x71;
constexpr UINT VkInsert = 0x2D;
constexpr UINT VkDelete = 0x2E;

// ---- Triggers ----

TEST(PortalTriggerTest, CombinationsAreWrittenAsThePortalReadsThem) {
    struct TCase {
        UINT Modifiers;
        UINT VirtualKey;
        const char* Trigger;
    };
    const std::vector<TCase> cases{
        {0, VkF2, "F2"},
        {0, VkInsert, "Insert"},
        {0, VkDelete, "Delete"},
        {MOD_CONTROL | MOD_SHIFT, VkInsert, "CTRL+SHIFT+Insert"},
        // Modifier words come in one order, whatever the flags' order.
        {MOD_WIN | MOD_SHIFT | MOD_ALT | MOD_CONTROL, 0x41, "CTRL+ALT+SHIFT+LOGO+a"},
        {MOD_ALT, 0x30, "ALT+0"},
        {0, 0x6B, "KP_Add"},
        {0, 0x60, "KP_0"},
        {0, 0x87, "F24"},
        {0, 0x20, "space"},
        {0, 0x08, "BackSpace"},
        {0, 0x5D, "Menu"},
        {0, 0x00, ""}, // no key
        {0, 0xA0, ""}, // a key the component cannot name
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(PortalTriggerFor(c.Modifiers, c.VirtualKey), c.Trigger)
            << "modifiers " << c.Modifiers << ", key 0x" << std::hex << c.VirtualKey;
    }
}

// Every key the X11 backend can grab has a trigger whose key name Xlib reads
// back as the same keysym: an independent check of both tables.
TEST(PortalTriggerTest, EveryKeyNameIsTheKeysymTheX11BackendGrabs) {
    int named = 0;
    for (UINT vk = 1; vk < 0x100; ++vk) {
        const std::uint32_t keysym = X11KeysymForVirtualKey(vk);
        const std::string trigger = PortalTriggerFor(0, vk);
        EXPECT_EQ(keysym == 0, trigger.empty()) << "key 0x" << std::hex << vk;
        if (keysym != 0 && !trigger.empty()) {
            EXPECT_EQ(XStringToKeysym(trigger.c_str()), keysym) << trigger;
            ++named;
        }
    }
    EXPECT_EQ(named, 102);
}

// ---- On the bus ----

struct TEnvironment {
    std::string Name;
    std::optional<std::string> Saved;
    TEnvironment(std::string name, const char* value) : Name(std::move(name)) {
        if (const char* old = std::getenv(Name.c_str())) {
            Saved = old;
        }
        if (value != nullptr) {
            setenv(Name.c_str(), value, 1);
        } else {
            unsetenv(Name.c_str());
        }
    }
    ~TEnvironment() {
        if (Saved) {
            setenv(Name.c_str(), Saved->c_str(), 1);
        } else {
            unsetenv(Name.c_str());
        }
    }
};

class PortalBackend : public ::testing::Test {
protected:
    void SetUp() override { QUILLET_SKIP_WITHOUT_PRIVATE_BUS(); }

    void TearDown() override {
        Backend.reset();
        SetHotKeyApplicationId("");
    }

    // Dispatches the backend until `done` holds or `timeout` passes.
    static bool Pump(THotKeyBackend& backend, const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = 5s) {
        return quillet::testing::PumpUntil(backend, done, timeout);
    }

    // Lets the backend run for a while; for things that must not happen.
    static void Settle(THotKeyBackend& backend) {
        Pump(
            backend, [] { return false; }, 200ms);
    }

    std::unique_ptr<TPortalHotKeyBackend> Connect() {
        auto backend = TPortalHotKeyBackend::Connect();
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
        return Pump(backend, [&] { return backend.Bound(); });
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

    std::optional<TStandinPortal> Portal;
    std::vector<TMessage> Received;
    // Declared after Portal: the backend goes first.
    std::unique_ptr<TPortalHotKeyBackend> Backend;
    HWND Wnd{};
};

TEST_F(PortalBackend, TheChoiceFollowsTheSessionAndThePortal) {
    struct TCase {
        const char* Name;
        const char* WaylandDisplay;
        const char* SessionType;
        int Portal; // 0: none on the bus, 1: without GlobalShortcuts, 2: with it
        bool ExpectPortal;
        bool ExpectLine;
    };
    const std::vector<TCase> cases{
        {"X11 session with a portal", nullptr, "x11", 2, false, false},
        {"Wayland without a portal", "wayland-0", nullptr, 0, false, true},
        {"Wayland, portal without the interface", "wayland-0", nullptr, 1, false, true},
        {"Wayland with the portal", "wayland-0", nullptr, 2, true, false},
        {"Wayland by session type", nullptr, "wayland", 2, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEnvironment display("WAYLAND_DISPLAY", c.WaylandDisplay);
        TEnvironment type("XDG_SESSION_TYPE", c.SessionType);
        if (c.Portal > 0) {
            Portal.emplace(TStandinPortal::TOptions{.Interface = c.Portal == 2});
        }
        ::testing::internal::CaptureStderr();
        auto backend = ChooseLinuxHotKeyBackend();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(dynamic_cast<TPortalHotKeyBackend*>(backend.get()) != nullptr, c.ExpectPortal);
        EXPECT_EQ(dynamic_cast<TX11HotKeyBackend*>(backend.get()) != nullptr, !c.ExpectPortal);
        if (c.ExpectLine) {
            EXPECT_THAT(err, HasSubstr("only while one of its X11 windows has the focus"));
        } else {
            EXPECT_THAT(err, Not(HasSubstr("portal")));
        }
        backend.reset();
        Portal.reset();
    }
}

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
        ASSERT_TRUE(ActivateAndWait(*Backend, c.Id));
        Settle(*Backend);
        ASSERT_EQ(Received.size(), 1U) << "Deactivated must not deliver";
        EXPECT_EQ(Received[0].Msg, WM_HOTKEY);
        EXPECT_EQ(Received[0].WParam, static_cast<WPARAM>(c.HotKeyId));
        EXPECT_EQ(Received[0].LParam, HotKeyLParam(c.Modifiers, c.Vk));
    }
    // An identifier the session never bound is not delivered.
    EXPECT_FALSE(ActivateAndWait(*Backend, "f3"));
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
        EXPECT_FALSE(Backend->Bound());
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
    Settle(*Backend);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bound);
    EXPECT_EQ(err, "quillet: the desktop answered 2 with its hot keys bound; taking them as "
                   "bound\nquillet: the desktop did not bind the hot keys Insert\n");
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
    EXPECT_FALSE(ActivateAndWait(*Backend, "insert"));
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
    EXPECT_THAT(err, HasSubstr("the desktop did not bind the hot keys Insert\n"));
    EXPECT_THAT(LostIds(), ElementsAre(1));
    EXPECT_FALSE(ActivateAndWait(*Backend, "insert"));
    ASSERT_TRUE(ActivateAndWait(*Backend, "f2"));
    EXPECT_EQ(Received[0].WParam, 0U);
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
    Settle(*Backend);
    EXPECT_EQ(Backend->SessionCount(), 1U);
    ASSERT_TRUE(ActivateAndWait(*Backend, "delete"));
    EXPECT_EQ(Received[0].WParam, 7U);

    // Giving Insert back changes the set: the old session closes and a new one
    // binds the rest.
    ASSERT_TRUE(Backend->UnregisterHotKey(Wnd, 1));
    EXPECT_FALSE(ActivateAndWait(*Backend, "insert", first)) << "before the new session";
    ASSERT_TRUE(
        Pump(*Backend, [&] { return Backend->Bound() && Backend->SessionHandle() != first; }));
    EXPECT_EQ(Backend->SessionCount(), 2U);
    const auto sessions = Portal->Control().Sessions();
    ASSERT_EQ(sessions.size(), 2U);
    EXPECT_FALSE(sessions[0].Open);
    EXPECT_TRUE(sessions[0].ClosedByClient);
    EXPECT_THAT(sessions[1].Bound, ElementsAre("delete", "f2"));
    EXPECT_FALSE(ActivateAndWait(*Backend, "insert"));
    EXPECT_FALSE(ActivateAndWait(*Backend, "f2", first)) << "an activation of the old session";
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
    ASSERT_TRUE(Pump(*Backend, [&] { return Backend->Bound(); }));
    Settle(*Backend);
    Pump(
        *Backend, [] { return false; }, 500ms); // the late refusal arrives
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(Backend->SessionHandle(), first);
    EXPECT_THAT(err, Not(HasSubstr("refused")));
    EXPECT_THAT(LostIds(), IsEmpty());
    ASSERT_TRUE(ActivateAndWait(*Backend, "f2"));
    EXPECT_EQ(Received[0].WParam, 0U);
}

TEST_F(PortalBackend, ASessionClosedByTheDesktopEndsItsKeys) {
    Portal.emplace();
    ASSERT_NO_FATAL_FAILURE(OpenBound());
    const std::string handle = Backend->SessionHandle();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(Portal->Control().CloseSession());
    const bool ended = Pump(*Backend, [&] { return !Backend->Bound(); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_THAT(err, HasSubstr("the desktop closed the hot key session; Delete, F2, Insert no "
                               "longer reach the tool"));
    EXPECT_THAT(LostIds(), UnorderedElementsAre(0, 1, 2));
    EXPECT_FALSE(ActivateAndWait(*Backend, "insert", handle));
    Settle(*Backend);
    EXPECT_EQ(Backend->SessionCount(), 1U) << "ended keys are not asked for again";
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
        SetHotKeyApplicationId("io.github.quillet.Quillet");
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
    SetHotKeyApplicationId("io.github.quillet.Quillet");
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

TEST_F(PortalBackend, APortalGoneFromTheBusIsReportedAsUnavailable) {
    Portal.emplace();
    ASSERT_NO_FATAL_FAILURE(Open());
    Portal.reset();
    RegisterToolKeys(*Backend, Wnd);
    ::testing::internal::CaptureStderr();
    Pump(
        *Backend, [] { return false; }, 500ms);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("the GlobalShortcuts portal is unavailable ("));
    EXPECT_THAT(err, HasSubstr("the hot keys Delete, F2, Insert are not available"));
    EXPECT_THAT(LostIds(), UnorderedElementsAre(0, 1, 2));
    EXPECT_FALSE(Backend->Bound());
}

} // namespace
} // namespace quillet::platform
