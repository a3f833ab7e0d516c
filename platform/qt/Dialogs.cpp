#include "platform/qt/Dialogs.h"

#include "platform/Exceptions.h"
#include "platform/qt/OneLineEdit.h"
#include "platform/qt/Placement.h"
#include "platform/qt/WindowDestroyWatch.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace quillet::platform {
namespace {

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

IDialogs*& InstalledDialogs() {
    static IDialogs* installed = nullptr;
    return installed;
}

// Our own small prompt dialog rather than QInputDialog: QInputDialog offers no
// maximum length and places itself over its parent instead of the screen's centre.
class TInputDialog final : public QDialog {
public:
    TInputDialog(std::string_view caption, std::string_view prompt, std::string_view defaultText)
        : prompt_(new QLabel(ToQString(prompt), this)), edit_(new QLineEdit(this)) {
        setWindowTitle(ToQString(caption));
        setObjectName(QStringLiteral("InputBox"));
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
        setModal(true);

        prompt_->setObjectName(QStringLiteral("InputBoxPrompt"));
        prompt_->setWordWrap(true);
        // A screen reader names the field by its prompt.
        prompt_->setBuddy(edit_);
        edit_->setObjectName(QStringLiteral("InputBoxEdit"));
        MakeOneLine(*edit_, InputBoxMaxLength);
        edit_->setText(ToQString(defaultText));
        edit_->selectAll();

        auto* buttons = new QDialogButtonBox(this);
        QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
        buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
        ok->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

        auto* layout = new QVBoxLayout(this);
        layout->addWidget(prompt_);
        layout->addWidget(edit_);
        layout->addWidget(buttons);
        setMinimumWidth(320);
        edit_->setFocus();

        adjustSize();
    }

    [[nodiscard]] QString Text() const { return edit_->text(); }

protected:
    // Centred when first shown, not when built: only then does the native
    // window exist, and with it the frame (on Windows, the title bar and
    // borders); a frame measured before is empty and the dialog sits half a
    // title bar too low. The event comes before the window appears on the screen.
    void showEvent(QShowEvent* event) override {
        if (!centred_) {
            centred_ = true;
            if (const QScreen* screen = WorkingScreen()) {
                QRect frame = frameGeometry();
                frame.moveCenter(screen->availableGeometry().center());
                move(frame.topLeft());
            }
        }
        QDialog::showEvent(event);
    }

private:
    bool centred_ = false;
    QLabel* prompt_;
    QLineEdit* edit_;
};

} // namespace

std::string TQtDialogs::InputBox(std::string_view caption, std::string_view prompt,
                                 std::string_view defaultText) {
    TInputDialog dialog(caption, prompt, defaultText);
    // A prompt whose window another program destroys is cancelled (Qt would
    // wait on in its modal loop for a window that is gone).
    const TWindowDestroyWatch watch(dialog, [guard = QPointer<QDialog>(&dialog)] {
        QMetaObject::invokeMethod(guard.data(), &QDialog::reject);
    });
    if (dialog.exec() == QDialog::Accepted) {
        return dialog.Text().toStdString();
    }
    return std::string(defaultText);
}

int TQtDialogs::MessageBox(std::string_view text, std::string_view caption, unsigned flags) {
    if (flags != MB_OK) {
        throw Exception("Unsupported message box flags: " + std::to_string(flags));
    }
    QMessageBox box(QMessageBox::NoIcon, ToQString(caption), ToQString(text),
                    QMessageBox::NoButton);
    box.setObjectName(QStringLiteral("MessageBox"));
    // Read as its caption, then its text (the label's).
    box.setAccessibleName(ToQString(caption));
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    // A message whose window another program destroys counts as acknowledged.
    const TWindowDestroyWatch watch(box, [guard = QPointer<QMessageBox>(&box)] {
        QMetaObject::invokeMethod(guard.data(), &QMessageBox::accept);
    });
    box.exec();
    return IDOK;
}

IDialogs& Dialogs() {
    static TQtDialogs real;
    IDialogs* installed = InstalledDialogs();
    return installed != nullptr ? *installed : real;
}

IDialogs* SetDialogs(IDialogs* dialogs) noexcept {
    IDialogs* previous = InstalledDialogs();
    InstalledDialogs() = dialogs;
    return previous;
}

std::string InputBox(std::string_view caption, std::string_view prompt,
                     std::string_view defaultText) {
    return Dialogs().InputBox(caption, prompt, defaultText);
}

int MessageBox(std::string_view text, std::string_view caption, unsigned flags) {
    return Dialogs().MessageBox(text, caption, flags);
}

} // namespace quillet::platform
