// The reference of the start-up benchmark: the least a Qt 6 program can do to show a window, one
// QWidget of the launcher's size and nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(655, 373);
    window.show();
    return app.exec();
}
