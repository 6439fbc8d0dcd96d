#pragma once
// A CNC link in this process: user variables in a map, every operation noted in
// order, and switches for the failures the runtime must survive.
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/cnc/cnc_connection.h"

namespace camaralumo::testing {

class FakeCnc : public CncConnection {
  public:
    std::atomic<bool> connect_result{true};
    std::atomic<bool> connected{true};
    std::atomic<bool> link_check_throws{false};
    std::atomic<bool> bridge_stop_fails{false};
    std::atomic<bool> reset_fails{false};
    std::atomic<bool> render_fails{false};
    std::atomic<int> load_rc{0};
    std::atomic<int> connects{0}, disconnects{0}, bridge_stops{0};

    bool conectar_servidor() override {
        ++connects;
        return connect_result;
    }
    void desconectar_servidor() override { ++disconnects; }
    void detener_puente() override {
        ++bridge_stops;
        if (bridge_stop_fails) throw std::runtime_error("puente colgado");
    }

    bool _cnc_is_connected() override {
        if (link_check_throws) throw std::runtime_error("consulta de enlace rota");
        return connected;
    }
    double _cnc_get(int var, double default_value = 0.0) override {
        std::lock_guard lock(mutex_);
        ++reads_[var];
        const auto it = vars_.find(var);
        return it == vars_.end() ? default_value : it->second;
    }
    void _cnc_set(int var, double value) override {
        std::lock_guard lock(mutex_);
        vars_[var] = value;
        note("set " + std::to_string(var) + " " + number(value));
    }
    std::string _cnc_rc_text(int rc) override { return "rc=" + std::to_string(rc); }
    int _cnc_load_job(const std::string& path) override {
        std::lock_guard lock(mutex_);
        note("load " + path);
        return load_rc;
    }
    int _cnc_reset() override {
        std::lock_guard lock(mutex_);
        if (reset_fails) throw std::runtime_error("reset rechazado");
        note("reset");
        return 0;
    }
    int _cnc_start_render_graph(int out_lines = 0, int contour = 0) override {
        std::lock_guard lock(mutex_);
        if (render_fails) throw std::runtime_error("render rechazado");
        note("render " + std::to_string(out_lines) + " " + std::to_string(contour));
        return 0;
    }
    int _cnc_run_or_resume_job() override {
        std::lock_guard lock(mutex_);
        note("run");
        return 0;
    }

    // What a macro does: sets a variable without it being noted.
    void put(int var, double value) {
        std::lock_guard lock(mutex_);
        vars_[var] = value;
    }
    double value(int var) const {
        std::lock_guard lock(mutex_);
        const auto it = vars_.find(var);
        return it == vars_.end() ? 0.0 : it->second;
    }
    int reads(int var) const {
        std::lock_guard lock(mutex_);
        const auto it = reads_.find(var);
        return it == reads_.end() ? 0 : it->second;
    }
    // Every write and job call so far, then forgotten.
    std::vector<std::string> take_calls() {
        std::lock_guard lock(mutex_);
        times_.clear();
        return std::exchange(calls_, {});
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Steady-clock seconds of the first call so named; -1 when there was none.
    double time_of(const std::string& call) const {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < calls_.size(); ++i)
            if (calls_[i] == call) return times_[i];
        return -1.0;
    }

    // "9999", "1.5", "nan".
    static std::string number(double v) {
        if (std::isnan(v)) return "nan";
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }

  private:
    void note(std::string call) {
        calls_.push_back(std::move(call));
        times_.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }

    mutable std::mutex mutex_;
    std::map<int, double> vars_;
    std::map<int, int> reads_;
    std::vector<std::string> calls_;
    std::vector<double> times_;
};

}  // namespace camaralumo::testing
