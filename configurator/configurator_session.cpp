#include "configurator/configurator_session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <system_error>

#include "camera/capture/config_values.h"
#include "camera/core/app_paths.h"
#include "camera/core/atomic_file.h"
#include "camera/core/ini_configuracion.h"
#include "camera/core/ini_document.h"
#include "camera/core/logger.h"
#include "camera/core/logger_setup.h"
#include "camera/platform/clock.h"
#include "camera/platform/file_access.h"
#include "camera/platform/open_document.h"
#include "camera/text/ascii_text.h"
#include "camera/vision/detection_settings.h"
#include "configurator/preview_module.h"

namespace camaralumo {
namespace {

constexpr const char* kIdleStart =
    "Vista previa detenida\n\nPuede editar y guardar todos los parámetros sin abrir la cámara.";
constexpr const char* kIdleStopped =
    "Vista previa detenida\n\nLos parámetros se pueden seguir editando y guardando.";
constexpr const char* kInstallerName = "ic4-gentl-driver-gigevision_1.6.0.1250_Win_all.msi";

std::string fixed(double value, int decimals) {
    char buffer[64];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

// The ratio as typed: trimmed, a comma read as a point; nullopt when it is no
// usable divisor.
std::optional<double> typed_ratio(const std::string& text) {
    std::string t(trim(text));
    std::replace(t.begin(), t.end(), ',', '.');
    const auto v = parse_decimal(t);
    if (!v || *v == 0) return std::nullopt;
    return v;
}

std::string rows_signature(const DetectionResult& result,
                           const std::vector<RefinedCircle>& refined) {
    std::string s;
    for (size_t i = 0; i < result.circles.size(); ++i) {
        const Circle& c = result.circles[i];
        s += std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.r);
        if (i < result.metrics.size()) {
            const CircleMetrics& m = result.metrics[i];
            for (double v : {m.edge_pct, m.inner_mean, m.inner_std, m.outer_mean, m.contrast,
                             m.inside_edge_den, m.circularity, m.axis_ratio})
                s += "," + fixed(v, 6);
        }
        if (i < refined.size()) s += "," + fixed(refined[i].x, 6) + "," + fixed(refined[i].y, 6);
        s += ";";
    }
    return s;
}

// What a parse failure of the file says: the file, the line and the fault.
std::string read_failure_text(const IniParseError& e) {
    return "No se pudo leer " + e.source() + " (línea " + std::to_string(e.line()) + "):\n" +
           e.what();
}

// Copies the file, with its modification time, to the same path with ".bak"
// appended. The copy is of a file that parses (else IniParseError, and nothing
// is written) and replaces the older copy in one step.
void back_up_file(const std::filesystem::path& file) {
    // Read like the file itself: a link in its place is refused, and only bytes
    // that parse become the copy, which is written atomically (a link in the
    // copy's place is refused too, never written through).
    const std::string text = platform::read_regular_file(file).bytes;
    IniDocument::parse(text, path_to_utf8(file));
    std::filesystem::path backup = file;
    backup += ".bak";
    write_file_atomically(backup, text);
    std::filesystem::last_write_time(backup, std::filesystem::last_write_time(file));
}

}  // namespace

std::vector<ResultRow> result_rows(const DetectionResult& result, FrameSize frame_size,
                                   const std::string& px_per_mm_text,
                                   const std::vector<RefinedCircle>& refined) {
    const std::optional<double> ratio = typed_ratio(px_per_mm_text);
    const int half_w = frame_size.width / 2;
    const int half_h = frame_size.height / 2;
    std::vector<ResultRow> rows;
    for (size_t i = 0; i < result.circles.size(); ++i) {
        const Circle& c = result.circles[i];
        const CircleMetrics m = i < result.metrics.size() ? result.metrics[i] : CircleMetrics{};
        ResultRow row{std::to_string(i + 1)};
        if (i < refined.size()) {
            const double dx = refined[i].x - half_w;
            const double dy = refined[i].y - half_h;
            row.insert(row.end(),
                       {fixed(refined[i].x, 2), fixed(refined[i].y, 2), std::to_string(c.r),
                        fixed(dx, 2), fixed(dy, 2), fixed(ratio ? dx / *ratio : dx, 3),
                        fixed(ratio ? dy / *ratio : dy, 3)});
        } else {
            const int dx = c.x - half_w;
            const int dy = c.y - half_h;
            row.insert(row.end(),
                       {std::to_string(c.x), std::to_string(c.y), std::to_string(c.r),
                        std::to_string(dx), std::to_string(dy), fixed(ratio ? dx / *ratio : dx, 3),
                        fixed(ratio ? dy / *ratio : dy, 3)});
        }
        row.insert(row.end(), {fixed(m.edge_pct, 3), fixed(m.contrast, 1)});
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string source_info_text(const CaptureInfo& info, double fps) {
    std::string text;
    for (const auto& [key, value] : info) {
        if (std::holds_alternative<std::monostate>(value)) continue;
        const std::string shown = info_value_text(value);
        if (shown.empty()) continue;
        text += key + ": " + shown + "\n";
    }
    return text + "fps_medidos: " + fixed(fps, 2);
}

ConfiguratorSession::ConfiguratorSession(const std::filesystem::path& ini_path,
                                         SessionOptions options)
    : ini_path_(absolute_normal(ini_path)),
      options_(std::move(options)),
      preview_(options_.preview) {
    if (options_.program_dir.empty()) options_.program_dir = app_dir();
    base_ = load_camera_cfg(ini_path_);
    if (options_.apply_logging_settings) configure_logger(base_);
    values_ = read_raw_values(ini_path_, &problems_);
    idle_text_ = kIdleStart;
    if (const auto first = first_problem()) status_ = *first;
}

ConfiguratorSession::~ConfiguratorSession() = default;

bool ConfiguratorSession::set_value(const std::string& field_id, RawValue value) {
    values_.at(field_id) = std::move(value);
    if (closing_) return false;
    problems_.erase(field_id);
    edited_.insert(field_id);
    unsaved_ = true;
    if (!worker_) return false;
    if (PREVIEW_RESTART_FIELD_IDS.contains(field_id))
        badge_ = "Reinicia la vista para aplicar la fuente";
    return LIVE_FIELD_IDS.contains(field_id);
}

std::string ConfiguratorSession::pending_text() const {
    return unsaved_ ? "Hay cambios sin guardar" : "Sin cambios pendientes";
}

std::string ConfiguratorSession::start_button_text() const {
    return worker_ ? "Reiniciar vista previa" : "Iniciar vista previa";
}

std::set<std::string> ConfiguratorSession::kept_fields() const {
    std::set<std::string> kept;
    for (const auto& [id, message] : problems_) kept.insert(id);
    return kept;
}

std::optional<std::string> ConfiguratorSession::first_problem() const {
    for (const FieldSpec& spec : FIELD_SPECS)
        if (const auto it = problems_.find(spec.field_id()); it != problems_.end())
            return it->second;
    return std::nullopt;
}

std::string ConfiguratorSession::kept_note() const {
    if (problems_.empty()) return {};
    std::string note = " Se conservan tal como están en el archivo: ";
    bool first = true;
    for (const FieldSpec& spec : FIELD_SPECS) {
        const auto it = problems_.find(spec.field_id());
        if (it == problems_.end()) continue;
        note += (first ? "" : "; ") + it->second;
        first = false;
    }
    return note + ".";
}

std::optional<FieldValues> ConfiguratorSession::validate(bool with_messages,
                                                         std::optional<Notice>* notice) {
    try {
        // Stored texts the user did not touch are neither checked nor replaced.
        return validate_values(values_, kept_fields());
    } catch (const FieldError& e) {
        if (with_messages && notice != nullptr)
            *notice = Notice{Notice::Kind::Error, "Configuración no válida", e.what()};
        return std::nullopt;
    }
}

std::optional<Notice> ConfiguratorSession::validate_button() {
    std::optional<Notice> notice;
    if (validate(true, &notice)) status_ = "Configuración validada correctamente." + kept_note();
    return notice;
}

RuntimeConfig ConfiguratorSession::preview_config(const FieldValues& values) const {
    return build_runtime_config(base_, values);
}

void ConfiguratorSession::send_settings(const FieldValues& values) {
    const RuntimeConfig config = preview_config(values);
    worker_->set_live_parameters(hough_from_config(config), quality_from_config(config),
                                 overlay_from_config(config), continuous_);
    worker_->set_subpixel_refinement(refinement_from_config(config));
}

std::optional<Notice> ConfiguratorSession::live_apply(bool with_messages) {
    std::optional<Notice> notice;
    const auto values = validate(with_messages, &notice);
    if (!values) return notice;
    if (!worker_) {
        if (with_messages)
            status_ = "Parámetros validados; inicie la vista previa para observarlos en vivo.";
        return std::nullopt;
    }
    send_settings(*values);
    const RuntimeConfig config = preview_config(*values);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    worker_->request_camera_controls(capture_config::real(config, "exposure_ms", nan),
                                     capture_config::real(config, "gain_db", nan));
    badge_ = "Parámetros en vivo aplicados";
    if (with_messages)
        status_ = "Detección, guías, exposición y ganancia enviadas a la vista previa.";
    return std::nullopt;
}

std::optional<std::string> ConfiguratorSession::load_preview() {
    if (preview_) return std::nullopt;
    try {
        preview_ = load_preview_module(options_.preview_module.empty() ? preview_module_path()
                                                                       : options_.preview_module);
        return std::nullopt;
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::optional<Notice> ConfiguratorSession::start_preview() {
    std::optional<Notice> notice;
    const auto values = validate(true, &notice);
    if (!values) return notice;
    if (!stop_preview()) return std::nullopt;
    if (const auto failure = load_preview()) {
        // Editing and saving go on without the preview; the next start tries again.
        logger().error("Vista previa no disponible: {}", *failure);
        status_ = "Vista previa no disponible: " + *failure;
        return Notice{Notice::Kind::Error, "Vista previa no disponible", *failure};
    }
    const RuntimeConfig config = preview_config(*values);
    worker_ = preview_->make_worker(config, hough_from_config(config), quality_from_config(config),
                                    options_.lease_name);
    send_settings(*values);
    worker_->start();
    badge_ = "Abriendo cámara…";
    status_ = "Solicitando uso exclusivo de la cámara…";
    last_error_shown_.clear();
    last_worker_status_.clear();
    rows_signature_.reset();
    info_signature_.reset();
    last_frame_number_ = 0;
    return std::nullopt;
}

bool ConfiguratorSession::stop_preview(double wait_seconds) {
    if (worker_) {
        worker_->request_stop();
        if (!worker_->wait_for_end(wait_seconds)) {
            status_ = "La cámara todavía se está cerrando; inténtelo de nuevo.";
            return false;
        }
        worker_.reset();
        ++preview_stops_;
    }
    idle_text_ = kIdleStopped;
    badge_ = "Vista previa detenida";
    return true;
}

void ConfiguratorSession::set_continuous_detection(bool on) {
    continuous_ = on;
    const auto values = validate(false, nullptr);
    if (values && worker_) send_settings(*values);
}

std::optional<Notice> ConfiguratorSession::save(bool* saved) {
    if (saved != nullptr) *saved = false;
    std::optional<Notice> notice;
    const auto values = validate(true, &notice);
    if (!values) return notice;
    try {
        const bool exists = platform::file_kind(ini_path_) != platform::FileKind::missing;
        if (exists) back_up_file(ini_path_);
        // Only what the user changed is written, so that every other option keeps
        // its text; a file that is gone gets the whole form.
        update_camera_config(ini_path_,
                             exists ? build_updates(*values, edited_) : build_updates(*values));
        base_ = load_camera_cfg(ini_path_);
        if (options_.apply_logging_settings) configure_logger(base_);
    } catch (const IniParseError& e) {
        return Notice{Notice::Kind::Error, "No se pudo guardar", read_failure_text(e)};
    } catch (const std::exception& e) {
        return Notice{Notice::Kind::Error, "No se pudo guardar", e.what()};
    }
    unsaved_ = false;
    edited_.clear();
    live_apply(false);
    status_ =
        "Configuración guardada. CamaraLumo la recargará en vivo cuando su vista esté "
        "cerrada." +
        kept_note();
    if (saved != nullptr) *saved = true;
    return std::nullopt;
}

std::optional<Notice> ConfiguratorSession::reload() {
    RawValues raw;
    RuntimeConfig base;
    std::map<std::string, std::string> problems;
    try {
        raw = read_raw_values(ini_path_, &problems);
        base = load_camera_cfg(ini_path_);
    } catch (const std::exception& e) {
        // Nothing of the form changes.
        return Notice{Notice::Kind::Error, "No se pudo recargar", e.what()};
    }
    bool live_changed = false;
    for (const FieldSpec& spec : FIELD_SPECS) {
        const std::string id = spec.field_id();
        if (set_value(id, raw.at(id))) live_changed = true;
    }
    base_ = std::move(base);
    problems_ = std::move(problems);
    if (live_changed) live_apply(false);
    unsaved_ = false;
    edited_.clear();
    status_ = "Configuración recargada desde el archivo INI.";
    if (const auto first = first_problem()) status_ = *first;
    return std::nullopt;
}

void ConfiguratorSession::begin_close() {
    if (closing_) return;
    closing_ = true;
    stop_preview();
}

PollUpdate ConfiguratorSession::poll() {
    PollUpdate update;
    if (closing_ || !worker_) return update;
    PreviewState snap = worker_->snapshot();
    // The worker's status replaces the line when it changes; another text
    // (a validation, a listing) stays until then.
    if (snap.status != last_worker_status_) {
        last_worker_status_ = snap.status;
        status_ = snap.status;
    }
    if (!snap.raw_frame.empty()) last_raw_ = snap.raw_frame;
    if (!snap.display_frame.empty()) {
        if (snap.frame_number != last_frame_number_) update.display_frame = snap.display_frame;
        last_frame_number_ = snap.frame_number;
        badge_ = "Vista activa · " + fixed(snap.fps, 1) + " fps";
    }
    const std::string rows_sig = rows_signature(snap.result, snap.refined);
    if (rows_sig != rows_signature_) {
        rows_signature_ = rows_sig;
        const auto& ratio = std::get<std::string>(values_.at("Captura_Marcas.relacion_pixeles_mm"));
        update.rows = last_raw_.empty()
                          ? std::vector<ResultRow>{}
                          : result_rows(snap.result, {last_raw_.width, last_raw_.height}, ratio,
                                        snap.refined);
    }
    std::string info_text = source_info_text(snap.info, snap.fps);
    if (info_text != info_signature_) {
        info_signature_ = info_text;
        update.source_info = std::move(info_text);
    }
    if (!snap.error.empty() && snap.error != last_error_shown_) {
        last_error_shown_ = snap.error;
        badge_ = "Cámara no disponible";
        update.camera_error = Notice{Notice::Kind::Error, "Error de cámara", snap.error};
    }
    return update;
}

std::optional<Notice> ConfiguratorSession::save_snapshot(
    std::chrono::system_clock::time_point now) {
    if (last_raw_.empty())
        return Notice{Notice::Kind::Information, "Sin imagen",
                      "Todavía no hay una imagen disponible."};
    const std::filesystem::path folder = options_.program_dir / "Capturas";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::tm local = platform::local_time(std::chrono::system_clock::to_time_t(now));
    char name[64];
    std::strftime(name, sizeof name, "CamaraLumo_%Y-%m-%d_%H-%M-%S.png", &local);
    const std::filesystem::path file = folder / name;
    // A frame came from a preview, so its parts are there.
    if (!preview_->write_image(last_raw_, file))
        return Notice{Notice::Kind::Error, "No se pudo guardar", path_to_utf8(file)};
    status_ = "Captura guardada: " + path_to_utf8(file);
    return std::nullopt;
}

PreviewImage ConfiguratorSession::display_image(const PreviewImage& frame, int width,
                                                int height) const {
    if (frame.empty() || !preview_) return {};
    return preview_->fit_for_display(frame, width, height);
}

std::optional<std::filesystem::path> ConfiguratorSession::ic4_installer_path() const {
    for (const std::filesystem::path& folder :
         {options_.program_dir / "Drivers",
          options_.program_dir / "third_party" / "ic4_gentl" / "installer"}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(folder / kInstallerName, ec))
            return folder / kInstallerName;
    }
    return std::nullopt;
}

Notice ConfiguratorSession::install_ic4_driver() {
    const auto installer = ic4_installer_path();
    if (!installer)
        return Notice{Notice::Kind::Error, "Instalador IC4 no encontrado",
                      "El paquete no contiene el instalador del productor GenTL para GigE Vision."};
    stop_preview();  // the installer restarts the camera's driver; a failed stop changes nothing
    try {
        platform::open_with_default_action(*installer);
    } catch (const std::exception& e) {
        return Notice{Notice::Kind::Error, "No se pudo iniciar el instalador IC4", e.what()};
    }
    return Notice{Notice::Kind::Information, "Instalador IC4 iniciado",
                  "Completa la instalacion con permisos de administrador y reinicia el "
                  "configurador. El instalador registra el servicio GigE y su excepcion de "
                  "firewall."};
}

std::unique_ptr<ConfiguratorSession> open_session(const std::filesystem::path& ini_path,
                                                  SessionOptions options, Notice* failure) {
    Notice notice{Notice::Kind::Error, "Configuración no válida", {}};
    try {
        return std::make_unique<ConfiguratorSession>(ini_path, std::move(options));
    } catch (const IniParseError& e) {
        notice.text = read_failure_text(e);
    } catch (const std::exception& e) {
        notice.text = e.what();
    }
    if (failure != nullptr) *failure = std::move(notice);
    return nullptr;
}

}  // namespace camaralumo
