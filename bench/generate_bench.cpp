// Generate with large lines: the time from a click on Generate to the line
// shown in the output area and the window taking events again, on a real X
// server, against its floor measured in the same run: BuildLiteral making the
// same line and the plain text set into a bare QPlainTextEdit of the output
// area's size, until shown and responsive. List rows of 255 characters; the
// median of several runs each. The figure is the ratio of the medians,
// Generate / floor; the target is at most 1.2 at every size measured.
//
// The bare area does not wrap: laying out one line of this length wrapped,
// in one paragraph, takes Qt about a minute at 1,000 rows. Unwrapped it still
// grows faster than the line (a quarter second at 1,000 rows, four at 5,000),
// so the floor is measured up to 5,000 rows, three runs each.
//
//   generate_bench
//
// The program is the real one, made by its main block, with the fake hot key
// backend, so the benchmark grabs no keys.
#include "app/Program.h"
#include "literal/Literal.h"
#include "platform/qt/Memo.h"
#include "testing/HotKeyBackend_fake.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using quillet::TEntryRow;
using quillet::TLiteralKind;

// Row `i`: 255 characters, its own letter pattern.
std::string RowText(int i) {
    std::string text(255, 'a');
    for (std::size_t k = 0; k < text.size(); ++k) {
        text[k] = static_cast<char>('a' + (static_cast<std::size_t>(i) + k) % 26);
    }
    return text;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Notes the paints of a widget.
class TPaintWatch final : public QObject {
public:
    explicit TPaintWatch(QWidget& widget) { widget.installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            Painted = true;
        }
        return QObject::eventFilter(watched, event);
    }
    bool Painted = false;
};

// Runs the event loop until a timer posted now has fired: every event that
// was waiting (the repaint included) has been handled by then.
void UntilResponsive() {
    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    while (!fired) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Clicks `button`, then waits for a paint of `shown` and for the loop to take
// events again; returns the milliseconds from the click on.
double TimeClick(QPushButton& button, QWidget& shown) {
    TPaintWatch watch(shown);
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(&button, Qt::LeftButton);
    while (!watch.Painted) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    UntilResponsive();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The floor: BuildLiteral makes the line, and its plain text goes into a bare
// QPlainTextEdit (shown, of the output area's size, emptied before), until it
// is painted and the loop takes events again.
double TimeFloor(QPlainTextEdit& bare, const std::vector<TEntryRow>& rows) {
    bare.setPlainText(QString());
    UntilResponsive();
    TPaintWatch watch(*bare.viewport());
    QElapsedTimer timer;
    timer.start();
    const std::string line = quillet::BuildLiteral(TLiteralKind::lkList, rows, "zov");
    bare.setPlainText(QString::fromStdString(line) + QLatin1Char('\n'));
    while (!watch.Painted) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    UntilResponsive();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    quillet::TProgram program(argc, argv, [](quillet::platform::THotKeyProgram) {
        return std::make_unique<quillet::platform::TFakeHotKeyBackend>();
    });
    quillet::TForm1* form = &program.Form1();
    form->show();
    if (!QTest::qWaitForWindowExposed(form)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    form->findChild<QRadioButton*>(QStringLiteral("RadioButton2"))->click();
    auto* generate = form->findChild<QPushButton*>(QStringLiteral("Button1"));
    auto* memo = form->findChild<quillet::platform::TMemo*>(QStringLiteral("Memo1"));
    QTableWidget* list = form->ListView1();
    QPlainTextEdit bare;
    bare.setLineWrapMode(QPlainTextEdit::NoWrap); // see the top of the file
    bare.resize(memo->size());
    bare.show();
    if (!QTest::qWaitForWindowExposed(&bare)) {
        std::fprintf(stderr, "the floor's text area was not shown\n");
        return 1;
    }

    std::printf("Generate, List of rows of 255 characters: click -> line shown and window "
                "responsive, against the floor: BuildLiteral + setPlainText into a bare "
                "QPlainTextEdit (medians, ms)\n");
    std::printf("%8s %12s %6s %12s %12s %8s\n", "rows", "line chars", "runs", "Generate", "floor",
                "ratio");
    constexpr double Target = 1.2;
    bool met = true;
    struct TPoint {
        int Rows;
        int Runs;
        int FloorRuns; // 0: the floor is not measured
    };
    std::vector<std::pair<int, double>> generateTimes;
    for (const TPoint point : {TPoint{1000, 7, 3}, TPoint{5000, 7, 3}, TPoint{50000, 5, 0}}) {
        // The rows, entered straight into the list (not timed).
        list->setRowCount(0);
        list->setRowCount(point.Rows);
        std::vector<TEntryRow> rows;
        rows.reserve(static_cast<std::size_t>(point.Rows));
        for (int i = 0; i < point.Rows; ++i) {
            rows.push_back({RowText(i), {}});
            list->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(rows.back().Caption)));
        }
        const std::string expected = quillet::BuildLiteral(TLiteralKind::lkList, rows, "zov");

        std::vector<double> generated;
        std::vector<double> floor;
        for (int run = 0; run < point.Runs; ++run) {
            memo->SetText(QString()); // each run replaces an empty area
            UntilResponsive();
            generated.push_back(TimeClick(*generate, *memo->viewport()));
            if (run < point.FloorRuns) {
                floor.push_back(TimeFloor(bare, rows));
            }
        }
        if (memo->Text() != QString::fromStdString(expected) + QLatin1Char('\n')) {
            std::fprintf(stderr, "the output area does not hold the line\n");
            return 1;
        }
        generateTimes.emplace_back(point.Rows, Median(generated));
        if (floor.empty()) {
            std::printf("%8d %12zu %6d %12.1f %12s %8s\n", point.Rows, expected.size(), point.Runs,
                        Median(generated), "-", "-");
        } else {
            const double ratio = Median(generated) / Median(floor);
            met = met && ratio <= Target;
            std::printf("%8d %12zu %6d %12.1f %12.1f %8.2f\n", point.Rows, expected.size(),
                        point.Runs, Median(generated), Median(floor), ratio);
        }
        std::fflush(stdout);
    }
    const double growth = generateTimes.back().second / generateTimes.front().second;
    std::printf("growth of Generate from 1,000 to 50,000 rows (50x the line): %.1fx\n", growth);
    std::printf("target: ratio Generate/floor <= %.2f at every size measured: %s\n", Target,
                met ? "met" : "NOT met");
    std::printf("targets: 5,000 rows < 200 ms: %s; 50,000 rows < 2000 ms: %s\n",
                generateTimes[1].second < 200 ? "met" : "MISSED",
                generateTimes[2].second < 2000 ? "met" : "MISSED");
    return 0;
}
