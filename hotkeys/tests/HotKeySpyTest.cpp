// The component against the fake backend, checked by the calls it makes.
#include "hotkeys/HotKeySpy.h"
#include "platform/Exceptions.h"
#include "testing/ExceptionHandlerScope.h"
#include "testing/HotKeyBackend_fake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quillet::hotkeys {
namespace {

using platform::EListError;
using platform::Exception;
using platform::TComponent;
using platform::TFakeHotKeyBackend;
using platform::TFakeHotKeyBackendScope;
using platform::WM_HOTKEY;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The stored values of one item, in the order ReadItem applies them.
struct TStored {
    bool Enabled;
    TModifiers Modifiers;
    TVirtKey VirtKey;
};

// Reads one stored item the way a form description is read: a new item, then
// its stored values through the setters, in the order Enabled, Modifiers, VirtKey.
THotKeyItem& ReadItem(THotKeySpy& spy, const TStored& stored) {
    // The key comes last on purpose: until it is set the item has nothing to register, so enabling
    // it and setting modifiers make no calls, and the one Register already carries the right
    // modifiers.
    THotKeyItem& item = spy.HotKeys().Add();
    item.SetEnabled(stored.Enabled);
    item.SetModifiers(stored.Modifiers);
    item.SetVirtKey(stored.VirtKey);
    return item;
}

// Each test works on a form that owns its spies, with the fake installed as the backend. Members
// are destroyed in reverse order, so the form, declared after the scope, gives its keys back while
// the fake is still there. Tests read the fake's log for calls and `happened` for events and
// errors.
class HotKeySpyTest : public ::testing::Test {
protected:
    TFakeHotKeyBackendScope scope;
    TFakeHotKeyBackend& fake = scope.Fake();
    std::unique_ptr<TComponent> form = std::make_unique<TComponent>(nullptr);

    // Handled exceptions and raised events, in order.
    std::vector<std::string> happened;
    // Errors go into the same list as events, so a test can check their order relative to each
    // other.
    quillet::testing::TExceptionHandlerScope handler{[this](std::exception_ptr e) {
        happened.push_back("error: " + platform::ExceptionMessage(e));
    }};

    // The form owns the spy and deletes it, so callers must not.
    THotKeySpy& NewSpy() { return *new THotKeySpy(form.get()); }

