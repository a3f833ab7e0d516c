#include "testing/portal/StandinPortal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <systemd/sd-bus.h>

extern char** environ;

namespace quillet::testing {
namespace {

// Object path and interface that the control calls go to; the destination is the bus name kept in
// name_.
constexpr const char* ControlPath = "/io/github/quillet/PortalControl";
constexpr const char* ControlInterface = "io.github.quillet.PortalControl";

// Owns the error details of one call. Freeing them in the destructor covers the path where Check
// throws as well, and an error that was never filled in is freed without effect.
struct TBusError {
    sd_bus_error Error = SD_BUS_ERROR_NULL;
    ~TBusError() { sd_bus_error_free(&Error); }
};

// Owns the reply of one call. Strings read from a message point into it, so they have to be copied
// before this object goes out of scope; a null message is accepted.
struct TReply {
    sd_bus_message* Message = nullptr;
    ~TReply() { sd_bus_message_unref(Message); }
};

// Turns a negative sd-bus result into an exception. The message sent by the other side is
// preferred; when there is none, as with a failure on this side that left the error unset, the
// text for the negated errno value stands in. Results of 0 or more pass.
void Check(int r, const TBusError& error, const char* what) {
    if (r < 0) {
        throw std::runtime_error(std::string("portal control ") + what + ": " +
                                 (error.Error.message ? error.Error.message : std::strerror(-r)));
    }
}

// Reads one string array from the current position of the message. A failed read gives an empty
// list, the same as an empty array.
std::vector<std::string> ReadStrings(sd_bus_message* m) {
    std::vector<std::string> out;
    char** strv = nullptr;
    // The array and its strings are allocated for the caller, so both are freed here after
    // copying. The pointer can stay null for an empty array, hence the second test.
    if (sd_bus_message_read_strv(m, &strv) >= 0 && strv != nullptr) {
        for (char** s = strv; *s != nullptr; ++s) {
            out.emplace_back(*s);
            std::free(*s);
        }
        std::free(strv);
    }
    return out;
}

// Cuts text at its commas. "a,b" gives "a" with start moving to 2, then "b" with start moving to
// 4, past the size of 3, which ends the loop. Empty text gives no parts rather than one empty
// part, which WaitForBoundSession relies on when it compares the number of bound ids. A trailing
// comma adds nothing, while "a,,b" keeps its empty middle part.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string::npos ? text.size() : comma;
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

// Compares the two addresses as text and demands a non-empty marker, so two empty variables do not
// count as a match. A live TActivationBus replaces the session address but not the marker, so ask
// before creating one.
bool OnPrivatePortalBus() {
    const char* marked = std::getenv("QUILLET_PRIVATE_BUS");
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return marked != nullptr && address != nullptr && *marked != '\0' &&
           std::strcmp(marked, address) == 0;
}

TPortalControl::TPortalControl(std::string busName) : name_(std::move(busName)) {
    if (sd_bus_open_user(&bus_) < 0) {
        throw std::runtime_error("portal control: no session bus");
    }
}

TPortalControl::~TPortalControl() {
    // The slot goes first: its callback holds a pointer to this object and must not run any more
    // once destruction has begun. Both calls accept null.
    sd_bus_slot_unref(pending_);
    sd_bus_flush_close_unref(bus_);
}

namespace {

// Appends `triggers` (identifier -> trigger) as an a{ss}.
int AppendTriggers(sd_bus_message* call, const std::map<std::string, std::string>& triggers) {
    // The container is opened even for an empty map, because the receiver expects the array in the
    // signature.
    int r = sd_bus_message_open_container(call, 'a', "{ss}");
    for (const auto& [id, trigger] : triggers) {
        // After a failure the remaining rounds only pass the first error on, so the caller sees
        // the original cause.
        r = r < 0 ? r : sd_bus_message_append(call, "{ss}", id.c_str(), trigger.c_str());
    }
    return r < 0 ? r : sd_bus_message_close_container(call);
}

} // namespace

// Builds the message by hand because the number of triggers varies and cannot be written as a
// fixed argument list. The wire signature is "uia{ss}".
void TPortalControl::SetBindAnswer(std::uint32_t response, int limit,
                                   const std::map<std::string, std::string>& triggers) {
    TBusError error;
    TReply reply;
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, name_.c_str(), ControlPath,
                                           ControlInterface, "SetBindAnswer");
    // Throwing here leaks nothing, as there is no message to release when its creation failed.
    Check(r, error, "SetBindAnswer");
    r = sd_bus_message_append(call, "ui", response, limit);
    // From here on errors are carried in r instead of thrown, so that the message is released on
    // every path before the final Check.
    r = r < 0 ? r : AppendTriggers(call, triggers);
    r = r < 0 ? r : sd_bus_call(bus_, call, 0, &error.Error, &reply.Message);
    sd_bus_message_unref(call);
    Check(r, error, "SetBindAnswer");
}

void TPortalControl::SetRefusalCarriesShortcuts(bool carries) {
    TBusError error;
    TReply reply;
    const int r = sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface,
                                     "SetRefusalCarriesShortcuts", &error.Error, &reply.Message,
                                     "b", carries);
    Check(r, error, "SetRefusalCarriesShortcuts");
}

