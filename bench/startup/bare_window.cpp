// The references of the start-up benchmark. Built three ways:
// - bench_bare_window: the least a Qt 6 program can do to show a window, one QWidget of the
//   launcher's size and nothing else;
// - bench_bare_window_libs: the same window in a program that loads every library the launcher
//   loads (libcurl and what it pulls in, OpenSSL, libzip, libsodium, Qt Network and Concurrent),
//   none of them used: what loading them costs before anything is drawn;
// - bench_bare_window_text: that, and one line of text on the window, which makes fontconfig read
//   its configuration and load a font, as any window with a caption does.
#include <QApplication>
#include <QWidget>
#ifdef TW_BARE_TEXT
#include <QLabel>
#endif

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(655, 373);
#ifdef TW_BARE_TEXT
    auto* text = new QLabel(QStringLiteral("Tidewrack"), &window);
    text->move(10, 10);
#endif
    window.show();
    return app.exec();
}