    // A spy with the given items read and Loaded called; the log is emptied.
    THotKeySpy& LoadedSpy(std::initializer_list<TStored> items) {
        THotKeySpy& spy = NewSpy();
        for (const TStored& stored : items) {
            ReadItem(spy, stored);
        }
        spy.Loaded();
        // Drops the Allocate and Register lines of the setup, so tests see only the calls they
        // cause themselves.
        fake.TakeLog();
        return spy;
    }
};

// Each item registers as soon as its key is set. Loaded then finds all three registered and adds
// no call to the log.
TEST_F(HotKeySpyTest, ReadingTheFormRegistersEachKeyOnceAndLoadedAsksOnlyForMissingOnes) {
    THotKeySpy& spy = NewSpy();
    ReadItem(spy, {true, {}, vkF2});
    ReadItem(spy, {true, {}, vkInsert});
    ReadItem(spy, {true, {}, vkDelete});
    spy.Loaded();
    EXPECT_THAT(fake.TakeLog(),
                ElementsAre("Allocate(w1)", "Register(w1,0,0x0,0x71)=1",
                            "Register(w1,1,0x0,0x2d)=1", "Register(w1,2,0x0,0x2e)=1"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(spy.HotKeys()[i].Registered()) << i;
    }
}

TEST_F(HotKeySpyTest, LoadedGivesKeysRefusedWhileReadingASecondTry) {
    THotKeySpy& spy = NewSpy();
    // Only the next registration is refused, which is the one for item 0; item 1 is then granted.
    fake.RefuseRegistrations(1);
    ReadItem(spy, {true, {moControl, moShift}, vkA}); // refused
    ReadItem(spy, {true, {moAlt}, vkF5});
    ReadItem(spy, {false, {}, vkF6});       // disabled: never asks
    ReadItem(spy, {true, {moWin}, vkNone}); // no key: never asks
    EXPECT_FALSE(spy.HotKeys()[0].Registered());
    spy.Loaded();
    // 0x6 is Control (0x2) plus Shift (0x4). The last line comes from Loaded, which asks again for
    // item 0 alone because item 1 already holds its key.
    EXPECT_THAT(fake.TakeLog(),
                ElementsAre("Allocate(w1)", "Register(w1,0,0x6,0x41)=0",
                            "Register(w1,1,0x1,0x74)=1", "Register(w1,0,0x6,0x41)=1"));
    EXPECT_TRUE(spy.HotKeys()[0].Registered());
    EXPECT_TRUE(spy.HotKeys()[1].Registered());
    EXPECT_FALSE(spy.HotKeys()[2].Registered());
    EXPECT_FALSE(spy.HotKeys()[3].Registered());
}

// Each case starts with Escape on item 0 and F2 on item 1, both registered, and changes item 1. A
// call with identifier 0 would therefore mean that a setter touched the wrong item.
TEST_F(HotKeySpyTest, EachSetterAsksTheSystemOnlyWhenItMustStartingFromARegisteredItem) {
    struct TCase {
        const char* Name;
        void (*Change)(THotKeyItem&);
        std::vector<std::string> Calls;
        bool Enabled;
        bool Registered;
    };
    // Setting a value the item already has makes no call. A real change gives the old combination
    // back before asking for the new one under the same identifier.
    const std::vector<TCase> cases{
        {"same key", [](THotKeyItem& i) { i.SetVirtKey(vkF2); }, {}, true, true},
        {"other key, same identifier",
         [](THotKeyItem& i) { i.SetVirtKey(vkF3); },
         {"Unregister(w1,1)=1", "Register(w1,1,0x0,0x72)=1"},
         true,
         true},
        {"modifiers",
         [](THotKeyItem& i) {
             // Shift (0x4) and Win (0x8) make the 0xc expected below.
             i.SetModifiers({moShift, moWin});
         },
         {"Unregister(w1,1)=1", "Register(w1,1,0xc,0x71)=1"},
         true,
         true},
        {"same modifiers", [](THotKeyItem& i) { i.SetModifiers({}); }, {}, true, true},
        {"disable",
         [](THotKeyItem& i) { i.SetEnabled(false); },
         {"Unregister(w1,1)=1"},
         false,
         false},
        {"same enabled", [](THotKeyItem& i) { i.SetEnabled(true); }, {}, true, true},
        {"no key",
         [](THotKeyItem& i) { i.SetVirtKey(vkNone); },
         {"Unregister(w1,1)=1"},
         false,
         false},
        {"no key, then a key: stays disabled",
         [](THotKeyItem& i) {
             // Clearing the key also clears Enabled, so the F4 that follows is stored without
             // being registered.
             i.SetVirtKey(vkNone);
             i.SetVirtKey(vkF4);
         },
         {"Unregister(w1,1)=1"},
         false,
         false},
        {"disabled item, modifiers",
         [](THotKeyItem& i) {
             // The one Unregister comes from disabling; the two setters after it only store their
             // values.
             i.SetEnabled(false);
             i.SetModifiers({moAlt});
             i.SetVirtKey(vkF9);
         },
         {"Unregister(w1,1)=1"},
         false,
         false},
        {"disable, enable",
         [](THotKeyItem& i) {
             // Disabling keeps the stored key, so enabling asks for F2 (0x71) again.
             i.SetEnabled(false);
             i.SetEnabled(true);
         },
         {"Unregister(w1,1)=1", "Register(w1,1,0x0,0x71)=1"},
         true,
         true},
    };
    for (const TCase& t : cases) {
        // A form takes a single spy of its own, so every case needs a new form.
        form = std::make_unique<TComponent>(nullptr);
        THotKeySpy& spy = LoadedSpy({{true, {}, vkEscape}, {true, {}, vkF2}});
        t.Change(spy.HotKeys()[1]);
        // Each case has a window of its own; the table names it w1.
        std::vector<std::string> expected = t.Calls;
        for (std::string& call : expected) {
            // Each expected call must contain "w1", or find returns npos and replace throws. In a
            // window named w3, "Unregister(w1,1)=1" becomes "Unregister(w3,1)=1".
            call.replace(call.find("w1"), 2, fake.WindowName(spy.MessageWindow()));
        }
        EXPECT_EQ(fake.TakeLog(), expected) << t.Name;
        EXPECT_EQ(spy.HotKeys()[1].Enabled(), t.Enabled) << t.Name;
        EXPECT_EQ(spy.HotKeys()[1].Registered(), t.Registered) << t.Name;
        EXPECT_EQ(spy.HotKeys()[1].Registered(), fake.Held(spy.MessageWindow(), 1).has_value())
            << t.Name;
        // Gives the case's keys back before the next one asks for the same two. The calls this
        // logs are dropped by the next LoadedSpy.
        form.reset();
    }
}

// Enabling, changing modifiers and loading are all tried on an item with vkNone, and none of them
// may reach the system.
TEST_F(HotKeySpyTest, ItemWithoutAKeyNeverRegisters) {
    THotKeySpy& spy = LoadedSpy({{true, {moShift}, vkNone}});
    THotKeyItem& item = spy.HotKeys()[0];
    item.SetEnabled(false);
    item.SetEnabled(true);
    item.SetModifiers({moControl});
    spy.Loaded();
    EXPECT_THAT(fake.TakeLog(), IsEmpty());
    EXPECT_FALSE(item.Registered());
}

TEST_F(HotKeySpyTest, RefusalsLeaveTheFlagAsTheSystemAnswered) {
    // F2 without modifiers is taken by another holder, so item 0 is refused both while it is read
    // and again in Loaded.
    fake.HoldElsewhere(0, 0x71);
    THotKeySpy& spy = LoadedSpy({{true, {}, vkF2}, {true, {}, vkF3}});
    EXPECT_FALSE(spy.HotKeys()[0].Registered());
    EXPECT_TRUE(spy.HotKeys()[1].Registered());

    fake.RefuseUnregistrations(1);
    spy.HotKeys()[1].SetEnabled(false);
    EXPECT_TRUE(spy.HotKeys()[1].Registered()); // still held: the flag says so
    EXPECT_TRUE(fake.Held(spy.MessageWindow(), 1).has_value());
    // Enabled again: what is held is given back before the key is asked again.
    spy.HotKeys()[1].SetEnabled(true);
    // The first line is the refused attempt from disabling. Enabling again causes the other two:
    // the F3 still held under identifier 1 is released, then registered anew.
    EXPECT_THAT(fake.TakeLog(), ElementsAre("Unregister(w1,1)=0", "Unregister(w1,1)=1",
                                            "Register(w1,1,0x0,0x72)=1"));
    EXPECT_TRUE(spy.HotKeys()[1].Registered());
}

TEST_F(HotKeySpyTest, DesignModeOnlyStoresValues) {
    // Set before the spy is created, because the spy takes the design state from its owner.
    form->SetDesigning(true);
    THotKeySpy& spy = NewSpy();
    EXPECT_TRUE(spy.ComponentState().Contains(platform::csDesigning));
    THotKeyItem& item = ReadItem(spy, {true, {moAlt}, vkF2});
    item.SetVirtKey(vkF3);
    item.SetEnabled(false);
    item.SetEnabled(true);
    item.SetVirtKey(vkNone);
    spy.Loaded();
    // The last SetVirtKey(vkNone) turned Enabled off, although SetEnabled(true) came just before
    // it. The modifiers keep their stored Alt.
    EXPECT_FALSE(item.Enabled());
    EXPECT_EQ(item.VirtKey(), vkNone);
    EXPECT_EQ(item.Modifiers(), TModifiers{moAlt});
    form.reset();
    // The window is made in design mode too, but with no key registered there is nothing to give
    // back.
    EXPECT_THAT(fake.TakeLog(), ElementsAre("Allocate(w1)", "Deallocate(w1)"));
}

// Item 2 is disabled and holds nothing, so the order from last to first is 3, 1, 0. The window
// goes last because the registrations belong to it.
TEST_F(HotKeySpyTest, DestructionGivesBackFromTheLastItemToTheFirstThenReleasesTheWindow) {
    LoadedSpy({{true, {}, vkF2}, {true, {}, vkInsert}, {false, {}, vkF4}, {true, {}, vkDelete}});
    form.reset();
    EXPECT_THAT(fake.TakeLog(), ElementsAre("Unregister(w1,3)=1", "Unregister(w1,1)=1",
                                            "Unregister(w1,0)=1", "Deallocate(w1)"));
    EXPECT_EQ(fake.HeldCount(), 0u);
    EXPECT_EQ(fake.LiveWindows(), 0u);
}

TEST_F(HotKeySpyTest, ConstructorRefusesNoOwnerAndASecondSpy) {
    struct TCase {
        TComponent* Owner;
        const char* Message;
    };
    // The form now has its one spy, which makes the second case below fail.
    NewSpy();
    const std::vector<TCase> cases{
        {nullptr, "The owner of THotKeySpy cannot be nil"},
        {form.get(), "No more than one THotKeySpy-component on a form"},
    };
    for (const TCase& t : cases) {
        try {
            // The constructor throws, so the language frees the memory and there is nothing to
            // delete.
            new THotKeySpy(t.Owner);
            ADD_FAILURE() << "no error: " << t.Message;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), t.Message);
        }
    }
    // Neither attempt joined the form or made a window.
    EXPECT_EQ(form->ComponentCount(), 1u);
    EXPECT_THAT(fake.TakeLog(), ElementsAre("Allocate(w1)"));

