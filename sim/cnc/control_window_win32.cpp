// The only file of the simulated control with user32 calls: its main window on
// Windows (and under Wine). One thread creates the window and pumps its
// messages; set_title may come from any thread (SetWindowTextW sends the
// change to the owning thread).
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "sim/cnc/control_window.h"

namespace camaralumo::sim {

namespace {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

}  // namespace

struct ControlWindow::Impl {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable created;
    bool done = false;
    std::atomic<HWND> window{nullptr};
    std::atomic<DWORD> thread_id{0};

    void run(const std::wstring& title) {
        thread_id = GetCurrentThreadId();
        // A built-in class: nothing to register or unregister.
        HWND hwnd = CreateWindowExW(0, L"STATIC", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                    40, 40, 640, 360, nullptr, nullptr, nullptr, nullptr);
        {
            std::lock_guard lock(mutex);
            window = hwnd;
            done = true;
        }
        created.notify_all();
        if (hwnd == nullptr) return;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        DestroyWindow(hwnd);
    }
};

ControlWindow::ControlWindow() : impl_(std::make_unique<Impl>()) {}

ControlWindow::~ControlWindow() {
    if (!impl_->thread.joinable()) return;
    PostThreadMessageW(impl_->thread_id.load(), WM_QUIT, 0, 0);
    impl_->thread.join();
}

bool ControlWindow::open(const std::string& title) {
    impl_->thread = std::thread([this, t = widen(title)] { impl_->run(t); });
    std::unique_lock lock(impl_->mutex);
    impl_->created.wait(lock, [this] { return impl_->done; });
    return impl_->window.load() != nullptr;
}

void ControlWindow::set_title(const std::string& title) {
    if (HWND hwnd = impl_->window.load()) SetWindowTextW(hwnd, widen(title).c_str());
}

}  // namespace camaralumo::sim
