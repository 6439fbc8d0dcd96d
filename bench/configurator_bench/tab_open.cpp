#include "bench/configurator_bench/tab_open.h"

#include <QApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <memory>

#include "configurator/window/configurator_window.h"
#include "configurator/window/first_paint.h"

namespace camaralumo::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the event loop until `done` or 10 s; false on time-out.
bool process_until(const bool& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!done && Clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done;
}

// Sets `end` and `done` once a widget inside `page` has painted, after that
// paint pass (a window paints all it shows in one pass; the call posted from
// it runs next). Parts of the page may be covered and never painted, so any
// widget inside it counts.
class PagePainted : public QObject {
  public:
    PagePainted(QWidget* page, Clock::time_point& end, bool& done)
        : page_(page), end_(end), done_(done) {
        qApp->installEventFilter(this);
    }
    ~PagePainted() override { qApp->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || seen_ || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != page_ && !page_->isAncestorOf(widget)) return false;
        seen_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                end_ = Clock::now();
                done_ = true;
            },
            Qt::QueuedConnection);
        return false;
    }

  private:
    QWidget* page_;
    Clock::time_point& end_;
    bool& done_;
    bool seen_ = false;
};

std::unique_ptr<ConfiguratorWindow> open_window(const std::filesystem::path& ini) {
    SessionOptions options;
    options.apply_logging_settings = false;
    return make_configurator_window(ini, options, [](const Notice& notice) {
        std::fprintf(stderr, "configurator_bench: %s: %s\n", notice.title.c_str(),
                     notice.text.c_str());
    });
}

}  // namespace

std::vector<std::vector<double>> tab_first_open_ms(const std::filesystem::path& ini, int rounds) {
    std::vector<std::vector<double>> times;
    for (int round = 0; round < rounds; ++round) {
        for (int tab = 1;; ++tab) {
            auto window = open_window(ini);
            if (!window) return {};
            QTabWidget* tabs = window->settings_tabs();
            if (tab >= tabs->count()) {
                window->session().begin_close();
                break;
            }
            if (times.size() < static_cast<size_t>(tab)) times.emplace_back();
            window->resize(1480, 870);
            bool painted = false;
            // Installed after the window's own watcher, so it runs first:
            // the click below comes before the background building starts.
            new AfterFirstPaint(window.get(), [&painted] { painted = true; });
            window->show();
            if (!process_until(painted)) return {};

            QWidget* page = tabs->widget(tab);
            bool opened = false;
            Clock::time_point end;
            const PagePainted watch(page, end, opened);
            QTabBar* bar = tabs->tabBar();
            const auto begin = Clock::now();
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(tab).center());
            if (!process_until(opened) || tabs->currentIndex() != tab) return {};
            times[static_cast<size_t>(tab) - 1].push_back(
                std::chrono::duration<double, std::milli>(end - begin).count());
            window->session().begin_close();
        }
    }
    return times;
}

}  // namespace camaralumo::bench