    // A spy owned by another component of the form is allowed: the check
    // looks at the owner's own components.
    auto* panel = new TComponent(form.get());
    // The panel owns this spy and the form owns the panel, so both go with the form.
    EXPECT_NO_THROW(new THotKeySpy(panel));
}

TEST_F(HotKeySpyTest, PressRaisesTheItemEventThenOnHotKeysBothWithTheSpyAsSender) {
    THotKeySpy& spy =
        LoadedSpy({{true, {}, vkF2}, {true, {moControl}, vkInsert}, {true, {}, vkF7}});
    spy.OnHotKeys = [&](TObject* sender, std::uint16_t index) {
        happened.push_back("OnHotKeys " + std::to_string(index) + (sender == &spy ? " spy" : " ?"));
    };
    spy.HotKeys()[1].OnHotKey = [&](TObject* sender) {
        happened.push_back(std::string("item 1") + (sender == &spy ? " spy" : " ?"));
    };
    // 0x2D is Insert; with Control it matches item 1, which has its own handler as well as the
    // spy's.
    ASSERT_TRUE(fake.Press(platform::MOD_CONTROL, 0x2D));
    ASSERT_TRUE(fake.Press(0, 0x71)); // an item without OnHotKey
    // Either handler may be empty: the press of F2 gave only the spy's event, and the next press
    // gives only the item's.
    spy.OnHotKeys = nullptr;
    ASSERT_TRUE(fake.Press(platform::MOD_CONTROL, 0x2D)); // only the item's event
    EXPECT_THAT(happened,
                ElementsAre("item 1 spy", "OnHotKeys 1 spy", "OnHotKeys 0 spy", "item 1 spy"));
}

