// Generate with large lines: the time from a click on Generate to the line
// shown in the output area and the window taking events again, on a real X
// server, beside the time BuildLiteral alone takes for the same line (the
// floor). List rows of 255 characters; the median of several runs each.
//
//   generate_bench [--before]
//
// --before also times, once at 1,000 rows, the output area as it was: the
// whole line handed to a word-wrapped QPlainTextEdit in one paragraph.
// The hot keys are the fake backend's, so the benchmark grabs no keys.
#include "literal/Literal.h"
#include "platform/qt/Application.h"
#include "platform/qt/Memo.h"
#include "testing/HotKeyBackend_fake.h"
#include "ui/Unit1.h"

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
#include <cstring>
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

double TimeBuildLiteral(const std::vector<TEntryRow>& rows) {
    QElapsedTimer timer;
    timer.start();
    const std::string line = quillet::BuildLiteral(TLiteralKind::lkList, rows, "zov");
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (line.size() < rows.size() * 255) {
        std::fprintf(stderr, "BuildLiteral wrote too little\n");
    }
    return ms;
}

// The output area as it was: one word-wrapped paragraph for the whole line.
double TimeBefore(const std::string& line) {
    QPlainTextEdit memo;
    memo.resize(300, 176);
    memo.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    memo.show();
    static_cast<void>(QTest::qWaitForWindowExposed(&memo));
    TPaintWatch watch(*memo.viewport());
    QElapsedTimer timer;
    timer.start();
    memo.setPlainText(QString::fromStdString(line) + QLatin1Char('\n'));
    while (!watch.Painted) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    UntilResponsive();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const bool before = argc > 1 && std::strcmp(argv[1], "--before") == 0;
    quillet::platform::TFakeHotKeyBackendScope fakeKeys;
    quillet::platform::TApplication application(argc, argv);
    application.Initialize();
    application.SetTitle("Morvane");

    auto form = std::make_unique<quillet::TForm1>();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    form->findChild<QRadioButton*>(QStringLiteral("RadioButton2"))->click();
    auto* generate = form->findChild<QPushButton*>(QStringLiteral("Button1"));
    auto* memo = form->findChild<quillet::platform::TMemo*>(QStringLiteral("Memo1"));
    QTableWidget* list = form->ListView1();

    std::printf("Generate, List of rows of 255 characters: click -> line shown and window "
                "responsive, beside BuildLiteral alone (medians, ms)\n");
    std::printf("%8s %12s %6s %12s %14s\n", "rows", "line chars", "runs", "Generate",
                "BuildLiteral");
    struct TPoint {
        int Rows;
        int Runs;
    };
    std::vector<std::pair<int, double>> generateTimes;
    for (const TPoint point : {TPoint{1000, 7}, TPoint{5000, 7}, TPoint{50000, 5}}) {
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
        std::vector<double> built;
        for (int run = 0; run < point.Runs; ++run) {
            memo->SetText(QString()); // each run replaces an empty area
            UntilResponsive();
            generated.push_back(TimeClick(*generate, *memo->viewport()));
            built.push_back(TimeBuildLiteral(rows));
        }
        if (memo->Text() != QString::fromStdString(expected) + QLatin1Char('\n')) {
            std::fprintf(stderr, "the output area does not hold the line\n");
            return 1;
        }
        generateTimes.emplace_back(point.Rows, Median(generated));
        std::printf("%8d %12zu %6d %12.1f %14.2f\n", point.Rows, expected.size(), point.Runs,
                    Median(generated), Median(built));
        std::fflush(stdout);
    }
    const double growth = generateTimes.back().second / generateTimes.front().second;
    std::printf("growth of Generate from 1,000 to 50,000 rows (50x the line): %.1fx\n", growth);
    std::printf("targets: 5,000 rows < 200 ms: %s; 50,000 rows < 2000 ms: %s\n",
                generateTimes[1].second < 200 ? "met" : "MISSED",
                generateTimes[2].second < 2000 ? "met" : "MISSED");

    if (before) {
        std::vector<TEntryRow> rows;
        for (int i = 0; i < 1000; ++i) {
            rows.push_back({RowText(i), {}});
        }
        const double ms = TimeBefore(quillet::BuildLiteral(TLiteralKind::lkList, rows, "zov"));
        std::printf("before, 1,000 rows in one word-wrapped paragraph: %.0f ms (one run)\n", ms);
    }
    form.reset();
    return 0;
}
