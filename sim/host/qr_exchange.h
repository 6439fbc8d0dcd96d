#pragma once
// The host application's side of a QR scan: the request file it writes beside
// the runtime's configuration file, and the wait for the runtime's answer.
#include <filesystem>
#include <optional>
#include <string>

namespace camaralumo::host {

// Replaces `folder`/qr_scan_request.json with {"action": action, "token": token}
// in one step, so the runtime never reads half a request.
void write_qr_request(const std::filesystem::path& folder, const std::string& action,
                      const std::string& token);

// The text of `folder`/qr_scan_result.json; empty when there is none.
std::string read_qr_result(const std::filesystem::path& folder);

// Waits up to `timeout_s` for a result for `token` whose text differs from
// `before` (the file's text when the request was written), polling every
// 20 ms. The result's text, or nullopt on time-out.
std::optional<std::string> wait_for_qr_result(const std::filesystem::path& folder,
                                              const std::string& token, const std::string& before,
                                              double timeout_s);

}  // namespace camaralumo::host