void TPortalControl::SetRegistryRefusal(std::string_view message) {
    TBusError error;
    TReply reply;
    // A string_view need not end in a null character, which the "s" argument needs, so the text is
    // copied first.
    const std::string text(message);
    const int r =
        sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface, "SetRegistryRefusal",
                           &error.Error, &reply.Message, "s", text.c_str());
    Check(r, error, "SetRegistryRefusal");
}

std::string TPortalControl::ParentWindow(std::string_view session) {
    TBusError error;
    TReply reply;
    const std::string sessionText(session);
    int r = sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface, "ParentWindow",
                               &error.Error, &reply.Message, "s", sessionText.c_str());
    Check(r, error, "ParentWindow");
    const char* window = nullptr;
    r = sd_bus_message_read(reply.Message, "s", &window);
    // A reply of the wrong type is reported too; the error object is then unset and Check falls
    // back to the errno text.
    Check(r, error, "ParentWindow");
    // The returned string is built before the reply is released, so the pointer into the message
    // is still valid.
    return window != nullptr ? window : "";
}

void TPortalControl::SetBindDelay(std::chrono::milliseconds delay) {
    TBusError error;
    TReply reply;
    const int r = sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface,
                                     "SetBindDelay", &error.Error, &reply.Message, "u",
                                     static_cast<std::uint32_t>(delay.count()));
    Check(r, error, "SetBindDelay");
}

void TPortalControl::SetRegisterDelay(std::chrono::milliseconds delay) {
    TBusError error;
    TReply reply;
    const int r = sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface,
                                     "SetRegisterDelay", &error.Error, &reply.Message, "u",
                                     static_cast<std::uint32_t>(delay.count()));
    Check(r, error, "SetRegisterDelay");
}

void TPortalControl::SetCreateSilent(bool silent) {
    TBusError error;
    TReply reply;
    const int r =
        sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface, "SetCreateSilent",
                           &error.Error, &reply.Message, "b", static_cast<int>(silent));
    Check(r, error, "SetCreateSilent");
}

// Makes one blocking call and drops the reply's content. The arguments travel as C varargs, which
// nobody checks against the signature: "u" needs a 32-bit unsigned value, "b" an int and "s" a
// null-terminated string that outlives the call. The template is private and used in this source
// file alone, so its definition can stay out of the header.
template <typename... TArgs>
void TPortalControl::Call(const char* member, const char* signature, TArgs... args) {
    TBusError error;
    TReply reply;
    const int r = sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface, member,
                                     &error.Error, &reply.Message, signature, args...);
    Check(r, error, member);
}

// Does the same as Call, then reads one "u" from the reply. The reading is checked as well, so a
// returned 0 is a real answer and not a failed read.
template <typename... TArgs>
std::uint32_t TPortalControl::CallForNumber(const char* member, const char* signature,
                                            TArgs... args) {
    TBusError error;
    TReply reply;
    int r = sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface, member,
                               &error.Error, &reply.Message, signature, args...);
    Check(r, error, member);
    std::uint32_t number = 0;
    r = sd_bus_message_read(reply.Message, "u", &number);
    Check(r, error, member);
    return number;
}

void TPortalControl::SetCreateDelay(std::chrono::milliseconds delay) {
    Call("SetCreateDelay", "u", static_cast<std::uint32_t>(delay.count()));
}

void TPortalControl::SetAppIdRequired(bool required) {
    Call("SetAppIdRequired", "b", static_cast<int>(required));
}

void TPortalControl::SetConsent(bool ask) {
    Call("SetConsent", "b", static_cast<int>(ask));
}