// An identifier past the last item raises the error before any event. It ends in the exception
// handler, so the messages after it are still delivered.
TEST_F(HotKeySpyTest, UnknownIdentifierIsAListErrorAndRaisesNoEvent) {
    THotKeySpy& spy = LoadedSpy({{true, {}, vkF2}, {true, {}, vkF3}});
    spy.OnHotKeys = [&](TObject*, std::uint16_t index) {
        happened.push_back("OnHotKeys " + std::to_string(index));
    };
    spy.HotKeys()[1].OnHotKey = [&](TObject*) { happened.push_back("item 1"); };
    // With two items the valid indexes are 0 and 1, so 2 is the first one out of range.
    fake.Send(spy.MessageWindow(), WM_HOTKEY, 2, 0);
    fake.Send(spy.MessageWindow(), WM_HOTKEY, 0x7FFF, 0);
    // 0x30001 keeps 0x0001 in its low 16 bits, so it reaches item 1.
    fake.Send(spy.MessageWindow(), WM_HOTKEY, 0x30001, 0); // only the low 16 bits count
    EXPECT_THAT(happened,
                ElementsAre("error: List index out of bounds (2)",
                            "error: List index out of bounds (32767)", "item 1", "OnHotKeys 1"));
    EXPECT_THAT(fake.TakeLog(), IsEmpty()); // no default processing either
}

