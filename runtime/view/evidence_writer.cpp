#include "runtime/view/evidence_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string_view>
#include <system_error>
#include <vector>

#include "camera/core/app_paths.h"
#include "camera/core/atomic_file.h"
#include "camera/core/logger.h"
#include "camera/platform/clock.h"
#include "camera/text/utf8_path.h"

namespace camaralumo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "evidencia_";
constexpr int kJpegQuality = 90;
// How often the writer looks for queued records.
constexpr auto kPoll = std::chrono::milliseconds(20);

const cv::Scalar kAccepted(0, 200, 0);
const cv::Scalar kRejected(0, 0, 230);
const cv::Scalar kChosen(255, 255, 0);

std::string local_stamp(std::chrono::system_clock::time_point time, const char* format) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    const std::tm tm = platform::local_time(seconds);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

int milliseconds_of(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    return static_cast<int>(duration_cast<milliseconds>(time.time_since_epoch()).count() % 1000);
}

std::string answer_text(double v) {
    return v == 9999.0 ? "9999" : fmt::format("{:.3f}", v);
}

nlohmann::json circle_json(const Circle& c) {
    return {{"x", c.x}, {"y", c.y}, {"r", c.r}};
}

nlohmann::json centre_json(const std::optional<PixelCentre>& c) {
    if (!c) return nullptr;
    return {{"x", c->x}, {"y", c->y}};
}

// Records of the folder, oldest first (the names sort by time).
std::vector<std::string> record_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_to_utf8(it->path().filename());
        if (name.rfind(kPrefix, 0) == 0 && name.size() > 5 &&
            name.compare(name.size() - 5, 5, ".json") == 0)
            names.push_back(name.substr(0, name.size() - 5));
    }
    std::sort(names.begin(), names.end());
    return names;
}

void remove_oldest(const fs::path& folder, size_t keep) {
    const std::vector<std::string> names = record_names(folder);
    if (names.size() <= keep) return;
    for (size_t i = 0; i + keep < names.size(); ++i) {
        std::error_code ignored;
        fs::remove(folder / path_from_utf8(names[i] + ".jpg"), ignored);
        fs::remove(folder / path_from_utf8(names[i] + ".json"), ignored);
    }
}

}  // namespace

EvidenceSettings evidence_settings(const RuntimeConfig& cfg) {
    EvidenceSettings s;
    const std::string folder = cfg.text("carpeta_evidencias");
    if (!folder.empty()) {
        // A relative folder is taken from the program folder, as every path of the file.
        s.folder = absolute_normal(path_from_utf8(folder), app_dir());
    }
    s.max_records = static_cast<size_t>(std::max<long long>(1, cfg.whole("evidencias_max")));
    return s;
}

std::string evidence_base_name(std::chrono::system_clock::time_point time, unsigned long long n) {
    return fmt::format("{}{}_{:03d}_{:06d}", kPrefix, local_stamp(time, "%Y%m%d_%H%M%S"),
                       milliseconds_of(time), n % 1000000);
}

std::string evidence_json(const EvidenceRecord& r, const std::string& image) {
    nlohmann::json j;
    j["imagen"] = image;
    j["hora"] =
        local_stamp(r.time, "%Y-%m-%dT%H:%M:%S") + fmt::format(".{:03d}", milliseconds_of(r.time));
    j["trabajo"] = r.job;
    j["resultado"] = r.outcome;
    j["respuesta"] = {{"x", r.answer.x}, {"y", r.answer.y}};
    j["unidad"] = r.scale != 0.0 ? "mm" : "px";
    j["pixeles_por_mm"] = r.scale;
    j["centro_px"] = centre_json(r.centre);
    j["desplazamiento_px"] = centre_json(r.offset_px);
    j["fotogramas"] = r.frames;
    j["dispersion_px"] = r.spread_px;
    j["ancho"] = r.frame.cols;
    j["alto"] = r.frame.rows;
    nlohmann::json candidates = nlohmann::json::array();
    for (const Circle& c : r.found.candidates) candidates.push_back(circle_json(c));
    j["candidatos"] = candidates;
    nlohmann::json accepted = nlohmann::json::array();
    for (size_t i = 0; i < r.found.circles.size(); ++i) {
        nlohmann::json a = circle_json(r.found.circles[i]);
        if (i < r.found.metrics.size()) {
            const CircleMetrics& m = r.found.metrics[i];
            a["metricas"] = {{"edge_pct", m.edge_pct},       {"inner_mean", m.inner_mean},
                             {"inner_std", m.inner_std},     {"outer_mean", m.outer_mean},
                             {"contrast", m.contrast},       {"inside_edge_den", m.inside_edge_den},
                             {"circularity", m.circularity}, {"axis_ratio", m.axis_ratio}};
        }
        accepted.push_back(a);
    }
    j["aceptados"] = accepted;
    return j.dump(2) + "\n";
}

