#pragma once
// A fresh Form1 per test, shown, with scripted dialogs and the fake hot key
// backend installed before it exists (so no test grabs keys on a real display).

#include "literal/Literal.h"
#include "platform/qt/Memo.h"
#include "testing/HotKeyBackend_fake.h"
#include "testing/Printers.h"
#include "testing/ScriptedDialogs.h"
#include "testing/TestApplication.h"
#include "ui/Unit1.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quillet::testing {

using platform::TScriptedDialogs;
using platform::TShownDialog;

inline std::string Str(std::string_view text) {
    return std::string(text);
}

// A prompt as the row commands show it: caption and prompt are the same text.
inline TShownDialog Prompt(std::string_view text, std::string defaultText, std::string result) {
    return TScriptedDialogs::Prompt(Str(text), std::move(defaultText), std::move(result));
}
// A message of the row commands: caption "提示".
inline TShownDialog Notice(std::string_view text) {
    return TScriptedDialogs::Message(Str(text), Str(NoticeCaption));
}

inline TEntryRow Row(std::string caption) {
    return {std::move(caption), {}};
}
inline TEntryRow Row(std::string key, std::string value) {
    return {std::move(key), {std::move(value)}};
}

class Form1Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testing::TestApplication();
        Form = std::make_unique<TForm1>();
        Form->show();
    }
    void TearDown() override { Form.reset(); }

    template <typename T> T* Find(const char* name) const {
        return platform::testing::FindChild<T>(*Form, name);
    }
    QTableWidget* List() const { return Find<QTableWidget>("ListView1"); }
    // A memo's text exactly as it holds it (the text a full copy gives).
    QString Text(const char* memo) const { return Find<platform::TMemo>(memo)->Text(); }
    QRadioButton* Selector(TLiteralKind kind) const {
        static constexpr const char* names[] = {"RadioButton1", "RadioButton2", "RadioButton3"};
        return Find<QRadioButton>(names[static_cast<int>(kind)]);
    }

    // The columns of the row list: caption and width.
    std::vector<std::pair<std::string, int>> Columns() const {
        std::vector<std::pair<std::string, int>> columns;
        for (int c = 0; c < List()->columnCount(); ++c) {
            const QTableWidgetItem* header = List()->horizontalHeaderItem(c);
            columns.emplace_back(header ? header->text().toStdString() : std::string(),
                                 List()->columnWidth(c));
        }
        return columns;
    }

    // Selects a kind as a user does, with a mouse click on its selector.
    void Select(TLiteralKind kind) const {
        QTest::mouseClick(Selector(kind), Qt::LeftButton);
        ASSERT_TRUE(Selector(kind)->isChecked());
    }

    // Enters rows through the Add command (answers scripted), then forgets the
    // dialogs that this showed.
    void Enter(const std::vector<TEntryRow>& rows) {
        for (const TEntryRow& row : rows) {
            Dialogs.Confirm(row.Caption);
            for (const std::string& sub : row.SubItems) {
                Dialogs.Confirm(sub);
            }
            Form->N1()->trigger();
        }
        ASSERT_EQ(Dialogs.PendingAnswers(), 0U);
        Dialogs.ClearShown();
    }

    void SelectRow(int row) const { List()->selectRow(row); }

    platform::TFakeHotKeyBackendScope HotKeys; // installed before the form exists
    TScriptedDialogs Dialogs;                  // installed before the form exists, removed after it
    std::unique_ptr<TForm1> Form;
};

} // namespace quillet::testing
