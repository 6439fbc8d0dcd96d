#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#include "camera/platform/threads.h"

namespace camaralumo::platform {
namespace {

std::mutex handler_mutex;
std::function<void()> interrupt_handler;
int interrupt_pipe[2] = {-1, -1};

// Only async-signal-safe work here: the reader thread does the rest.
void on_sigint(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(interrupt_pipe[1], &byte, 1);
    errno = saved;
}

void read_interrupts() {
    set_current_thread_name("ConsoleInterrupt");
    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(interrupt_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::function<void()> handler;
        {
            std::lock_guard lock(handler_mutex);
            handler = interrupt_handler;
        }
        if (handler) handler();
    }
}

}  // namespace

void set_current_thread_name(std::string_view name) {
    const std::string shortened(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), shortened.c_str());
}

void on_console_interrupt(std::function<void()> handler) {
    std::lock_guard lock(handler_mutex);
    interrupt_handler = std::move(handler);
    if (interrupt_pipe[0] >= 0) return;
    if (::pipe2(interrupt_pipe, O_CLOEXEC) != 0) return;  // interrupts keep their default
    std::thread(read_interrupts).detach();
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace camaralumo::platform