std::uint32_t TPortalControl::AnswerConsent(bool accept) {
    return CallForNumber("AnswerConsent", "b", static_cast<int>(accept));
}

std::uint32_t TPortalControl::ConsentWaiting() {
    return CallForNumber("ConsentWaiting", "");
}

void TPortalControl::SetDesktop(std::string_view desktop) {
    // The copy has to be a named local: Call receives only the pointer, which must stay valid
    // until the blocking call returns.
    const std::string text(desktop);
    Call("SetDesktop", "s", text.c_str());
}

void TPortalControl::SetRefuseHeldSessions(bool refuse) {
    Call("SetRefuseHeldSessions", "b", static_cast<int>(refuse));
}

// The wire order is session then id, the reverse of the C++ parameters, which put id first so that
// session can have a default. Both are strings, so swapping them would still be accepted by the
// signature.
std::uint64_t TPortalControl::Activate(std::string_view id, std::string_view session) {
    TBusError error;
    TReply reply;
    const std::string idText(id);
    const std::string sessionText(session);
    int r =
        sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface, "Activate",
                           &error.Error, &reply.Message, "ss", sessionText.c_str(), idText.c_str());
    Check(r, error, "Activate");
    std::uint64_t stamp = 0;
    sd_bus_message_read(reply.Message, "t", &stamp);
    return stamp;
}

// Starts one call and returns; one answer can be outstanding at a time. The reply is handled only
// while TakeActivateStamp processes the bus, so the callback runs on that caller's thread and the
// pending fields need no lock.
void TPortalControl::ActivateAsync(std::string_view id) {
    const std::string idText(id);
    pendingDone_ = false;
    pendingStamp_ = 0;
    // Dropping the old slot cancels the callback of an earlier call. Otherwise its late answer
    // could mark the new call as done and leave the wrong stamp.
    sd_bus_slot_unref(pending_);
    pending_ = nullptr;
    // Captures nothing so that it converts to the plain function pointer sd-bus takes; the object
    // comes in through userdata instead.
    auto onReply = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        auto* self = static_cast<TPortalControl*>(userdata);
        if (sd_bus_message_get_error(m) == nullptr) {
            sd_bus_message_read(m, "t", &self->pendingStamp_);
        }
        // Set for an error answer too, so that the waiting ends early; the stamp is then still 0.
        self->pendingDone_ = true;
        return 0;
    };
    const int r =
        sd_bus_call_method_async(bus_, &pending_, name_.c_str(), ControlPath, ControlInterface,
                                 "Activate", onReply, this, "ss", "", idText.c_str());
    TBusError error;
    Check(r, error, "Activate");
    // Nothing processes the connection until TakeActivateStamp, so a message still queued is
    // pushed out now. Without this the activation might not start until the caller came to wait
    // for it.
    sd_bus_flush(bus_);
}

// Returns the stamp, or 0 when the call failed or the time ran out. A timeout does not cancel the
// call, so a later TakeActivateStamp can still pick the answer up; after success, repeated calls
// give the same stamp until the next ActivateAsync.
std::uint64_t TPortalControl::TakeActivateStamp(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pendingDone_ && std::chrono::steady_clock::now() < deadline) {
        // A result of 0 means there was nothing to do, and only then is it worth sleeping. The
        // wait is in microseconds, so 10 ms at most, which keeps the deadline checked often; after
        // progress the loop goes on at once because more messages may be queued.
        if (sd_bus_process(bus_, nullptr) == 0) {
            sd_bus_wait(bus_, 10'000);
        }
    }
    return pendingStamp_;
}

std::uint64_t TPortalControl::ActivatedSent() {
    TBusError error;
    TReply reply;
    const int r = sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface,
                                     "ActivatedSent", &error.Error, &reply.Message, "");
    Check(r, error, "ActivatedSent");
    std::uint64_t stamp = 0;
    sd_bus_message_read(reply.Message, "t", &stamp);
    return stamp;
}

// Assembled like SetBindAnswer, with the release before the last Check. The message starts with an
// empty session string, followed by the same a{ss} array.
bool TPortalControl::ChangeShortcuts(const std::map<std::string, std::string>& triggers) {
    TBusError error;
    TReply reply;
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, name_.c_str(), ControlPath,
                                           ControlInterface, "ChangeShortcuts");
    Check(r, error, "ChangeShortcuts");
    r = sd_bus_message_append(call, "s", "");
    r = r < 0 ? r : AppendTriggers(call, triggers);
    r = r < 0 ? r : sd_bus_call(bus_, call, 0, &error.Error, &reply.Message);
    sd_bus_message_unref(call);
    Check(r, error, "ChangeShortcuts");
    // sd-bus stores a "b" value as a full int, so it must be read into an int; a bool would be too
    // small for the write.
    int sent = 0;
    sd_bus_message_read(reply.Message, "b", &sent);
    return sent != 0;
}

