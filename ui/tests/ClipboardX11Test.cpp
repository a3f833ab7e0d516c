// What a user pastes into the prompts and the variable name and copies out of
// the output area, through the real X clipboard with another program (xclip)
// on the other side, on the X server that test.sh starts: line breaks become
// the spaces the fields show, the prompt keeps at most 255 whole characters,
// and the copied line is the generated one, which Python's own parser reads
// back as exactly the rows that the prompts showed (literal/tests's judge).
#include "literal/Literal.h"
#include "platform/qt/Memo.h"
#include "testing/Printers.h"
#include "testing/X11TestApplication.h"
#include "ui/Unit1.h"
#include "ui/tests/RealUser.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quillet::testing {
namespace {

using enum TLiteralKind;

// The prompt's edit field that is open now ("" when none is).
QString PromptText() {
    const QWidget* modal = QApplication::activeModalWidget();
    const auto* edit =
        modal ? modal->findChild<QLineEdit*>(QStringLiteral("InputBoxEdit")) : nullptr;
    return edit ? edit->text() : QString();
}

// The standard output of `command` (run by the shell).
std::string Output(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
            output.append(buffer.data(), n);
        }
        pclose(pipe);
    }
    return output;
}

// A JSON string: quotes, backslashes and control characters escaped.
std::string Json(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            std::array<char, 8> escaped{};
            std::snprintf(escaped.data(), escaped.size(), "\\u%04x", c);
            out += escaped.data();
        } else {
            out += c;
        }
    }
    return out + '"';
}

// Another program that owns the clipboard and serves `text` until another
// owner takes it (or this object ends it).
class TClipboardOwner {
public:
    TClipboardOwner(TRealUser& user, const std::string& text)
        : File_(std::filesystem::path(::testing::TempDir()) / "quillet_clipboard.txt") {
        std::ofstream(File_, std::ios::binary) << text;
        Xclip_.start(QStringLiteral("xclip"),
                     {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                      QStringLiteral("-quiet"), QStringLiteral("-i"),
                      QString::fromStdString(File_.string())});
        if (!Xclip_.waitForStarted(5000)) {
            TRealUser::Fail("xclip did not start");
        }
        for (int tries = 0; Output("xclip -o -selection clipboard") != text; ++tries) {
            if (tries == 500) {
                TRealUser::Fail("xclip never owned the clipboard");
            }
            user.X().Sync();
            QTest::qSleep(10);
        }
    }
    ~TClipboardOwner() {
        if (Xclip_.state() != QProcess::NotRunning) {
            Xclip_.kill();
            Xclip_.waitForFinished(5000);
        }
        std::filesystem::remove(File_);
    }
    TClipboardOwner(const TClipboardOwner&) = delete;
    TClipboardOwner& operator=(const TClipboardOwner&) = delete;

private:
    std::filesystem::path File_;
    QProcess Xclip_;
};

// Presses the key of `keysym` with Control held (Ctrl+A, Ctrl+C, Ctrl+V).
void PressWithControl(TRealUser& user, std::uint32_t keysym) {
    user.X().Type(user.X().KeycodeOf(keysym), {user.X().KeycodeOf(KeysymControlL)});
    user.X().Sync();
}

class Form1Clipboard : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLET_SKIP_WITHOUT_X_DISPLAY();
        platform::testing::X11TestApplication();
        Form = std::make_unique<TForm1>();
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        platform::testing::FindChild<QRadioButton>(*Form, "RadioButton2")->click();
        ASSERT_EQ(Form->SelectedKind(), lkList);
    }
    void TearDown() override { Form.reset(); }

    std::unique_ptr<TForm1> Form;
};

TEST_F(Form1Clipboard, PastedRowsAndNameCopyOutAsThePythonLineOfWhatWasShown) {
    const std::string emoji = "\U0001F600";
    std::string emoji300;
    std::string emoji255;
    for (int i = 0; i < 300; ++i) {
        emoji300 += emoji;
        emoji255 += i < 255 ? emoji : "";
    }
    const std::string x254(254, 'x');
    const std::string unusual = "a\u00a0b\u2028c\u2029d\ufdd0e\ufdd1f";
    struct TPaste {
        std::string Pasted;
        std::string Row;
    };
    const std::vector<TPaste> pastes{
        {"line1\nline2", "line1 line2"},
        {"a\r\nb\rc\n", "a b c "},
        {emoji300, emoji255},     // 255 characters, no half of one
        {x254 + "e\u0301", x254}, // a base goes with its mark
        {unusual, unusual},       // kept exactly
    };
    const std::string pastedName = "zov\r\n";
    const std::string name = "zov ";
    const std::string_view prompt = Vocabulary(lkList).AddPrompt;

    std::string copied;
    RunUser([&](TRealUser& user) {
        for (const TPaste& paste : pastes) {
            const TClipboardOwner owner(user, paste.Pasted);
            user.Press(KeysymInsert);
            user.Focus(prompt);
            PressWithControl(user, KeysymV);
            const QString shown = QString::fromStdString(paste.Row);
            user.WaitUntil([&] { return PromptText() == shown; }, "the pasted text in the prompt");
            const std::size_t before = OnGui([this] { return Form->Rows().size(); });
            user.Press(KeysymReturn);
            user.WaitUntil([&] { return Form->Rows().size() == before + 1; }, "the new row");
        }
        {
            const TClipboardOwner owner(user, pastedName);
            user.Focus(Form.get());
            QLineEdit* edit1 = OnGui([this] {
                QLineEdit* edit = platform::testing::FindChild<QLineEdit>(*Form, "Edit1");
                edit->setFocus();
                return edit;
            });
            PressWithControl(user, KeysymA);
            PressWithControl(user, KeysymV);
            user.WaitUntil([&] { return edit1->text() == QString::fromStdString(name); },
                           "the pasted name in Edit1");
        }
        OnGui([this] { platform::testing::FindChild<QPushButton>(*Form, "Button1")->click(); });
        OnGui(
            [this] { platform::testing::FindChild<platform::TMemo>(*Form, "Memo1")->setFocus(); });
        PressWithControl(user, KeysymA);
        PressWithControl(user, KeysymC);
        user.WaitUntil([] { return QGuiApplication::clipboard()->ownsClipboard(); },
                       "the copy to own the clipboard");
        copied = Output("timeout 10 xclip -o -selection clipboard");
    });

    std::vector<TEntryRow> rows;
    for (const TPaste& paste : pastes) {
        rows.push_back({paste.Row, {}});
    }
    EXPECT_EQ(Form->Rows(), rows);
    EXPECT_EQ(copied, BuildLiteral(lkList, rows, name) + "\n");

    // Python reads the copied line back as the rows.
    const auto cases = std::filesystem::path(::testing::TempDir()) / "quillet_copied_line.jsonl";
    {
        std::ofstream out(cases, std::ios::binary);
        out << "{\"line\":" << Json(copied) << ",\"name\":" << Json(name)
            << ",\"kind\":\"list\",\"items\":[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out << (i > 0 ? "," : "") << Json(rows[i].Caption);
        }
        out << "]}\n";
    }
    const std::string report = Output(std::string("\"") + QUILLET_PYTHON + "\" \"" +
                                      QUILLET_JUDGE_SCRIPT + "\" \"" + cases.string() + "\" 2>&1");
    EXPECT_NE(report.find("checked 1 lines, 0 mismatches"), std::string::npos) << report;
    std::filesystem::remove(cases);
}

} // namespace
} // namespace quillet::testing
