#pragma once
// Thread facilities the standard library lacks: names that debuggers and
// process viewers show, and the console interrupt.
#include <functional>
#include <string_view>

namespace camaralumo::platform {

// Names the calling thread (Linux keeps the first 15 bytes). Best effort: silent
// when the system cannot name threads.
void set_current_thread_name(std::string_view name);

// Calls `handler` each time the user interrupts the program from its console
// (Ctrl+C; on Windows also Ctrl+Break). The handler runs on a thread of its own,
// never inside a signal handler, so it may take locks. Installing it again
// replaces the handler.
void on_console_interrupt(std::function<void()> handler);

}  // namespace camaralumo::platform