bool TPortalControl::Flood(std::string_view id, std::uint32_t count) {
    TBusError error;
    TReply reply;
    const std::string idText(id);
    const int r =
        sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface, "Flood",
                           &error.Error, &reply.Message, "ssu", "", idText.c_str(), count);
    Check(r, error, "Flood");
    int sent = 0;
    sd_bus_message_read(reply.Message, "b", &sent);
    return sent != 0;
}

bool TPortalControl::Key(std::string_view id, bool down) {
    TBusError error;
    TReply reply;
    const std::string idText(id);
    const int r =
        sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface, "Key", &error.Error,
                           &reply.Message, "ssb", "", idText.c_str(), static_cast<int>(down));
    Check(r, error, "Key");
    int sent = 0;
    sd_bus_message_read(reply.Message, "b", &sent);
    return sent != 0;
}

void TPortalControl::SetMalformedAnswer(std::string_view which, std::string_view name) {
    TBusError error;
    TReply reply;
    const std::string whichText(which);
    const std::string nameText(name);
    const int r =
        sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface, "SetMalformedAnswer",
                           &error.Error, &reply.Message, "ss", whichText.c_str(), nameText.c_str());
    Check(r, error, "SetMalformedAnswer");
}

std::vector<std::string> TPortalControl::PendingRequests() {
    TBusError error;
    TReply reply;
    const int r = sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface,
                                     "PendingRequests", &error.Error, &reply.Message, "");
    Check(r, error, "PendingRequests");
    // The strings are copied out of the reply before it is released at the end of the method.
    return ReadStrings(reply.Message);
}

bool TPortalControl::CloseSession(std::string_view session) {
    TBusError error;
    TReply reply;
    const std::string sessionText(session);
    int r = sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface, "CloseSession",
                               &error.Error, &reply.Message, "s", sessionText.c_str());
    Check(r, error, "CloseSession");
    int closed = 0;
    sd_bus_message_read(reply.Message, "b", &closed);
    return closed != 0;
}

// Reads an array of structs, one per round. The bound ids arrive as one comma-separated string: a
// row with "a,b", open 1, closed 0 and binds 1 becomes Bound {"a", "b"}, Open true, ClosedByClient
// false and Binds 1.
std::vector<TStandinSession> TPortalControl::Sessions() {
    TBusError error;
    TReply reply;
    int r = sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface, "Sessions",
                               &error.Error, &reply.Message, "");
    Check(r, error, "Sessions");
    std::vector<TStandinSession> sessions;
    // The array has to be entered before its structs can be read one by one.
    r = sd_bus_message_enter_container(reply.Message, 'a', "(sssbbu)");
    Check(r, error, "Sessions");
    const char* handle = nullptr;
    const char* app = nullptr;
    const char* bound = nullptr;
    int open = 0;
    int closedByClient = 0;
    std::uint32_t binds = 0;
    // The read gives 0 at the end of the array, which ends the loop. The pointers are overwritten
    // in each round, so the row is copied into strings straight away.
    while (sd_bus_message_read(reply.Message, "(sssbbu)", &handle, &app, &bound, &open,
                               &closedByClient, &binds) > 0) {
        sessions.push_back({handle, app, Split(bound), open != 0, closedByClient != 0, binds});
    }
    return sessions;
}

// Walks an array of three-string structs in the same way as Sessions; the order of the reply is
// kept.
std::vector<TAskedShortcut> TPortalControl::Shortcuts(std::string_view session) {
    TBusError error;
    TReply reply;
    const std::string sessionText(session);
    int r = sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface, "Shortcuts",
                               &error.Error, &reply.Message, "s", sessionText.c_str());
    Check(r, error, "Shortcuts");
    std::vector<TAskedShortcut> shortcuts;
    r = sd_bus_message_enter_container(reply.Message, 'a', "(sss)");
    Check(r, error, "Shortcuts");
    const char* id = nullptr;
    const char* description = nullptr;
    const char* trigger = nullptr;
    while (sd_bus_message_read(reply.Message, "(sss)", &id, &description, &trigger) > 0) {
        shortcuts.push_back({id, description, trigger});
    }
    return shortcuts;
}

