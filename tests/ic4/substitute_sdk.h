#pragma once
// The substitute camera SDK as the tests see it: its device file, its reset, and
// what it counts (objects and buffers not given back, property writes, the
// time-out of the last snap). The library is the very one the code under test
// loads, so both see the same state.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "camera/capture/ic4_library.h"
#include "camera/platform/dynamic_library.h"
#include "camera/platform/environment.h"
#include "tests/support/temp_dir.h"

namespace camaralumo::testing {

// Sets an environment variable for one scope and puts the old value back (an
// unset variable comes back empty, which the code treats as unset).
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::string& value)
        : name_(name), old_(platform::get_environment_variable(name)) {
        platform::set_environment_variable(name_, value);
    }
    ~ScopedVariable() { platform::set_environment_variable(name_, old_.value_or("")); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

inline const char* substitute_library_path() {
    return IC4SIM_LIBRARY_PATH;
}

class SubstituteSdk {
  public:
    SubstituteSdk() : lib_(platform::DynamicLibrary::load(substitute_library_path())) {}

    // Writes the device file, points the library at it and resets it. With
    // `initialized` the library counts as initialised already.
    void use(const nlohmann::json& devices, bool initialized = false) {
        write_file(dir_ / "devices.json", devices.dump(2));
        use_file(dir_ / "devices.json", initialized);
    }
    void use_file(const std::filesystem::path& file, bool initialized = false) {
        platform::set_environment_variable("IC4SIM_DEVICES", file.string());
        call<void (*)(int)>("ic4sim_reset")(initialized ? 1 : 0);
    }

    // A library object of its own over the substitute, not yet initialised.
    std::unique_ptr<ic4::Library> fresh_library() const {
        return std::make_unique<ic4::Library>(
            platform::DynamicLibrary::load(substitute_library_path()));
    }

    int outstanding_buffers() const { return call<int (*)()>("ic4sim_outstanding_buffers")(); }
    int outstanding_objects() const { return call<int (*)()>("ic4sim_outstanding_objects")(); }
    int init_calls() const { return call<int (*)()>("ic4sim_init_calls")(); }
    int64_t last_snap_timeout_ms() const {
        return call<int64_t (*)()>("ic4sim_last_snap_timeout_ms")();
    }
    double last_snap_ms() const { return call<double (*)()>("ic4sim_last_snap_ms")(); }
    // The property writes since the reset, one "Name=kind:value ok|refused" a line.
    std::string write_log() const {
        auto fn = call<size_t (*)(char*, size_t)>("ic4sim_write_log");
        std::string text(fn(nullptr, 0), '\0');
        fn(text.data(), text.size());
        text.resize(text.size() - 1);
        return text;
    }
    // The writes to one property, in order, without the name.
    std::vector<std::string> writes_of(const std::string& property) const {
        std::vector<std::string> out;
        const std::string log = write_log();
        size_t start = 0;
        while (start < log.size()) {
            size_t end = log.find('\n', start);
            const std::string line = log.substr(start, end - start);
            if (line.rfind(property + "=", 0) == 0) out.push_back(line.substr(property.size() + 1));
            start = end + 1;
        }
        return out;
    }

  private:
    template <class Fn>
    Fn call(const char* name) const {
        void* address = lib_.symbol(name);
        if (address == nullptr) throw std::runtime_error(std::string("sin simbolo ") + name);
        return reinterpret_cast<Fn>(address);
    }

    platform::DynamicLibrary lib_;
    TempDir dir_;
};

// One camera of the device file, with the fields the tests vary.
inline nlohmann::json camera(const std::string& model, const std::string& serial,
                             nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json d = {{"model", model}, {"serial", serial}, {"unique_name", model + " " + serial},
                        {"user_id", ""},  {"version", "1.0"}, {"interface", "GigEVision"}};
    d.update(extra);
    return d;
}

}  // namespace camaralumo::testing
