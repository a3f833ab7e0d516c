/*
 * Stands in for the user: Confirm and Cancel queue answers, InputBox takes them from the front,
 * and both dialog methods append to one record in the order shown. The constructor installs the
 * object through SetDialogs and keeps what that call returned for the destructor to put back, so
 * overlapping instances must be destroyed in reverse order.
 */
#include "testing/ScriptedDialogs.h"

#include "platform/Exceptions.h"

#include <utility>

namespace quillet::platform {

TScriptedDialogs::TScriptedDialogs() : previous_(SetDialogs(this)) {}

TScriptedDialogs::~TScriptedDialogs() {
    SetDialogs(previous_);
}

TScriptedDialogs& TScriptedDialogs::Confirm(std::string text, std::function<void()> whileOpen) {
    answers_.push_back({std::move(text), std::move(whileOpen)});
    return *this;
}

TScriptedDialogs& TScriptedDialogs::Cancel(std::function<void()> whileOpen) {
    answers_.push_back({std::nullopt, std::move(whileOpen)});
    return *this;
}

std::string TScriptedDialogs::InputBox(std::string_view caption, std::string_view prompt,
                                       std::string_view defaultText) {
    if (answers_.empty()) {
        throw Exception("No scripted answer left for the prompt \"" + std::string(caption) + "\"");
    }
    // Taken off the queue before WhileOpen runs, so that a prompt opened inside this one gets the
    // next answer.
    TAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    // Only a cancelled answer falls back to the default: Confirm("") returns an empty text even
    // when the default is "abc".
    std::string result = answer.Text.value_or(std::string(defaultText));
    // Recorded before `WhileOpen` runs, so that nested dialogs follow in the record.
    shown_.push_back({TShownDialog::TKind::InputBox, std::string(caption), std::string(prompt),
                      std::string(defaultText), result});
    if (answer.WhileOpen) {
        answer.WhileOpen();
    }
    return result;
}

int TScriptedDialogs::MessageBox(std::string_view text, std::string_view caption, unsigned flags) {
    if (flags != MB_OK) {
        throw Exception("Unsupported message box flags: " + std::to_string(flags));
    }
    shown_.push_back(
        {TShownDialog::TKind::MessageBox, std::string(caption), {}, {}, std::string(text)});
    return IDOK;
}

TShownDialog TScriptedDialogs::Prompt(std::string caption, std::string defaultText,
                                      std::string result) {
    // The expected record has the same text as prompt and caption; the copy must precede the move
    // below.
    std::string prompt = caption;
    return {TShownDialog::TKind::InputBox, std::move(caption), std::move(prompt),
            std::move(defaultText), std::move(result)};
}

TShownDialog TScriptedDialogs::Message(std::string text, std::string caption) {
    return {TShownDialog::TKind::MessageBox, std::move(caption), {}, {}, std::move(text)};
}

} // namespace quillet::platform
