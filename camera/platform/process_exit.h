#pragma once
// Ending the program at once, for a program whose own threads may still run.

namespace camaralumo::platform {

// Ends the process with the given code, running no destructor, exit handler
// or library clean-up, in this thread or any other. Streams must be flushed
// before. On Windows the loaded DLLs are not told either: their clean-up
// could wait for a lock held by one of the threads the end just stopped.
[[noreturn]] void end_process_now(int code);

}  // namespace camaralumo::platform