// A backend that lost the registrations (the display connection broke) says
// so; the items then say they hold nothing, give nothing back, and ask again
// when the form is loaded again.
TEST_F(HotKeySpyTest, RegistrationsLostByTheSystemAreNoLongerRegistered) {
    THotKeySpy& spy = LoadedSpy({{true, {}, vkF2}, {true, {}, vkInsert}, {false, {}, vkF4}});
    // Unlike WM_HOTKEY, a loss message with an unknown index raises no error; the empty `happened`
    // at the end confirms it.
    fake.Send(spy.MessageWindow(), platform::WM_HOTKEYLOST, 7, 0); // no such item: ignored
    EXPECT_TRUE(spy.HotKeys()[0].Registered());
    fake.LoseRegistrations();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(spy.HotKeys()[i].Registered()) << i;
    }
    // Item 2 is disabled and held nothing, so only items 0 and 1 are reported lost.
    EXPECT_THAT(fake.TakeLog(), ElementsAre("Lost(w1,0)", "Lost(w1,1)"));
    spy.Loaded();
    EXPECT_THAT(fake.TakeLog(),
                ElementsAre("Register(w1,0,0x0,0x71)=1", "Register(w1,1,0x0,0x2d)=1"));
    // Lost once more, so that the form is destroyed while its enabled items hold nothing. The log
    // must then show no Unregister, just the release of the window.
    fake.LoseRegistrations();
    fake.TakeLog();
    form.reset();
    EXPECT_THAT(fake.TakeLog(), ElementsAre("Deallocate(w1)"));
    EXPECT_THAT(happened, IsEmpty());
}

TEST_F(HotKeySpyTest, OtherMessagesGetTheDefaultProcessing) {
    THotKeySpy& spy = LoadedSpy({{true, {}, vkF2}});
    spy.OnHotKeys = [&](TObject*, std::uint16_t) { happened.push_back("OnHotKeys"); };
    // A message that is not about hot keys returns what the default procedure returns. WM_HOTKEY
    // is handled by the spy, returns 0 and leaves no DefWindowProc line.
    EXPECT_EQ(fake.Send(spy.MessageWindow(), 0x0010, 0, 0),
              TFakeHotKeyBackend::DefWindowProcResult);
    EXPECT_EQ(fake.Send(spy.MessageWindow(), WM_HOTKEY, 0, 0), 0);
    EXPECT_THAT(fake.TakeLog(), ElementsAre("DefWindowProc(w1,0x10)"));
    EXPECT_THAT(happened, ElementsAre("OnHotKeys"));
}

TEST_F(HotKeySpyTest, AssignCopiesValuesThroughTheSettersButNotTheEvent) {
    THotKeySpy& spy = LoadedSpy({{true, {}, vkF2}, {true, {moShift}, vkA}});
    int fired = 0;
    spy.HotKeys()[1].OnHotKey = [&](TObject*) { ++fired; };
    // Each setter acts at once, so the item briefly registers Shift+F2 on its way from F2 to
    // Shift+A. The final request is refused, but the new values stay stored.
    spy.HotKeys()[0].Assign(&spy.HotKeys()[1]); // same combination: refused, the other holds it
    // Modifiers first (Shift+F2), then the key: Shift+A is held by item 1.
    EXPECT_THAT(fake.TakeLog(), ElementsAre("Unregister(w1,0)=1", "Register(w1,0,0x4,0x71)=1",
                                            "Unregister(w1,0)=1", "Register(w1,0,0x4,0x41)=0"));
    EXPECT_EQ(spy.HotKeys()[0].DisplayName(), "Shift_A");
    EXPECT_FALSE(static_cast<bool>(spy.HotKeys()[0].OnHotKey));
    // A spy is not an item, so it cannot be the source of Assign.
    EXPECT_THROW(spy.HotKeys()[0].Assign(&spy), Exception);

    // SetHotKeys copies another collection's items into this one.
    TComponent otherForm(nullptr);
    auto* other = new THotKeySpy(&otherForm);
    // Control+F11 is registered in the other spy's window, w2, and stays held there while its
    // items are copied.
    ReadItem(*other, {true, {moControl}, vkF11});
    other->SetDesigning(true);
    ReadItem(*other, {false, {}, vkF12});
    fake.TakeLog();
    // The address is compared afterwards to show that the items are copied into the existing
    // collection, which is not replaced.
    THotKeys* before = &spy.HotKeys();
    spy.SetHotKeys(other->HotKeys());
    EXPECT_EQ(&spy.HotKeys(), before);
    ASSERT_EQ(spy.HotKeys().Count(), 2);
    EXPECT_EQ(spy.HotKeys()[0].DisplayName(), "Control_F11");
    EXPECT_FALSE(spy.HotKeys()[1].Enabled());
    // Old item 0 held nothing after its refusal, so only item 1 is given back. The copied F12 is
    // disabled and asks for nothing.
    EXPECT_THAT(fake.TakeLog(),
                ElementsAre("Unregister(w1,1)=1", "Register(w1,0,0x2,0x7a)=0" /* w2 holds it */));
}

