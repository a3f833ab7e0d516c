// Time from the portal's Activated signal to the tool's OnHotKeys and to its
// Add prompt being shown, with the tool's form, the GlobalShortcuts portal
// backend and the stand-in portal; and, as its floor, the same program on X11
// from an XTest press of Insert. Run it through bench/portal_bench.sh, which
// starts a private bus, a headless weston and the stand-in (alone, or as the
// desktop's backend behind Debian's xdg-desktop-portal), and a private Xvfb
// for the X11 runs, and prints the ratio of the two.
//
//   portal_latency_bench [--x11] [--samples FILE] [activations]
//                                          (default 300, at least 200)
//
// The stand-in stamps CLOCK_MONOTONIC just before it sends Activated and again
// just after it has handed it to its connection (on X11 the benchmark stamps
// just before its XTest press); the tool's side stamps the same clock when
// OnHotKeys runs and when the prompt receives its Show event. So each figure
// splits into the sender's own work, the way to OnHotKeys (the bus and the
// backend, or the X server and the X11 backend) and Qt's work from OnHotKeys
// to the prompt shown. After each activation both prompts are answered (the
// row is added) before the next one. With --samples, the times to OnHotKeys
// and to the prompt are appended to FILE, a pair a line, for the script.
//
// Then the flood (stand-in only): 10,000 Activated of Delete sent at once, and
// a click on the row list posted right after them; the time until the list
// receives it, five times (the window must keep answering while the backend
// works through the flood).
#include "app/Program.h"
#include "literal/Literal.h"
#include "testing/Keysyms.h"
#include "testing/XClient.h"
#include "testing/portal/StandinPortal.h"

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
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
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
    std::printf("%-42s median %.3f ms, p99 %.3f ms, min %.3f ms, max %.3f ms (n=%zu)\n", what,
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

// Where the presses come from: the portal (through its control object) or,
// on X11, another X client's XTest press of Insert.
class TPresser {
public:
    explicit TPresser(bool x11) {
        if (x11) {
            x_ = std::make_unique<testing::TXClient>();
            insert_ = x_->KeycodeOf(testing::keysyms::KeysymInsert);
            return;
        }
        // The stand-in itself, or the stand-in desktop backend behind the real
        // frontend (bench/portal_bench.sh names it).
        const char* control = std::getenv("QUILLET_PORTAL_CONTROL");
        portal_ = std::make_unique<testing::TPortalControl>(
            control != nullptr && *control != '\0' ? control : "org.freedesktop.portal.Desktop");
    }

    [[nodiscard]] bool Usable() const { return portal_ || x_->Connected(); }
    testing::TPortalControl* Portal() { return portal_.get(); }

    // Whether the tool holds its three keys: bound by the portal; on X11 the
    // grabs are made before the form is shown.
    bool Ready() {
        if (x_ || bound_) {
            return true;
        }
        for (const auto& s : portal_->Sessions()) {
            bound_ = bound_ || (s.Open && s.Bound.size() == 3);
        }
        return bound_;
    }

    void Press() {
        if (x_) {
            sent_ = MonotonicNs();
            x_->Type(insert_);
        } else {
            portal_->ActivateAsync("insert");
        }
    }

    // When the last press was sent: the sender's stamps just before it began
    // and (portal only) just after it had handed Activated to the bus; 0 when
    // not known.
    struct TSent {
        std::uint64_t Begun = 0;
        std::uint64_t Handed = 0;
    };
    TSent SentAt() {
        if (x_) {
            return {sent_, 0};
        }
        const std::uint64_t begun = portal_->TakeActivateStamp(5s);
        return {begun, begun != 0 ? portal_->ActivatedSent() : 0};
    }

private:
    std::unique_ptr<testing::TPortalControl> portal_;
    std::unique_ptr<testing::TXClient> x_;
    xcb_keycode_t insert_ = 0;
    std::uint64_t sent_ = 0;
    bool bound_ = false;
};

} // namespace

