#pragma once
// Everything the configurator's window does, without the window: the form's
// value holders and their change rule, validation, live apply, the preview's
// start and stop, save with its backup copy, reload, the poll of the preview
// and what it shows (results table, source information, badge, status), and
// snapshots. The window binds widgets, timers and dialogs to this object and
// shows the notices it returns; all calls come from the window's thread.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "camera/core/camera_lease.h"
#include "configurator/camera_config_model.h"
#include "configurator/preview_worker.h"

namespace camaralumo {

// A dialog for the window to show.
struct Notice {
    enum class Kind { Error, Information };
    Kind kind = Kind::Error;
    std::string title;
    std::string text;
    friend bool operator==(const Notice&, const Notice&) = default;
};

// One row of the results table, as texts.
using ResultRow = std::vector<std::string>;
inline const std::vector<std::string> RESULT_COLUMNS = {
    "#", "X", "Y", "R", "dX px", "dY px", "dX mm", "dY mm", "Borde", "Contraste"};

struct FrameSize {
    int width = 0;
    int height = 0;
};

// The rows for a detection on a frame of `frame_size`; millimetres use the
// pixels-per-millimetre text as typed (a comma reads as a point), and repeat
// the pixel values when it is no number or 0. With `refined` centres (one per
// accepted circle) X, Y and the offsets are the refined ones, the pixel
// values with two decimals.
std::vector<ResultRow> result_rows(const DetectionResult& result, FrameSize frame_size,
                                   const std::string& px_per_mm_text,
                                   const std::vector<RefinedCircle>& refined = {});

// "key: value" for each entry with a value, then "fps_medidos: " and the rate.
std::string source_info_text(const CaptureInfo& info, double fps);

// What one poll changed.
struct PollUpdate {
    PreviewImage display_frame;                  // empty: keep what is shown
    std::optional<std::vector<ResultRow>> rows;  // set when the table must be redrawn
    std::optional<std::string> source_info;      // set when the text must be rewritten
    std::optional<Notice> camera_error;          // a new camera error, shown once
};

struct SessionOptions {
    std::filesystem::path program_dir;           // empty: the running program's folder
    std::string lease_name = CAMERA_MUTEX_NAME;  // the camera lease previews take
    // The preview's camera worker and image functions; empty: those of the
    // preview module, loaded when a preview first starts.
    std::shared_ptr<const PreviewParts> preview;
    std::filesystem::path preview_module;  // empty: preview_module_path()
    // Apply the file's logging keys to the program's logger after each load
    // (tests that must not touch the shared logger turn it off).
    bool apply_logging_settings = true;
};

class ConfiguratorSession {
  public:
    static constexpr std::chrono::milliseconds kPollPeriod{40};
    static constexpr std::chrono::milliseconds kLiveApplyDelay{180};

    // Loads the file (creating or completing it) as the base configuration,
    // applies its logging keys and fills the holders from the stored texts.
    // Throws IniParseError, ConfigReadError or FieldError when the file cannot
    // be read; nothing is built then.
    explicit ConfiguratorSession(const std::filesystem::path& ini_path,
                                 SessionOptions options = {});
    ~ConfiguratorSession();

    const std::filesystem::path& ini_path() const { return ini_path_; }
    const RuntimeConfig& base_config() const { return base_; }
    // The program folder: snapshots, the driver installer, relative paths.
    const std::filesystem::path& program_dir() const { return options_.program_dir; }

    // ---- the form ----
    const RawValues& values() const { return values_; }
    const RawValue& value(const std::string& field_id) const { return values_.at(field_id); }
    // Sets a holder and runs the change rule. True when a live apply is due
    // kLiveApplyDelay after the last such change (the window restarts its timer).
    bool set_value(const std::string& field_id, RawValue value);
    bool has_unsaved_changes() const { return unsaved_; }
    // Stored texts that do not fit their field (a flag that is no flag word, a
    // number that is none, a choice not offered...), by field id, with their
    // message. Such a field holds its stored text, which a save leaves in the
    // file as it is, until the user edits the field.
    const std::map<std::string, std::string>& field_problems() const { return problems_; }