std::vector<std::string> TPortalControl::RegisteredAppIds() {
    TBusError error;
    TReply reply;
    int r = sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface,
                               "RegisteredAppIds", &error.Error, &reply.Message, "");
    Check(r, error, "RegisteredAppIds");
    return ReadStrings(reply.Message);
}

std::string TPortalControl::Owner() {
    TBusError error;
    TReply reply;
    const int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetNameOwner", &error.Error,
                                     &reply.Message, "s", name_.c_str());
    Check(r, error, "GetNameOwner");
    const char* owner = nullptr;
    sd_bus_message_read(reply.Message, "s", &owner);
    return owner != nullptr ? owner : "";
}

// The result is deliberately left unchecked: a process asked to end may drop its connection
// instead of answering, and that must not look like a failure.
void TPortalControl::Quit() {
    TBusError error;
    TReply reply;
    sd_bus_call_method(bus_, name_.c_str(), ControlPath, ControlInterface, "Quit", &error.Error,
                       &reply.Message, "");
}

// Polls Sessions until one matches, with at least one look even for a timeout of 0. An exception
// from Sessions passes through to the caller.
std::string TPortalControl::WaitForBoundSession(std::size_t count,
                                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        const auto sessions = Sessions();
        // Walks from the end of the list, so that of several matches the last one listed wins.
        for (auto s = sessions.rbegin(); s != sessions.rend(); ++s) {
            // The test on Binds matters when count is 0: a session that was never bound also has
            // an empty Bound list and would match without it.
            if (s->Open && s->Binds > 0 && s->Bound.size() == count) {
                return s->Handle;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}

TStandinPortal::TStandinPortal(TOptions options) {
    char pattern[] = "/tmp/quillet-portal-ready-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) {
        throw std::runtime_error("stand-in portal: no temporary file");
    }
    // Only the unique name is wanted. The file is removed again so that its appearance later can
    // come only from the new process.
    close(fd);
    unlink(pattern);
    readyFile_ = pattern;
    std::vector<std::string> args = CommandLine(options, readyFile_);
    std::vector<char*> argv;
    for (std::string& a : args) {
        // These pointers refer to the strings in args, which must stay alive and unchanged until
        // the spawn is done.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // The child inherits the environment and with it the session bus address, so it lands on the
    // same bus as this process. The function returns an error number rather than setting errno,
    // and pid_ is not meaningful after a failure, hence the reset.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        throw std::runtime_error("stand-in portal: cannot start python3");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream ready(readyFile_);
        std::string line;
        // Requiring a line with content avoids taking a file that was just created, but not yet
        // written, for readiness.
        if (ready && std::getline(ready, line) && !line.empty()) {
            control_ = std::make_unique<TPortalControl>("org.freedesktop.portal.Desktop");
            return;
        }
        int status = 0;
        // Notices a child that ended early, instead of waiting out the 10 seconds. This also reaps
        // it, after which the number may belong to another process, so pid_ is given up.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("stand-in portal: ended before it was ready");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("stand-in portal: not ready after 10 s");
}

// Leaves out options that match the defaults. With default options and the ready file "/tmp/x" the
// result is the interpreter, the script, "--ready" and "/tmp/x"; a StartDelay of 250 ms adds
// "--start-delay" and "250". An empty ready file drops "--ready", which is how TActivationBus uses
// it.
std::vector<std::string> TStandinPortal::CommandLine(const TOptions& options,
                                                     const std::string& readyFile) {
    std::vector<std::string> args{"/usr/bin/python3", QUILLET_STANDIN_PORTAL};
    // An empty value means a plain flag, so the option is added without an argument after it.
    const auto add = [&args](bool wanted, const char* option, std::string value = {}) {
        if (wanted) {
            args.emplace_back(option);
            if (!value.empty()) {
                args.push_back(std::move(value));
            }
        }
    };
    add(!readyFile.empty(), "--ready", readyFile);
    add(!options.Interface, "--no-interface");
    add(options.Registry, "--registry");
    add(options.ShortcutsFrom == TShortcutsFrom::Create, "--shortcuts-from", "create");
    add(options.RequireAppId, "--require-app-id");
    add(options.Consent, "--consent");
    add(!options.Desktop.empty(), "--desktop", options.Desktop);
    add(!options.HeldSessions.empty(), "--held-sessions", options.HeldSessions);
    add(options.StartDelay.count() > 0, "--start-delay",
        std::to_string(options.StartDelay.count()));
    return args;
}

TStandinPortal::~TStandinPortal() {
    control_.reset();
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    unlink(readyFile_.c_str());
}

} // namespace quillet::testing

namespace quillet::testing {

namespace {

// A .service file's Exec line: each argument in double quotes, so that a path
// with spaces stays one argument when dbus-daemon splits the line.
std::string ExecLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        // The first argument gets no leading space. "/usr/bin/python3" and "/a b/p.py" become two
        // quoted words with one space between them. The text goes in unescaped, so arguments must
        // not contain double quotes or backslashes.
        line += (line.empty() ? "\"" : " \"") + arg + "\"";
    }
    return line;
}

} // namespace