TEST_F(HotKeySpyTest, DeletingOrMovingItemsKeepsIdentifiersInStepWithIndexes) {
    THotKeySpy& spy =
        LoadedSpy({{true, {}, vkF1}, {true, {}, vkF2}, {false, {}, vkF3}, {true, {}, vkF4}});
    std::vector<int> reported;
    spy.OnHotKeys = [&](TObject*, std::uint16_t index) { reported.push_back(index); };

    // F4 moves from index 3 to 2, so it is given back under 3 and registered under 2. F3 moves
    // too, but is disabled and needs no call.
    spy.HotKeys().Delete(1); // F1, F3 (disabled), F4
    EXPECT_THAT(fake.TakeLog(), ElementsAre("Unregister(w1,1)=1", "Unregister(w1,3)=1",
                                            "Register(w1,2,0x0,0x73)=1"));
    // F4 takes identifier 0, which F1 still holds. Both keys are therefore given back before
    // either is registered under its new index.
    spy.HotKeys()[2].SetIndex(0); // F4, F1, F3
    EXPECT_THAT(fake.TakeLog(),
                ElementsAre("Unregister(w1,2)=1", "Unregister(w1,0)=1", "Register(w1,0,0x0,0x73)=1",
                            "Register(w1,1,0x0,0x70)=1"));
    // F1 (0x70) is now item 1 and F4 (0x73) is item 0, hence the reports 1 and 0.
    for (platform::UINT key : {0x70u, 0x73u}) {
        ASSERT_TRUE(fake.Press(0, key));
    }
    EXPECT_THAT(reported, ElementsAre(1, 0));
    EXPECT_EQ(fake.HeldCount(spy.MessageWindow()), 2u);
    for (int i = 0; i < spy.HotKeys().Count(); ++i) {
        EXPECT_EQ(spy.HotKeys()[i].Registered(), fake.Held(spy.MessageWindow(), i).has_value())
            << i;
    }
}

// The desktop lists each key with what it does: the item's description goes
// with every registration of the item, under whatever index it has now.
TEST_F(HotKeySpyTest, AnItemsDescriptionGoesWithEachOfItsRegistrations) {
    THotKeySpy& spy = NewSpy();
    for (const auto& [key, description] :
         {std::pair{vkF2, "修改"}, std::pair{vkInsert, "增加"}, std::pair{vkDelete, ""}}) {
        THotKeyItem& item = spy.HotKeys().Add();
        // Set before the key, because setting the key registers the item and the description goes
        // along with that call.
        item.SetDescription(description);
        item.SetVirtKey(key);
    }
    spy.Loaded();
    const platform::HWND window = spy.MessageWindow();
    EXPECT_EQ(fake.HeldDescription(window, 0), "修改");
    EXPECT_EQ(fake.HeldDescription(window, 1), "增加");
    EXPECT_EQ(fake.HeldDescription(window, 2), "");

    spy.HotKeys().Delete(0); // Insert and Delete move up
    EXPECT_EQ(fake.HeldDescription(window, 0), "增加");
    EXPECT_EQ(fake.HeldDescription(window, 1), "");
    // nullopt means that nothing is held under the identifier, whereas an empty string is a key
    // held without a description.
    EXPECT_EQ(fake.HeldDescription(window, 2), std::nullopt);
    spy.HotKeys()[1].SetDescription("删除");
    // The change from Delete to F3 makes a new registration under identifier 1, and that one
    // carries the new text.
    spy.HotKeys()[1].SetVirtKey(vkF3); // registered again, now described
    EXPECT_EQ(fake.HeldDescription(window, 1), "删除");
}

} // namespace
} // namespace quillet::hotkeys