cv::Mat evidence_image(const EvidenceRecord& r) {
    cv::Mat image = r.frame.clone();
    for (const Circle& c : r.found.candidates) {
        const bool accepted =
            std::find(r.found.circles.begin(), r.found.circles.end(), c) != r.found.circles.end();
        if (!accepted) cv::circle(image, {c.x, c.y}, c.r, kRejected, 1, cv::LINE_AA);
    }
    for (const Circle& c : r.found.circles)
        cv::circle(image, {c.x, c.y}, c.r, kAccepted, 2, cv::LINE_AA);
    if (r.centre) {
        const cv::Point at(static_cast<int>(std::lround(r.centre->x)),
                           static_cast<int>(std::lround(r.centre->y)));
        cv::drawMarker(image, at, kChosen, cv::MARKER_CROSS, 16, 1, cv::LINE_AA);
    }
    std::vector<std::string> lines = {
        local_stamp(r.time, "%d-%m-%Y %H:%M:%S") + fmt::format(".{:03d}", milliseconds_of(r.time)),
        r.outcome};
    if (r.scale != 0.0)
        lines.push_back("mm: " + answer_text(r.answer.x) + ", " + answer_text(r.answer.y));
    if (r.offset_px)
        lines.push_back(fmt::format("px: {:.2f}, {:.2f}", r.offset_px->x, r.offset_px->y));
    else if (r.scale == 0.0)
        lines.push_back("px: " + answer_text(r.answer.x) + ", " + answer_text(r.answer.y));
    if (!r.job.empty()) lines.push_back(r.job);
    int y = 18;
    for (const std::string& line : lines) {
        // Dark outline under light text: readable on paper and on the machine bed.
        cv::putText(image, line, {8, y}, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar::all(0), 3,
                    cv::LINE_AA);
        cv::putText(image, line, {8, y}, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar::all(255), 1,
                    cv::LINE_AA);
        y += 18;
    }
    return image;
}

// ---- the writer ---------------------------------------------------------------

struct EvidenceWriter::State {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<EvidenceRecord, EvidenceSettings>> queue;
    size_t capacity = 16;
    bool busy = false;
    bool stop = false;
    bool warned = false;  // a record was dropped since the last one written
    unsigned long long written = 0;

    void warn_once(const std::string& text) {
        if (warned) return;
        warned = true;
        logger().warning("{}", text);
    }

    void write(const EvidenceRecord& r, const EvidenceSettings& s, unsigned long long n) {
        const std::string base = evidence_base_name(r.time, n);
        std::vector<uchar> jpeg;
        if (!cv::imencode(".jpg", evidence_image(r), jpeg,
                          {cv::IMWRITE_JPEG_QUALITY, kJpegQuality}))
            throw std::runtime_error("no se pudo codificar la imagen");
        fs::create_directories(s.folder);
        // The image first: a JSON always has its image beside it.
        write_file_atomically(
            s.folder / path_from_utf8(base + ".jpg"),
            std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
        write_file_atomically(s.folder / path_from_utf8(base + ".json"),
                              evidence_json(r, base + ".jpg"));
        remove_oldest(s.folder, s.max_records);
    }

    void run() {
        std::unique_lock guard(lock);
        for (;;) {
            // Polled rather than woken by submit: a woken writer would take
            // the measuring thread's core at once, and the answer would wait.
            changed.wait_for(guard, kPoll, [&] { return stop || !queue.empty(); });
            if (queue.empty()) {
                if (stop) return;  // stopped with nothing left
                continue;
            }
            auto [record, settings] = std::move(queue.front());
            queue.pop_front();
            busy = true;
            const unsigned long long n = ++written;
            guard.unlock();
            std::string failure;
            try {
                write(record, settings, n);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            guard.lock();
            busy = false;
            if (failure.empty())
                warned = false;
            else
                warn_once(fmt::format(
                    "No se pudo guardar la evidencia en {}: {}; se descartan hasta que se pueda.",
                    path_to_utf8(settings.folder), failure));
            changed.notify_all();
        }
    }
};

EvidenceWriter::EvidenceWriter(size_t queue_capacity) : state_(std::make_shared<State>()) {
    state_->capacity = std::max<size_t>(1, queue_capacity);
    thread_ = std::make_unique<DaemonThread>("Evidencias", [state = state_] { state->run(); });
}

EvidenceWriter::~EvidenceWriter() {
    {
        std::lock_guard guard(state_->lock);
        state_->stop = true;
    }
    state_->changed.notify_all();
    thread_->join_for(2.0);
}

bool EvidenceWriter::submit(EvidenceRecord record, const EvidenceSettings& settings) {
    {
        std::lock_guard guard(state_->lock);
        if (state_->queue.size() >= state_->capacity) {
            state_->warn_once("Cola de evidencias llena; se descarta la imagen de esta medida.");
            return false;
        }
        state_->queue.emplace_back(std::move(record), settings);
    }
    return true;
}

bool EvidenceWriter::wait_idle(double seconds) {
    std::unique_lock guard(state_->lock);
    return state_->changed.wait_for(guard, std::chrono::duration<double>(seconds),
                                    [&] { return state_->queue.empty() && !state_->busy; });
}

}  // namespace camaralumo
