#pragma once
// A dialog seam for tests: prompts are answered from a queue, in order, and every
// prompt and message shown is recorded. Message boxes need no answer (they only
// have OK). Installs itself on construction and puts the previous seam back on
// destruction, so one instance per test is enough.

#include "platform/qt/Dialogs.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform {

// One dialog as it was shown. For a prompt, Text is what it returned; for a
// message, Text is the message and Prompt and Default are empty.
struct TShownDialog {
    enum class TKind { InputBox, MessageBox };

    TKind Kind{};
    std::string Caption;
    std::string Prompt;
    std::string Default;
    std::string Text;

    friend bool operator==(const TShownDialog&, const TShownDialog&) = default;
};

class TScriptedDialogs final : public IDialogs {
public:
    TScriptedDialogs();
    ~TScriptedDialogs() override;
    TScriptedDialogs(const TScriptedDialogs&) = delete;
    TScriptedDialogs& operator=(const TScriptedDialogs&) = delete;

    // Queues the answer of the next prompt: confirm with `text`. `whileOpen`, when
    // given, runs while that prompt is open (after it was recorded, before it
    // returns), as a hot key pressed inside the prompt would.
    TScriptedDialogs& Confirm(std::string text, std::function<void()> whileOpen = {});
    // Queues a cancelled prompt: it returns its default.
    TScriptedDialogs& Cancel(std::function<void()> whileOpen = {});

    // A prompt with no queued answer throws Exception naming the prompt.
    std::string InputBox(std::string_view caption, std::string_view prompt,
                         std::string_view defaultText) override;
    int MessageBox(std::string_view text, std::string_view caption, unsigned flags) override;

    [[nodiscard]] const std::vector<TShownDialog>& Shown() const noexcept { return shown_; }
    [[nodiscard]] std::size_t PendingAnswers() const noexcept { return answers_.size(); }
    // Forgets what was shown (the queued answers stay).
    void ClearShown() noexcept { shown_.clear(); }

    // Shorthands for building expected records.
    static TShownDialog Prompt(std::string caption, std::string defaultText, std::string result);
    static TShownDialog Message(std::string text, std::string caption);

private:
    struct TAnswer {
        std::optional<std::string> Text; // nullopt: cancelled
        std::function<void()> WhileOpen;
    };

    std::deque<TAnswer> answers_;
    std::vector<TShownDialog> shown_;
    IDialogs* previous_;
};

} // namespace quillet::platform