TActivationBus::TActivationBus(const TStandinPortal::TOptions& options) {
    char pattern[] = "/tmp/quillet-activation-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("activation bus: no temporary folder");
    }
    directory_ = pattern;
    {
        // Both streams live in this inner block so that they are flushed and closed before
        // dbus-daemon reads the files.
        std::ofstream service(directory_ + "/org.freedesktop.portal.Desktop.service");
        service << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec="
                << ExecLine(TStandinPortal::CommandLine(options, {})) << "\n";
        std::ofstream config(directory_ + "/bus.conf");
        // The socket and the service files share the temporary folder, which keeps this bus apart
        // from the desktop's services. The policy lets any client own names and send to any
        // destination.
        config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                  "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:dir="
               << directory_ << "</listen><servicedir>" << directory_
               << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                  "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                  "</policy></busconfig>\n";
    }
    // With --fork the command returns once the daemon runs in the background. The address and the
    // process id both go to standard output, one per line and in this order, which the two reads
    // below depend on.
    const std::string command = "dbus-daemon --config-file='" + directory_ +
                                "/bus.conf' --fork --print-address=1 --print-pid=1";
    FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) {
        throw std::runtime_error("activation bus: cannot start dbus-daemon");
    }
    char line[512] = {};
    if (std::fgets(line, sizeof(line), output) != nullptr) {
        address_ = line;
        // fgets keeps the line's newline, which would otherwise become part of the address.
        while (!address_.empty() && address_.back() == '\n') {
            address_.pop_back();
        }
    }
    if (std::fgets(line, sizeof(line), output) != nullptr) {
        // Text that is not a number gives 0, which the check after pclose rejects.
        daemon_ = static_cast<pid_t>(std::atol(line));
    }
    pclose(output);
    if (address_.empty() || daemon_ <= 0) {
        throw std::runtime_error("activation bus: dbus-daemon gave no address");
    }
    // The environment is touched only after the daemon proved to be running, so a failed
    // constructor leaves it as it was. The flag tells an unset variable from an empty one, and the
    // old value is copied because setenv may invalidate the pointer.
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        hadPreviousAddress_ = true;
        previousAddress_ = previous;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

TActivationBus::~TActivationBus() {
    control_.reset();
    if (hadPreviousAddress_) {
        setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // The stand-in ends with its bus (it loses its connection).
    if (daemon_ > 0) {
        // The daemon detached itself when it forked and is not a child of this process, so it can
        // be signalled but not waited for.
        kill(daemon_, SIGTERM);
    }
    std::error_code ignored;
    // The overload with an error code is used because the ending daemon may remove its own files
    // at the same time, and a destructor must not throw for that.
    std::filesystem::remove_all(directory_, ignored);
}

// Opens a connection of its own to address_ for each call, independent of the environment. A
// failure at any step counts as not running.
bool TActivationBus::PortalRunning() const {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return false;
    }
    bool running = false;
    if (sd_bus_set_address(bus, address_.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
        running = sd_bus_get_name_creds(bus, "org.freedesktop.portal.Desktop", 0, nullptr) >= 0;
    }
    sd_bus_flush_close_unref(bus);
    return running;
}

TPortalControl& TActivationBus::Control(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!control_) {
        if (PortalRunning()) {
            // The control connects through the environment, so DBUS_SESSION_BUS_ADDRESS must still
            // name this bus at that time.
            control_ = std::make_unique<TPortalControl>("org.freedesktop.portal.Desktop");
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("activation bus: the stand-in portal never came");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return *control_;
}

} // namespace quillet::testing
