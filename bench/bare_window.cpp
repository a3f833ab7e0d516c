// The reference for the start-up benchmark: a Qt 6 program that shows one empty
// QWidget and runs its event loop.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.show();
    return QApplication::exec();
}
