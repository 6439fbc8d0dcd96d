// A bare Qt window with one line of text: shows itself, reports the moment it
// is shown (monotonic clock, nanoseconds) and ends. Beside the bare window it
// shows what the font system's first use costs any window that draws text.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1480, 870);
    QLabel text(QStringLiteral("Configuración de Cámara Lumo"), &window);
    window.show();
    QTimer::singleShot(0, &window, [&] {
        std::printf("shown %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count()));
        std::fflush(stdout);
        window.close();
    });
    return app.exec();
}