int main(int argc, char** argv) {
    bool x11 = false;
    const char* samplesFile = nullptr;
    int activations = 300;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--x11") == 0) {
            x11 = true;
        } else if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
            samplesFile = argv[++i];
        } else {
            activations = std::atoi(argv[i]);
        }
    }
    activations = std::max(200, activations);
    if (!x11 && !testing::OnPrivatePortalBus()) {
        std::fprintf(stderr, "portal_latency_bench: run it through bench/portal_bench.sh\n");
        return 2;
    }
    TPresser presser(x11);
    if (!presser.Usable()) {
        std::fprintf(stderr, "portal_latency_bench: --x11 needs an X display ($DISPLAY)\n");
        return 2;
    }
    int qtArgc = 1;
    char name[] = "quillet";
    char* qtArgv[] = {name, nullptr};
    TProgram program(qtArgc, qtArgv);
    TForm1* Form1 = &program.Form1();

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
    std::vector<double> sending; // the stand-in's own work, Activate to handed over
    std::vector<double> qtWork;  // OnHotKeys to the prompt shown
    std::vector<double> floods;
    int failures = 0;
    QTimer step;
    step.setInterval(1);
    // One state per tick: wait for the bind, then activate and wait for the
    // row, again and again.
    bool waiting = false;
    int rowsBefore = 0;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (!presser.Ready()) {
            return;
        }
        if (waiting) {
            if (static_cast<int>(Form1->Rows().size()) == rowsBefore) {
                return;
            }
            waiting = false;
            const auto sent = presser.SentAt();
            const std::uint64_t shown = watcher.KeyPromptShown;
            if (sent.Begun == 0 || hotKeyAt < sent.Begun || shown < hotKeyAt) {
                ++failures;
            } else {
                toHotKeys.push_back(static_cast<double>(hotKeyAt - sent.Begun) / 1e6);
                toPrompt.push_back(static_cast<double>(shown - sent.Begun) / 1e6);
                qtWork.push_back(static_cast<double>(shown - hotKeyAt) / 1e6);
                if (sent.Handed >= sent.Begun && sent.Handed <= hotKeyAt) {
                    sending.push_back(static_cast<double>(sent.Handed - sent.Begun) / 1e6);
                }
            }
        }
        if (static_cast<int>(toHotKeys.size()) + failures >= activations) {
            step.stop();
            const char* control = std::getenv("QUILLET_PORTAL_CONTROL");
            if (presser.Portal() != nullptr && (control == nullptr || *control == '\0')) {
                floods = Floods(*presser.Portal(), *Form1);
            }
            Form1->close();
            return;
        }
        rowsBefore = static_cast<int>(Form1->Rows().size());
        hotKeyAt = 0;
        watcher.KeyPromptShown = 0;
        waiting = true;
        presser.Press();
    });
    step.start();
    QTimer::singleShot(600s, [&] {
        std::fprintf(stderr, "portal_latency_bench: gave up after 600 s\n");
        QApplication::exit(1);
    });
    const int code = program.Run();
    if (code != 0 || toHotKeys.empty()) {
        std::fprintf(stderr, "portal_latency_bench: no measurement (%d failures)\n", failures);
        return 1;
    }
    std::printf("platform: %s, hot keys: %s; %d activations, %d failed\n",
                QGuiApplication::platformName().toStdString().c_str(), x11 ? "X11" : "portal",
                activations, failures);
    const char* from = x11 ? "X11 press" : "portal Activated";
    Report((std::string(from) + " -> OnHotKeys:").c_str(), toHotKeys);
    Report((std::string(from) + " -> Add prompt shown:").c_str(), toPrompt);
    if (!sending.empty()) {
        Report("  of which the stand-in's sending:", sending);
    }
    Report("  of which OnHotKeys -> prompt shown:", qtWork);
    if (!floods.empty()) {
        Report("10,000 Activated, then a click answered:", floods);
    }
    if (samplesFile != nullptr) {
        std::ofstream out(samplesFile, std::ios::app);
        for (std::size_t i = 0; i < toPrompt.size(); ++i) {
            out << toHotKeys[i] << ' ' << toPrompt[i] << '\n';
        }
    }
    return failures == 0 ? 0 : 1;
}
