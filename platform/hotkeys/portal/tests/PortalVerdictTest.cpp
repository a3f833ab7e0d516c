// The portal backend's pure verdicts, without a bus: the trigger written for a
// combination, how a Response's body is read, what an answer means for a
// session's keys, and on Plasma who holds a key the desktop answered as bound.
#include "platform/hotkeys/HotKeyKeys.h"
#include "platform/hotkeys/portal/KdeKeyHolders.h"
#include "platform/hotkeys/portal/PortalHotKeyBackend.h"
#include "platform/hotkeys/portal/PortalRegistrations.h"
#include "platform/hotkeys/portal/PortalRequest.h"
#include "platform/hotkeys/portal/PortalSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform::portal {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using TOutcome = TPortalAnswer::TOutcome;

// A table test: each row gives modifier flags and a virtual key code, and the text
// PortalTriggerFor must write for them. Modifier words come first, joined by plus signs, and the
// key name comes last. A letter key is written in lower case, so 0x41 with all four modifiers ends
// in "+a", while named keys keep their capitals, as in "Insert" or "KP_Add".
TEST(PortalTrigger, CombinationsAreWrittenAsThePortalReadsThem) {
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
        // The modifiers are streamed before std::hex, so a failure prints them in decimal and only
        // the key in hexadecimal.
        EXPECT_EQ(PortalTriggerFor(c.Modifiers, c.VirtualKey), c.Trigger)
            << "modifiers " << c.Modifiers << ", key 0x" << std::hex << c.VirtualKey;
    }
}

// Messages made by a connection that is started but never talks to anybody:
// sd-bus builds and reads them without a bus.
class ResponseReading : public ::testing::Test {
protected:
    // Builds a started sd-bus connection over a socket pair. Everything set on the bus must be set
    // before sd_bus_start, which refuses a bus already started, and sd-bus in turn refuses to
    // create messages on a bus that was never started. A failed ASSERT here skips the test body,
    // but TearDown still runs.
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // Kept at once, so that TearDown closes this end even when a later step of the setup
        // fails. Nothing is ever read from it or written to it.
        peer_ = fds[1];
        sd_id128_t id{};
        ASSERT_GE(sd_bus_new(&bus_), 0);
        ASSERT_GE(sd_id128_randomize(&id), 0);
        // One socket serves for both input and output. The bus owns the descriptor from here on
        // and closes it itself, which is why TearDown closes only the other end.
        ASSERT_GE(sd_bus_set_fd(bus_, fds[0], fds[0]), 0);
        // In the server role the connection waits for the other end to authenticate first. Nobody
        // does, so the handshake stays pending, which is enough for building messages.
        ASSERT_GE(sd_bus_set_server(bus_, 1, id), 0);
        ASSERT_GE(sd_bus_set_anonymous(bus_, 1), 0);
        ASSERT_GE(sd_bus_start(bus_), 0);
    }
    void TearDown() override {
        // After a setup that stopped early the bus may still be null, which sd_bus_close_unref
        // accepts, and the peer may still be -1, for which close only reports an error.
        sd_bus_close_unref(bus_);
        close(peer_);
    }

    // A Response whose body `fill` appends, sealed and ready to read.
    TBusMessage Response(const std::function<int(sd_bus_message*)>& fill) {
        sd_bus_message* m = nullptr;
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so
        // cannot be used in a function that returns a message.
        EXPECT_GE(sd_bus_message_new_signal(bus_, &m, "/r", RequestInterface, "Response"), 0);
        // From here on the wrapper holds the message, and the raw pointer is only a view of it for
        // the calls below.
        TBusMessage owned(m);
        EXPECT_GE(fill(m), 0);
        // A message can be read only once it is sealed, and sealing fails while a container is
        // still open, so a callback that forgets to close one is noticed here. The cookie is 1
        // because D-Bus does not allow a serial number of zero.
        EXPECT_GE(sd_bus_message_seal(m, 1, 0), 0);
        // The second argument asks for the start of the whole body, not just of the current
        // container, so the reader under test begins at the first field.
        EXPECT_GE(sd_bus_message_rewind(m, 1), 0);
        return owned;
    }

    // Appends a variant holding the array of shortcuts, each an identifier with a dictionary of
    // one entry. The first negative result is carried through: every later step is skipped once r
    // is below zero, and the caller gets the original error. With "f2" and "insert" the array has
    // two elements, both described as "Ins".
    static int Shortcuts(sd_bus_message* m, std::initializer_list<const char*> ids) {
        int r = sd_bus_message_open_container(m, 'v', "a(sa{sv})");
        r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "(sa{sv})");
        for (const char* id : ids) {
            r = r < 0 ? r
                      : sd_bus_message_append(m, "(sa{sv})", id, 1, "trigger_description", "s",
                                              "Ins");
        }
        // Containers close in the reverse order of opening: the array here, then the variant
        // around it in the return.
        r = r < 0 ? r : sd_bus_message_close_container(m);
        return r < 0 ? r : sd_bus_message_close_container(m);
    }

    // These starting values are what TearDown finds when SetUp fails before it has assigned them.
    sd_bus* bus_ = nullptr;
    int peer_ = -1;
};

