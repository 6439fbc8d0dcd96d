#pragma once
// The IC4 camera SDK loaded at run time: where its library is looked for, the
// binding of its C functions, its thread's last error as text, the one-time
// initialisation, and handles that give SDK objects back when they go.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera/capture/ic4_c_api.h"
#include "camera/platform/dynamic_library.h"

namespace camaralumo::ic4 {

// The SDK's library file: "ic4core.dll" on Windows, "libic4core.so" here.
std::string library_file_name();

// Environment variable naming, by absolute path, one library file to load
// instead of the one beside the program (an SDK installed elsewhere; the
// substitute SDK in tests).
inline constexpr const char* kLibraryOverrideVariable = "CAMARALUMO_IC4_LIBRARY";

// The library could not be loaded or lacks a function; what() says why.
class LoadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A call into the SDK failed; what() is the SDK's own text.
class SdkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Functions {
#define IC4_DECLARE_FUNCTION(name, type) type name = nullptr;
    IC4_C_FUNCTIONS(IC4_DECLARE_FUNCTION)
#undef IC4_DECLARE_FUNCTION
};

class Library {
  public:
    // Binds every function of the list; throws LoadError naming the missing ones.
    explicit Library(platform::DynamicLibrary library);
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const Functions& c() const { return fn_; }
    const platform::DynamicLibrary& dynamic_library() const { return library_; }

    // The calling thread's last error: the SDK's message, else its code.
    std::string last_error() const;
    // Throws SdkError with the last error (prefixed by `what`) when `ok` is false.
    void check(bool ok, const char* what) const;

    // Initialises the SDK once for the life of the process. A refusal whose
    // text contains "already called" (any case) counts as success; any other
    // refusal is thrown as SdkError and the next call tries again.
    void ensure_initialized();
    bool initialized() const { return initialized_.load(std::memory_order_acquire); }

  private:
    platform::DynamicLibrary library_;
    Functions fn_;
    std::atomic<bool> initialized_{false};
    std::mutex init_mutex_;
};

// Loads and binds the library: the override variable's file when it is set
// (an absolute path, or nothing is loaded); else the file beside the program.
// Never a search by name, which on Windows would reach the working folder and
// PATH. Throws LoadError with the loader's text.
std::unique_ptr<Library> load_library(const std::filesystem::path& program_dir);

// A reference to an SDK object that is given back (unref) when the handle goes.
template <class T>
class Ref {
  public:
    using Unref = void (*)(T*);
    Ref() = default;
    Ref(T* object, Unref unref) : object_(object), unref_(unref) {}
    ~Ref() { reset(); }
    Ref(Ref&& other) noexcept : object_(other.object_), unref_(other.unref_) {
        other.object_ = nullptr;
    }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = other.object_;
            unref_ = other.unref_;
            other.object_ = nullptr;
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() {
        if (object_ != nullptr && unref_ != nullptr) unref_(object_);
        object_ = nullptr;
    }

  private:
    T* object_ = nullptr;
    Unref unref_ = nullptr;
};

}  // namespace camaralumo::ic4
