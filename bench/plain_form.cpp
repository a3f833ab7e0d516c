// The floor of the start-up benchmark: the tool's main window as plain Qt code
// (plain_form_widgets.h). What the tool takes beyond it to show its window is
// its own doing.

#include "bench/plain_form_widgets.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget form;
    quillet::bench::BuildPlainForm(form);
    form.show();
    return QApplication::exec();
}
