#pragma once
// Two QR results of different sizes, for a writer that is killed between them.
#include <nlohmann/json.hpp>
#include <string>

namespace camaralumo::testing {

inline nlohmann::ordered_json result_form(int which) {
    nlohmann::ordered_json r;
    r["schema"] = 1;
    r["token"] = which == 0 ? "corto" : "largo";
    r["state"] = "detected";
    r["payload"] = which == 0 ? std::string("P-1") : std::string(6000, 'Q');
    r["detected_at"] = 1765800000.5;
    return r;
}

}  // namespace camaralumo::testing
