// A bare Qt window: shows itself, reports the moment it is shown (monotonic
// clock, nanoseconds) and ends. The reference of configurator_bench.
// With --text it shows one line of text: the first text drawn starts the font
// system, which the bare window never pays and any window with text does.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1480, 870);
    std::optional<QLabel> text;
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0)
        text.emplace(QStringLiteral("Configuración de Cámara Lumo"), &window);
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