// A readable body is a code followed by a dictionary of results, and the reader picks the session
// handle and the shortcut identifiers out of it. Whatever cannot be read as expected makes the
// whole answer Unreadable with code 2, even though those rows send code 0, so a malformed answer
// never carries the code of a success.
TEST_F(ResponseReading, TheCodeTheSessionHandleAndTheShortcutIdsAreRead) {
    struct TCase {
        const char* Name;
        std::function<int(sd_bus_message*)> Fill;
        TOutcome Outcome;
        std::uint32_t Code;
        std::optional<std::string> Handle;
        std::optional<std::vector<std::string>> Ids;
    };
    const std::vector<TCase> cases{
        {"a created session (object path)",
         [](sd_bus_message* m) {
             // After the signature come the code, the number of dictionary entries, and for the
             // entry its key, the type inside the variant and the value. Sent as an object path
             // here and as a string in the next row, the handle must come out the same way.
             return sd_bus_message_append(m, "ua{sv}", 0u, 1, "session_handle", "o", "/s/quillet");
         },
         TOutcome::Answered, 0, "/s/quillet", std::nullopt},
        {"a created session (string), unknown keys skipped",
         [](sd_bus_message* m) {
             // The unknown entry stands first on purpose of the check: the reader has to step over
             // its value, a number instead of a string, before it reaches the handle.
             return sd_bus_message_append(m, "ua{sv}", 0u, 2, "other", "u", 7u, "session_handle",
                                          "s", "/s/q2");
         },
         TOutcome::Answered, 0, "/s/q2", std::nullopt},
        {"a bind with its shortcuts",
         [](sd_bus_message* m) {
             // Written container by container, because Shortcuts appends a whole variant of its
             // own and a single append call could not take that in. The code goes first, then the
             // array, one dictionary entry, its key, and the variant as its value.
             int r = sd_bus_message_append(m, "u", 0u);
             r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "{sv}");
             r = r < 0 ? r : sd_bus_message_open_container(m, 'e', "sv");
             r = r < 0 ? r : sd_bus_message_append(m, "s", "shortcuts");
             r = r < 0 ? r : Shortcuts(m, {"f2", "insert"});
             // Closes the dictionary entry; the return closes the array around it.
             r = r < 0 ? r : sd_bus_message_close_container(m);
             return r < 0 ? r : sd_bus_message_close_container(m);
         },
         TOutcome::Answered, 0, std::nullopt, std::vector<std::string>{"f2", "insert"}},
        {"a refusal without results",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "ua{sv}", 2u, 0); },
         TOutcome::Answered, 2, std::nullopt, std::nullopt},
        {"a body of the wrong shape",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "u", 0u); }, TOutcome::Unreadable,
         2, std::nullopt, std::nullopt},
        {"a session handle that is no object path",
         [](sd_bus_message* m) {
             // "no path" is a valid D-Bus string but lacks the leading slash of an object path. It
             // has to be sent as a string, since sd-bus would not append it as a path, and so the
             // reader itself must check it.
             return sd_bus_message_append(m, "ua{sv}", 0u, 1, "session_handle", "s", "no path");
         },
         TOutcome::Unreadable, 2, std::nullopt, std::nullopt},
        {"shortcuts of the wrong type",
         [](sd_bus_message* m) {
             // The key is known but holds a plain string where an array of shortcuts belongs. Such
             // an entry is not skipped like an unknown one: it spoils the whole answer.
             return sd_bus_message_append(m, "ua{sv}", 0u, 1, "shortcuts", "s", "f2");
         },
         TOutcome::Unreadable, 2, std::nullopt, std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBusMessage m = Response(c.Fill);
        // The reader only borrows the message, which stays alive in m until the end of the loop
        // body.
        const TPortalAnswer answer = ReadResponse(m.get());
        EXPECT_EQ(answer.Outcome, c.Outcome) << answer.Detail;
        EXPECT_EQ(answer.Code, c.Code);
        EXPECT_EQ(answer.SessionHandle, c.Handle);
        EXPECT_EQ(answer.ShortcutIds, c.Ids);
    }
}

