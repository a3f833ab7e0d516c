// Time from the portal's Activated signal to the tool's OnHotKeys and to its
// Add prompt being shown, with the tool's form, the GlobalShortcuts portal
// backend and the stand-in portal. Run it through bench/portal_bench.sh, which
// starts a private bus, a headless weston and the stand-in (alone, or as the
// desktop's backend behind Debian's xdg-desktop-portal).
//
//   portal_latency_bench [activations]   (default 300, at least 200)
//
// The stand-in stamps CLOCK_MONOTONIC just before it sends Activated; the
// tool's side stamps the same clock when OnHotKeys runs and when the prompt
// receives its Show event. After each activation both prompts are answered
// (the row is added) before the next one.
//
// Then the flood (stand-in only): 10,000 Activated of Delete sent at once, and
// a click on the row list posted right after them; the time until the list
// receives it, five times (the window must keep answering while the backend
// works through the flood).
#include "literal/Literal.h"
#include "platform/qt/Application.h"
#include "testing/portal/StandinPortal.h"
#include "ui/Unit1.h"

#include "hotkeys/HotKeySpy.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace quillet;
using namespace std::chrono_literals;

std::uint64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

double Percentile(std::vector<double> values, double fraction) {
    std::ranges::sort(values);
    const auto index =
        static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

void Report(const char* what, const std::vector<double>& ms) {
    std::printf("%-36s median %.3f ms, p99 %.3f ms, min %.3f ms, max %.3f ms (n=%zu)\n", what,
                Percentile(ms, 0.5), Percentile(ms, 0.99), *std::ranges::min_element(ms),
                *std::ranges::max_element(ms), ms.size());
}

// Notes when a prompt is shown and answers it on the next turn of the loop.
class TPromptWatcher : public QObject {
public:
    std::uint64_t KeyPromptShown = 0;
    int Answered = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || watched->objectName() != QStringLiteral("InputBox")) {
            return false;
        }
        auto* dialog = static_cast<QWidget*>(watched);
        const auto* label = dialog->findChild<QLabel*>(QStringLiteral("InputBoxPrompt"));
        const std::string_view addPrompt = Vocabulary(TLiteralKind::lkDictionary).AddPrompt;
        if (label != nullptr && label->text().toStdString() == addPrompt) {
            KeyPromptShown = MonotonicNs();
        }
        QTimer::singleShot(0, dialog, [this, dialog] {
            dialog->findChild<QLineEdit*>(QStringLiteral("InputBoxEdit"))
                ->setText(QString::number(Answered));
            QMetaObject::invokeMethod(dialog, "accept");
            ++Answered;
        });
        return false;
    }
};

// Notes when the watched widget receives a mouse press.
class TClickWatcher : public QObject {
public:
    std::uint64_t At = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            At = MonotonicNs();
        }
        return false;
    }
};

// Five floods of 10,000 activations of Delete (with no row selected it does
// nothing: only the flood's own cost is measured), each followed by a click
// posted to the row list; the times from the click's posting to its arrival.
std::vector<double> Floods(testing::TPortalControl& portal, QWidget& form) {
    auto* list = form.findChild<QWidget*>(QStringLiteral("ListView1"));
    QWidget* target = list != nullptr
                          ? list->findChild<QWidget*>(QStringLiteral("qt_scrollarea_viewport"))
                          : nullptr;
    std::vector<double> times;
    if (target == nullptr) {
        return times;
    }
    TClickWatcher watcher;
    target->installEventFilter(&watcher);
    for (int i = 0; i < 5; ++i) {
        if (!portal.Flood("delete", 10'000)) {
            break;
        }
        watcher.At = 0;
        const std::uint64_t posted = MonotonicNs();
        const QPointF at(5, 5);
        QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, at,
                                                            target->mapToGlobal(at), Qt::LeftButton,
                                                            Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonRelease, at,
                                                            target->mapToGlobal(at), Qt::LeftButton,
                                                            Qt::NoButton, Qt::NoModifier));
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (watcher.At != 0) {
                loop.quit();
            }
        });
        poll.start();
        QTimer::singleShot(30s, &loop, &QEventLoop::quit);
        loop.exec();
        if (watcher.At == 0) {
            break;
        }
        times.push_back(static_cast<double>(watcher.At - posted) / 1e6);
        // The rest of the flood goes before the next one.
        QEventLoop drain;
        QTimer::singleShot(500ms, &drain, &QEventLoop::quit);
        drain.exec();
    }
    target->removeEventFilter(&watcher);
    return times;
}

} // namespace

