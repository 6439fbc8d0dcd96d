// A bare Qt window: shows itself, reports the moment it has first been painted
// (monotonic clock, nanoseconds) and ends. With --text it shows one line of
// text: the first text drawn starts the font system, which any real window
// pays. That window is the reference of configurator_bench.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>
#include <optional>

#include "configurator/window/first_paint.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1480, 870);
    std::optional<QLabel> text;
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0)
        text.emplace(QStringLiteral("Configuración de Cámara Lumo"), &window);
    camaralumo::report_first_paint(&window, [&window] { window.close(); });
    window.show();
    return app.exec();
}