// The outcome is weighed before the code: a failed call or a timeout carries code 0 here and still
// ends the keys. For an answered request, 0 grants, but the creation also needs a session handle.
// Code 2 is a refusal, except for a bind whose answer lists a key that was asked for: "insert" is
// granted, with a line that says so, while "f3" is not.
TEST(PortalJudge, EachAnswerEitherGoesOnOrEndsTheKeysWithALineThatSaysWhy) {
    // Each shortcut has an identifier, a description and a trigger. The lines name keys by
    // trigger, hence "F2, Insert" in the expected texts.
    const std::vector<TShortcut> asked{{"f2", "修改", "F2"}, {"insert", "增加", "Insert"}};
    // Passing {} for the identifiers leaves the optional empty, meaning the answer had no list at
    // all, which differs from an answer with an empty list.
    auto answer = [](TOutcome outcome, std::uint32_t code,
                     std::optional<std::vector<std::string>> ids = std::nullopt,
                     std::optional<std::string> handle = std::nullopt) {
        TPortalAnswer a;
        a.Outcome = outcome;
        a.Code = code;
        a.ShortcutIds = std::move(ids);
        a.SessionHandle = std::move(handle);
        // A marker that shows which lines quote the detail. An answer without a handle is reported
        // with "no session handle" in its place, so that reason comes from Judge.
        a.Detail = "DETAIL";
        return a;
    };
    struct TCase {
        const char* Name;
        TSessionStep Step;
        TPortalAnswer Answer;
        bool Granted;
        const char* Line; // a part of the line; "" for none
    };
    const std::vector<TCase> cases{
        {"created", TSessionStep::Create, answer(TOutcome::Answered, 0, {}, "/s"), true, ""},
        {"created without a handle", TSessionStep::Create, answer(TOutcome::Answered, 0), false,
         "could not be read (no session handle); the hot keys F2, Insert are not available"},
        {"bound", TSessionStep::Bind, answer(TOutcome::Answered, 0), true, ""},
        {"declined", TSessionStep::Bind, answer(TOutcome::Answered, 1), false,
         "the hot keys F2, Insert were declined by the user"},
        {"refused", TSessionStep::Create, answer(TOutcome::Answered, 2), false,
         "the desktop refused the hot keys F2, Insert"},
        {"2 with the keys bound (GNOME 48.0)", TSessionStep::Bind,
         answer(TOutcome::Answered, 2, std::vector<std::string>{"insert"}), true,
         "answered 2 with its hot keys bound"},
        {"2 with other keys", TSessionStep::Bind,
         answer(TOutcome::Answered, 2, std::vector<std::string>{"f3"}), false,
         "the desktop refused the hot keys F2, Insert"},
        {"2 to the creation, even with keys", TSessionStep::Create,
         answer(TOutcome::Answered, 2, std::vector<std::string>{"insert"}, "/s"), false,
         "the desktop refused"},
        {"another code", TSessionStep::Bind, answer(TOutcome::Answered, 7), false,
         "the desktop answered 7 to the hot keys F2, Insert"},
        {"call failed", TSessionStep::Create, answer(TOutcome::CallFailed, 0), false,
         "the GlobalShortcuts portal is unavailable (DETAIL); the hot keys F2, Insert are not "
         "available"},
        {"timed out", TSessionStep::Bind, answer(TOutcome::TimedOut, 0), false,
         "the desktop did not answer in time"},
        {"unreadable", TSessionStep::Bind, answer(TOutcome::Unreadable, 0), false,
         "the desktop's answer could not be read (DETAIL)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSessionVerdict verdict = Judge(c.Step, c.Answer, asked);
        EXPECT_EQ(verdict.Granted, c.Granted);
        // Every string contains the empty string, so HasSubstr would pass for any line. A row that
        // expects no line therefore needs an exact comparison.
        if (*c.Line == '\0') {
            EXPECT_EQ(verdict.Line, "");
        } else {
            EXPECT_THAT(verdict.Line, HasSubstr(c.Line));
        }
    }
}

// The user's way back after refusing: Plasma keeps the refusal and never asks
// again, GNOME asks again at the next start.
TEST(PortalJudge, ARefusalNamesWhereTheUserTurnsTheKeysOnByDesktop) {
    const std::vector<TShortcut> asked{{"insert", "增加", "Insert"}};
    struct TCase {
        const char* Desktop;
        std::uint32_t Code;
        const char* Line;
    };
    // Here the whole line is compared, not a part. The desktop may be a list separated by colons,
    // so "ubuntu:GNOME" counts as GNOME. The code matters too: on GNOME, 1 points to the settings
    // and 2 to starting the tool again, while on KDE only 1 brings advice.
    const std::vector<TCase> cases{
        {"KDE", 1,
         "the hot keys Insert were declined by the user: turn them on in System Settings → "
         "Shortcuts"},
        {"GNOME", 1,
         "the hot keys Insert were declined by the user: turn them on in the desktop's shortcut "
         "settings"},
        {"ubuntu:GNOME", 2,
         "the desktop refused the hot keys Insert: if its dialog was closed without Add, start "
         "the tool again and choose Add"},
        {"KDE", 2, "the desktop refused the hot keys Insert"},
        {"", 2, "the desktop refused the hot keys Insert"},
    };
    for (const TCase& c : cases) {
        // The code is part of the trace because KDE appears in two rows.
        SCOPED_TRACE(std::string(c.Desktop) + " " + std::to_string(c.Code));
        // No shortcut identifiers are set, so a 2 cannot be taken for a bind that succeeded all
        // the same.
        TPortalAnswer answer;
        answer.Outcome = TOutcome::Answered;
        answer.Code = c.Code;
        const TSessionVerdict verdict = Judge(TSessionStep::Bind, answer, asked, c.Desktop);
        EXPECT_FALSE(verdict.Granted);
        EXPECT_EQ(verdict.Line, c.Line);
    }
}

} // namespace
} // namespace quillet::platform::portal

