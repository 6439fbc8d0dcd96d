#pragma once
// Readers of RuntimeConfig entries for the capture backends. Unlike the typed
// readers of RuntimeConfig they accept a value of any kind (a map built by hand
// may hold "3.0" as text) and give the caller's fall-back when the key is
// absent or the value does not fit.
#include <string>
#include <string_view>

#include "camera/core/runtime_config.h"

namespace camaralumo::capture_config {

// Text as configured (numbers in their display form); fall-back when absent.
std::string text(const RuntimeConfig& config, const std::string& key,
                 const std::string& fallback = "");
// Real; a text is parsed as a decimal; an empty or unparsable text gives the fall-back.
double real(const RuntimeConfig& config, const std::string& key, double fallback);
// Whole number (reals are cut toward zero).
long long whole(const RuntimeConfig& config, const std::string& key, long long fallback);
// A list of texts; a text value is split at commas.
TextList list(const RuntimeConfig& config, const std::string& key);
// A flag: the boolean itself, or a text that is a flag word (1/yes/true/on,
// 0/no/false/off, any case); the fall-back when absent or anything else.
bool flag(const RuntimeConfig& config, const std::string& key, bool fallback);
// True when the value is the flag false or a text that is "0", "no", "off" or
// "false" (any case, blanks around ignored). Absent counts as not false.
bool is_false(const RuntimeConfig& config, const std::string& key);

}  // namespace camaralumo::capture_config