int main(int argc, char** argv) {
    const int activations = std::max(200, argc > 1 ? std::atoi(argv[1]) : 300);
    if (!testing::OnPrivatePortalBus()) {
        std::fprintf(stderr, "portal_latency_bench: run it through bench/portal_bench.sh\n");
        return 2;
    }
    // The stand-in itself, or the stand-in desktop backend behind the real
    // frontend (bench/portal_bench.sh names it).
    const char* control = std::getenv("QUILLET_PORTAL_CONTROL");
    testing::TPortalControl portal(
        control != nullptr && *control != '\0' ? control : "org.freedesktop.portal.Desktop");
    int qtArgc = 1;
    char name[] = "quillet";
    char* qtArgv[] = {name, nullptr};
    platform::TApplication application(qtArgc, qtArgv);
    application.Initialize();
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quillet.Quillet"));
    application.SetTitle("Morvane");
    TForm1* Form1 = nullptr;
    application.CreateForm(Form1);

    std::uint64_t hotKeyAt = 0;
    hotkeys::THotKeySpy* spy = Form1->HotKeySpy1();
    const hotkeys::THotKeyEvent handler = spy->OnHotKeys;
    spy->OnHotKeys = [&](platform::TObject* sender, std::uint16_t index) {
        hotKeyAt = MonotonicNs();
        handler(sender, index);
    };
    TPromptWatcher watcher;
    qApp->installEventFilter(&watcher);

    std::vector<double> toHotKeys;
    std::vector<double> toPrompt;
    std::vector<double> floods;
    std::string session;
    int failures = 0;
    QTimer step;
    step.setInterval(1);
    // One state per tick: wait for the bind, then activate and wait for the
    // row, again and again.
    bool waiting = false;
    int rowsBefore = 0;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (session.empty()) {
            for (const auto& s : portal.Sessions()) {
                if (s.Open && s.Bound.size() == 3) {
                    session = s.Handle;
                }
            }
            return;
        }
        if (waiting) {
            if (static_cast<int>(Form1->Rows().size()) == rowsBefore) {
                return;
            }
            waiting = false;
            const std::uint64_t sent = portal.TakeActivateStamp(5s);
            if (sent == 0 || hotKeyAt < sent || watcher.KeyPromptShown < sent) {
                ++failures;
            } else {
                toHotKeys.push_back(static_cast<double>(hotKeyAt - sent) / 1e6);
                toPrompt.push_back(static_cast<double>(watcher.KeyPromptShown - sent) / 1e6);
            }
        }
        if (static_cast<int>(toHotKeys.size()) + failures >= activations) {
            step.stop();
            if (control == nullptr || *control == '\0') {
                floods = Floods(portal, *Form1);
            }
            Form1->close();
            return;
        }
        rowsBefore = static_cast<int>(Form1->Rows().size());
        hotKeyAt = 0;
        watcher.KeyPromptShown = 0;
        waiting = true;
        portal.ActivateAsync("insert");
    });
    step.start();
    QTimer::singleShot(600s, [&] {
        std::fprintf(stderr, "portal_latency_bench: gave up after 600 s\n");
        QApplication::exit(1);
    });
    const int code = application.Run();
    if (code != 0 || toHotKeys.empty()) {
        std::fprintf(stderr, "portal_latency_bench: no measurement (%d failures)\n", failures);
        return 1;
    }
    std::printf("platform: %s; %d activations, %d failed\n",
                QGuiApplication::platformName().toStdString().c_str(), activations, failures);
    Report("portal Activated -> OnHotKeys:", toHotKeys);
    Report("portal Activated -> Add prompt shown:", toPrompt);
    if (!floods.empty()) {
        Report("10,000 Activated, then a click answered:", floods);
    }
    return failures == 0 ? 0 : 1;
}
