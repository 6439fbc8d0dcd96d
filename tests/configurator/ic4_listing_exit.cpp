// A configurator window closed while its IC4 listing is still inside the
// camera SDK (the substitute, whose device list is slow): the window goes, the
// program returns from main, and only while the process is already ending,
// after the statics created during main are gone, does the listing come back
// out of the SDK. The program must then neither crash nor hang; it says
// "exit clean" once the listing has returned and the thread had time to end.
//   ic4_listing_exit INI
// with CAMARALUMO_IC4_LIBRARY naming the substitute and IC4SIM_DEVICES its file.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "camera/capture/ic4_runtime.h"
#include "configurator/window/configurator_window.h"

namespace {

using namespace camaralumo;

// The substitute's count of device lists inside their delay, taken through
// the program's own handle of the library (no reference of ours keeps it).
int (*lists_in_flight)() = nullptr;

// Built before main, so its destructor runs after the statics main creates.
struct AwaitListingAtExit {
    bool armed = false;
    ~AwaitListingAtExit() {
        if (!armed) return;
        // Calls into the SDK: it must still be loaded.
        while (lists_in_flight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The listing thread's way back: the window it would report to is gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::printf("exit clean\n");
        std::fflush(stdout);
    }
} await_listing;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    configure_ic4_environment();  // as the program does
    {
        QApplication app(argc, argv);
        SessionOptions options;
        options.program_dir = std::filesystem::path(argv[1]).parent_path();
        options.apply_logging_settings = false;
        auto window = make_configurator_window(argv[1], options, [](const Notice& n) {
            std::printf("notice %s: %s\n", n.title.c_str(), n.text.c_str());
        });
        if (!window) return 3;
        window->set_notice_handler([](const Notice& n) {
            std::printf("notice %s\n", n.title.c_str());
            std::fflush(stdout);
        });
        window->show();
        lists_in_flight = reinterpret_cast<int (*)()>(
            ic4_sdk().dynamic_library().symbol("ic4sim_device_lists_in_flight"));
        if (lists_in_flight == nullptr) return 4;
        window->findChild<QPushButton*>("ic4ListButton")->click();
        if (!QTest::qWaitFor([] { return lists_in_flight() > 0; }, 10000)) return 5;
        std::printf("listing\n");
        std::fflush(stdout);
        await_listing.armed = true;
        window->close();
        window.reset();
    }
    return 0;
}
