#pragma once
// Runs a function once a window has finished painting for the first time.
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>

namespace camaralumo {

// Watches `window` for its first paint event. A window paints its children
// right after itself, in the same pass, and flushes the result before the
// event loop takes the next posted event: a call posted from the first paint
// event therefore runs once the whole window is on screen.
class AfterFirstPaint : public QObject {
  public:
    AfterFirstPaint(QWidget* window, std::function<void()> then)
        : QObject(window), then_(std::move(then)) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this, [this] { then_(); }, Qt::QueuedConnection);
        }
        return false;
    }

  private:
    std::function<void()> then_;
    bool seen_ = false;
};

// For start-up measurements: prints "shown" and the monotonic clock in
// nanoseconds once `window` has first been painted, then runs `then`.
inline void report_first_paint(QWidget* window, std::function<void()> then) {
    new AfterFirstPaint(window, [then = std::move(then)] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("shown %lld\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        then();
    });
}

}  // namespace camaralumo
