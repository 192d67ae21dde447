// The start-up benchmark's control: a bare Qt Widgets window from the same tree and build type,
// shown and reported the way the program reports its own ("window shown" once the first paint is
// done), then ended. What the program takes beyond it is the program's own start-up.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.show();
    QTimer::singleShot(0, &app, [&app] {
        std::fputs("bare window: window shown\n", stdout);
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}