    // ---- texts the window shows ----
    const std::string& status_text() const { return status_; }
    const std::string& badge_text() const { return badge_; }
    std::string pending_text() const;
    std::string start_button_text() const;
    // Text of the image area while no image is shown.
    const std::string& idle_image_text() const { return idle_text_; }
    // Counts the stops that dropped a preview: each time it changes, the image
    // shown must make way for the idle text.
    unsigned preview_stops() const { return preview_stops_; }
    // A status of the window's own (the IC4 listing); it stays until the next one.
    void set_status(std::string text) { status_ = std::move(text); }

    // ---- operations ----
    // Converted values, or nullopt with the notice to show (only when messages are wanted).
    std::optional<FieldValues> validate(bool with_messages, std::optional<Notice>* notice);
    std::optional<Notice> validate_button();
    std::optional<Notice> live_apply(bool with_messages);
    std::optional<Notice> start_preview();
    // False while the worker still runs after the wait (it stays the current one).
    bool stop_preview(double wait_seconds = PreviewWorker::kStopWaitSeconds);
    bool preview_exists() const { return worker_ != nullptr; }
    bool continuous_detection() const { return continuous_; }
    void set_continuous_detection(bool on);
    // Returns the failure notice, if any.
    std::optional<Notice> save(bool* saved = nullptr);
    std::optional<Notice> reload();
    // From now on changes and polls do nothing; stops the preview.
    void begin_close();
    bool closing() const { return closing_; }

    PollUpdate poll();
    const PreviewImage& last_raw_frame() const { return last_raw_; }
    // `frame` letterboxed into width × height for the image area (red, green,
    // blue); only for frames that a preview gave.
    PreviewImage display_image(const PreviewImage& frame, int width, int height) const;
    // Writes the last raw frame into Capturas of the program folder.
    std::optional<Notice> save_snapshot(
        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    // The IC4 driver installer shipped with the program, if any.
    std::optional<std::filesystem::path> ic4_installer_path() const;
    // Stops the preview and opens that installer with the system's default
    // action; the notice says that it started, or why not.
    Notice install_ic4_driver();

    // The current worker (tests and the window's poll).
    PreviewWorker* worker() { return worker_.get(); }

  private:
    RuntimeConfig preview_config(const FieldValues& values) const;
    std::set<std::string> kept_fields() const;
    // The message of the first field with a problem, in table order.
    std::optional<std::string> first_problem() const;
    // " Se conservan ...": the stored texts a save leaves as they are, or empty.
    std::string kept_note() const;
    void send_settings(const FieldValues& values);

    std::filesystem::path ini_path_;
    SessionOptions options_;
    RuntimeConfig base_;
    RawValues values_;
    std::map<std::string, std::string> problems_;
    // Fields the user changed since the file was last read or saved: the only
    // options a save writes.
    std::set<std::string> edited_;
    // The preview parts, loading the module on first use; nullopt with the
    // reason when they cannot be had.
    std::optional<std::string> load_preview();

    std::shared_ptr<const PreviewParts> preview_;
    std::unique_ptr<PreviewWorker> worker_;
    bool unsaved_ = false;
    bool closing_ = false;
    bool continuous_ = true;
    std::string status_;
    std::string badge_ = "Vista previa detenida";
    std::string idle_text_;
    PreviewImage last_raw_;
    std::string last_error_shown_;
    std::string last_worker_status_;
    unsigned preview_stops_ = 0;
    std::optional<std::string> rows_signature_;
    std::optional<std::string> info_signature_;
    unsigned long long last_frame_number_ = 0;
};

// The session for `ini_path`, or nullptr when the file cannot be read; then
// `failure` says why, naming the file and, for a parse failure, the line.
// Nothing is written to a file that cannot be read.
std::unique_ptr<ConfiguratorSession> open_session(const std::filesystem::path& ini_path,
                                                  SessionOptions options, Notice* failure);

}  // namespace camaralumo
