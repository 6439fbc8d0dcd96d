#pragma once
// curl calls our callbacks from C code, which an exception must never cross:
// the callback's work runs here, an exception is kept and the callback gives
// curl the value that ends the transfer. The caller rethrows the kept
// exception once curl_easy_perform has returned.
#include <exception>
#include <utility>

namespace camaralumo {

template <class Result, class Work>
Result call_from_curl(std::exception_ptr& kept, Result abort_value, Work&& work) noexcept {
    if (kept) return abort_value;  // an earlier callback failed: stop at once
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        kept = std::current_exception();
        return abort_value;
    }
}

}  // namespace camaralumo