namespace quillet::platform::portal {
namespace {

// The keys left unbound are split in two groups, those the desktop listed without a key and those
// it did not list, with one line for each group that has keys, the listed ones first. In the
// "ubuntu:KDE" row Insert was listed and F2 was not, which gives two lines with different causes;
// in the GNOME row both were listed and share one line.
TEST(PortalUnboundLines, EachKeyNotBoundIsToldWithItsCauseAndCureByDesktop) {
    const std::vector<TShortcut> left{{"f2", "修改", "F2"}, {"insert", "增加", "Insert"}};
    struct TCase {
        const char* Desktop;
        // Holds identifiers such as "f2", whereas the lines print triggers such as "F2".
        std::vector<std::string> ListedWithoutKey;
        std::vector<std::string> Lines;
    };
    const std::vector<TCase> cases{
        {"GNOME",
         {"f2", "insert"},
         {"the desktop listed the hot keys F2, Insert without binding them: set them in the "
          "desktop's shortcut settings"}},
        {"ubuntu:KDE",
         {"insert"},
         {"the desktop listed the hot keys Insert without binding them (its dialog was refused "
          "once, or another program holds them): turn them on in System Settings → Shortcuts",
          "the desktop did not bind the hot keys F2; another program may hold them: set them in "
          "the desktop's shortcut settings"}},
        {"hyprland",
         {"f2"},
         {"Hyprland passes the hot keys F2 to the tool only once its config binds them: add "
          "`bind = , F2, global, app.id:f2` to hyprland.conf (Lua: `hl.bind(\"F2\", "
          "hl.dsp.global(\"app.id:f2\"))`)",
          "the desktop did not bind the hot keys Insert; another program may hold them: set "
          "them in the desktop's shortcut settings"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Desktop);
        // "app.id" is the application's identifier, which the Hyprland line puts before the colon
        // in the binding it suggests, as in "app.id:f2".
        EXPECT_EQ(UnboundLines(left, c.ListedWithoutKey, c.Desktop, "app.id"), c.Lines);
    }
    // With no key left over there is nothing to tell, not even a line with an empty list.
    EXPECT_THAT(UnboundLines({}, {}, "KDE", "app.id"), ::testing::IsEmpty());
}

// What the desktop's ShortcutsChanged says: a bound key listed with another
// trigger moved, one listed without a trigger was removed (with the cure of the
// desktop), one not listed or not bound is left alone.
TEST(PortalShortcutsChanged, MovedAndRemovedKeysAreToldAndRemovedOnesEnd) {
    const std::vector<TShortcut> asked{
        {"delete", "删除", "Delete"}, {"f2", "修改", "F2"}, {"insert", "增加", "Insert"}};
    // Delete was not bound; F2 and Insert were, as the desktop described them.
    const std::map<std::string, std::string> bound{{"f2", "F2"}, {"insert", "Ins"}};
    struct TCase {
        const char* Name;
        const char* Desktop;
        std::vector<TListedShortcut> Listed;
        std::vector<std::string> Lines;
        std::vector<std::string> Removed;
        // The bound keys as they stand after the change: a moved key takes its new text, a removed
        // one drops out, and one not listed keeps its old text.
        std::map<std::string, std::string> Triggers;
    };
    const std::vector<TCase> cases{
        {"the same triggers listed again", "KDE", {{"f2", "F2"}, {"insert", "Ins"}}, {}, {}, bound},
        {"Insert moved, F2 not listed",
         "KDE",
         {{"insert", "Ctrl+Alt+I"}},
         {"the desktop's shortcut settings changed the hot key Insert: it is now Ctrl+Alt+I"},
         {},
         {{"f2", "F2"}, {"insert", "Ctrl+Alt+I"}}},
        {"F2 removed on Plasma",
         "KDE",
         {{"f2", ""}, {"insert", "Ins"}},
         {"the desktop's shortcut settings removed the hot key F2: it no longer reaches the "
          "tool; set it again in System Settings → Shortcuts"},
         {"f2"},
         {{"insert", "Ins"}}},
        {"both removed elsewhere",
         "GNOME",
         {{"insert", ""}, {"f2", ""}},
         {"the desktop's shortcut settings removed the hot keys F2, Insert: they no longer reach "
          "the tool; set them again in the desktop's shortcut settings"},
         {"f2", "insert"},
         {}},
        {"a key never bound, and one not asked for, are left alone",
         "KDE",
         {{"delete", "Del"}, {"other", ""}},
         {},
         {},
         bound},
    };
    // In the row where both keys are removed, the desktop lists Insert before F2, yet the line and
    // the removed identifiers have F2 first: the order is not that of the desktop's list.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TShortcutsChange change = JudgeShortcutsChanged(asked, bound, c.Listed, c.Desktop);
        EXPECT_EQ(change.Lines, c.Lines);
        EXPECT_EQ(change.Removed, c.Removed);
        EXPECT_EQ(change.Triggers, c.Triggers);
    }
}

// The number is the key's code with modifier bits added on top. Insert alone is 0x01000006, and
// CTRL with SHIFT adds 0x06000000, which gives 0x07000006. Zero means that the key is not asked
// about, and it stays a plain zero when a modifier is held: SHIFT with 0xA0 gives 0, not the bit
// for SHIFT.
TEST(KdeKeyCodes, ACombinationIsAskedAboutUnderTheDaemonsOwnKeyNumber) {
    struct TCase {
        UINT Modifiers;
        UINT VirtualKey;
        std::int32_t Code;
    };
    const std::vector<TCase> cases{
        {0, VkF2, 0x01000031},
        {0, VkInsert, 0x01000006},
        {0, VkDelete, 0x01000007},
        {MOD_CONTROL | MOD_SHIFT, VkInsert, 0x07000006},
        {MOD_ALT | MOD_WIN, 0x41, 0x18000041}, // letters by their capital
        {0, 0x30, 0x30},
        {0, 0x87, 0x01000047}, // F24
        {0, 0x21, 0x01000016}, // Page Up
        {0, 0x20, 0x20},
        {0, 0x5D, 0x01000055}, // Menu
        {0, 0x60, 0},          // keypad keys are not asked about
        {0, 0x00, 0},
        {MOD_SHIFT, 0xA0, 0},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(KdeKeyCodeFor(c.Modifiers, c.VirtualKey), c.Code)
            << "modifiers " << c.Modifiers << ", key 0x" << std::hex << c.VirtualKey;
    }
}

// A character that is valid but not printable becomes one question mark, while in malformed UTF-8
// each byte becomes one. So the two bytes of the C1 control give a single mark, and the two bytes
// of the overlong slash give two. The bound is 48 characters, not bytes, and the ellipsis comes on
// top of it.
TEST(KdeHolderNames, TextFromTheBusReachesALinePrintableAndBounded) {
    // The std::string constructor can repeat only a single char, and a CJK character takes three
    // bytes in UTF-8.
    const auto Repeated = [](std::string_view piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) {
            text += piece;
        }
        return text;
    };
    struct TCase {
        const char* Name;
        std::string Text;
        std::string Printed;
    };
    const std::vector<TCase> cases{
        {"plain", "Other Editor", "Other Editor"},
        {"CJK kept whole", "编辑器", "编辑器"},
        {"empty", "", ""},
        {"C0 controls and an escape sequence", "a\nb\x1b[31m\t", "a?b?[31m?"},
        {"DEL and a C1 control", "a\x7f\xc2\x85", "a??"},
        {"bidirectional override",
         "\u202e"
         "abc\u2066",
         "?abc?"},
        {"line separator",
         "a\u2028"
         "b",
         "a?b"},
        {"bytes that are no UTF-8",
         "\xff\xfe"
         "ok",
         "??ok"},
        {"overlong slash", "\xc0\xaf", "??"},
        {"surrogate", "\xed\xa0\x80", "???"},
        {"sequence cut short", "ab\xe7\xbc", "ab??"},
        {"exactly at the bound", std::string(48, 'x'), std::string(48, 'x')},
        {"past the bound", std::string(60, 'x'), std::string(48, 'x') + "…"},
        {"CJK past the bound", Repeated("键", 49), Repeated("键", 48) + "…"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(PrintableName(c.Text), c.Printed) << c.Name;
    }
}

// Uses the fixture only to build a message body; that it travels in a Response signal does not
// matter to the reader. ReadKeyHolders turns the body into a list, and OtherHolder picks the name
// of a holder that is not one of the tool's components, or an empty text when there is none.
TEST_F(ResponseReading, TheKeysHolderIsNamedOnlyWhenItIsNoneOfTheToolsComponents) {
    struct THolder {
        const char* Component;
        const char* Friendly;
    };
    const auto answer = [&](std::initializer_list<THolder> holders) {
        // Copying an initializer_list copies a view and not its elements. That is enough here,
        // since Response runs the callback before it returns, while the caller's list still
        // exists.
        return Response([holders](sd_bus_message* m) {
            int r = sd_bus_message_open_container(m, 'a', "(ssssssaiai)");
            for (const THolder& h : holders) {
                // Only the component and its friendly name vary between rows. The two arrays at
                // the end hold one key code each, the number expected for Insert in the key code
                // test above.
                r = r < 0 ? r
                          : sd_bus_message_append(m, "(ssssssaiai)", "insert", "Insert",
                                                  h.Component, h.Friendly, "default",
                                                  "Default Context", 1, 0x01000006, 1, 0x01000006);
            }
            return r < 0 ? r : sd_bus_message_close_container(m);
        });
    };
    const std::vector<std::string> ours{"quillet", "token_quillet"};
    struct TCase {
        const char* Name;
        TBusMessage Answer;
        std::string Other;
    };
    // Filled by push_back so that each message can be moved in; the elements of a braced list
    // could only be copied.
    std::vector<TCase> cases;
    // An empty list is a proper answer, unlike the body of another shape further down, which gives
    // no value at all.
    cases.push_back({"nobody holds it", answer({}), ""});
    cases.push_back({"the tool's own component", answer({{"token_quillet", "token_quillet"}}), ""});
    cases.push_back(
        {"another program", answer({{"org.example.Editor", "Other Editor"}}), "Other Editor"});
    // Without a usable friendly name the component's own name is shown instead.
    cases.push_back({"another program without a friendly name",
                     answer({{"org.example.Editor", ""}}), "org.example.Editor"});
    // The escape and the bell character each turn into a question mark, and the printable text
    // between them stays.
    cases.push_back({"a friendly name with a terminal escape",
                     answer({{"x", "Evil\x1b]0;title\a"}}), "Evil?]0;title?"});
    cases.push_back(
        {"nothing printable in either name", answer({{"", ""}}), "an unnamed component"});
    for (TCase& c : cases) {
        const auto holders = ReadKeyHolders(c.Answer.get());
        // ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(holders.has_value()) << c.Name;
        EXPECT_EQ(OtherHolder(*holders, ours), c.Other) << c.Name;
    }
    // Another shape is no answer at all.
    const TBusMessage wrong =
        Response([](sd_bus_message* m) { return sd_bus_message_append(m, "as", 1, "insert"); });
    EXPECT_EQ(ReadKeyHolders(wrong.get()), std::nullopt);

    // The key is named by its trigger "Insert", not by its description "Add", and the holder's
    // name stands in quotes.
    const std::string line = HeldElsewhereLine({"insert", "Add", "Insert"}, "Other Editor");
    EXPECT_THAT(line, HasSubstr("hot key Insert"));
    EXPECT_THAT(line, HasSubstr("\"Other Editor\""));
    EXPECT_THAT(line, HasSubstr("System Settings → Shortcuts"));
}

} // namespace
} // namespace quillet::platform::portal
