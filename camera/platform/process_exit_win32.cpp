#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>

#include "camera/platform/process_exit.h"

namespace camaralumo::platform {

void end_process_now(int code) {
    // ExitProcess (what _Exit calls) stops the other threads and then runs
    // every DLL's detach code, which may wait for a lock that one of the
    // stopped threads held: the view module's, mid-frame, then hangs the exit.
    // TerminateProcess tells no DLL (Microsoft's processthreadsapi.h reference).
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    std::_Exit(code);  // not reached: TerminateProcess on the own process does not return
}

}  // namespace camaralumo::platform
