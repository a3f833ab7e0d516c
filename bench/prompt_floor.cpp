// The floor of the press -> prompt benchmark: the least any program with the
// tool's window must do to answer a system-wide Insert with a prompt. Its main
// window is the tool's widget set in plain code (plain_form_widgets.h, as the
// start-up floor shows it), titled "prompt floor" so that the benchmark tells
// it from the tool. It holds Insert (a grab on the X server's root window; on
// Windows RegisterHotKey for a message-only window, whose procedure receives
// WM_HOTKEY, as the tool's hidden window does) and, on each press, shows a
// modal Qt dialog with a label, a line edit and two buttons, captioned and
// worded like the tool's Add prompt; a prompt cancelled or left empty is
// answered with the tool's message, as the tool answers it, so that each cycle
// shows and tears down the same windows. prompt_latency_bench runs it beside
// the tool in the same run.

#include "bench/plain_form_widgets.h"
#include "literal/Literal.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QTimer>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#endif

namespace {

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void ShowPrompt() {
    const quillet::TKindVocabulary& vocabulary =
        quillet::Vocabulary(quillet::TLiteralKind::lkDictionary);
    const QString text = ToQString(vocabulary.AddPrompt);
    QDialog dialog;
    dialog.setWindowTitle(text);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(text, &dialog));
    auto* edit = new QLineEdit(&dialog);
    layout->addWidget(edit);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("确定"), &dialog);
    auto* cancel = new QPushButton(QStringLiteral("取消"), &dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    edit->setFocus();
    if (dialog.exec() == QDialog::Accepted && !edit->text().isEmpty()) {
        return;
    }
    // An empty answer, as the tool gives it: a message with one button.
    QMessageBox box(QMessageBox::NoIcon, ToQString(quillet::NoticeCaption),
                    ToQString(vocabulary.EmptyMessage), QMessageBox::NoButton);
    QPushButton* acknowledge = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.setDefaultButton(acknowledge);
    box.setEscapeButton(acknowledge);
    box.exec();
}

#ifdef _WIN32

constexpr int InsertId = 1;

// The hot key's window: WM_HOTKEY comes to its procedure through Qt's message
// loop, and the prompt opens from there, as the tool's does.
LRESULT CALLBACK HotKeyWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_HOTKEY && wParam == InsertId) {
        ShowPrompt();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool HoldInsert(QApplication&) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &HotKeyWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"PromptFloorHotKeyWindow";
    if (RegisterClassExW(&windowClass) == 0) {
        return false;
    }
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, windowClass.hInstance, nullptr);
    return window != nullptr && RegisterHotKey(window, InsertId, MOD_NOREPEAT, VK_INSERT) != 0;
}

#else

struct TFree {
    void operator()(void* p) const noexcept { std::free(p); }
};

// A connection of its own, watched by the Qt loop; every pending event is read
// on each wake-up.
bool HoldInsert(QApplication& application) {
    static xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
        xcb_key_symbols_alloc(connection), &xcb_key_symbols_free);
    constexpr xcb_keysym_t Insert = 0xff63;
    std::unique_ptr<xcb_keycode_t, TFree> codes(xcb_key_symbols_get_keycode(symbols.get(), Insert));
    if (!codes || *codes == XCB_NO_SYMBOL) {
        return false;
    }
    std::unique_ptr<xcb_generic_error_t, TFree> error(xcb_request_check(
        connection, xcb_grab_key_checked(connection, 0, root, XCB_MOD_MASK_ANY, *codes,
                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    if (error) {
        return false;
    }
    auto* notifier = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read,
                                         &application);
    const auto drain = [] {
        bool pressed = false;
        while (std::unique_ptr<xcb_generic_event_t, TFree> event{xcb_poll_for_event(connection)}) {
            pressed = pressed || (event->response_type & 0x7F) == XCB_KEY_PRESS;
        }
        if (pressed) {
            // Not from inside aboutToBlock: the dialog runs a loop of its own.
            QTimer::singleShot(0, &ShowPrompt);
        }
    };
    QObject::connect(notifier, &QSocketNotifier::activated, &application, drain);
    // A reply read by xcb may have brought events into its queue, which the
    // socket no longer shows.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &application, drain);
    return true;
}

#endif

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (!HoldInsert(application)) {
        std::fprintf(stderr, "prompt_floor: cannot hold Insert\n");
        return 1;
    }
    QWidget window;
    quillet::bench::BuildPlainForm(window);
    window.setWindowTitle(QStringLiteral("prompt floor"));
    window.show();
    return QApplication::exec();
}
