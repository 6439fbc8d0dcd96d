// Stamps jobs in memory (decode, find the marks, comment the block, add the
// header, encode) and compares the speed with `grep -c G1` on the same file.
//
//   job_stamp_bench [JOB-FILE] [--dump FILE]
//
// Without a file it generates three 50 MB jobs (UTF-8 with CR LF, Windows-1252
// with CR LF, UTF-8 with byte-order mark and LF) in the temporary folder. One
// figure line per job: "job_stamp_over_grep NAME: X (goal: at least 0.50)".
// --dump writes each generated job's stamping outcome (exact text) and stops.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/job/realistic_job.h"
#include "bench/job/stamping_dump.h"
#include "camera/core/app_paths.h"
#include "camera/platform/file_access.h"
#include "runtime/job/job_stamp.h"
#include "runtime/job/text_encoding.h"

extern char** environ;

namespace {

using namespace camaralumo;
using Clock = std::chrono::steady_clock;

constexpr double kGoal = 0.5;
constexpr int kRuns = 5;

// Seconds of the fastest of `runs` runs of `grep -c G1 file`. Its count goes to
// a file: grep stops at the first match when it writes to /dev/null.
double time_grep(const std::filesystem::path& file, int runs) {
    const std::string count_file = (std::filesystem::temp_directory_path() /
                                    ("job_stamp_bench_" + std::to_string(getpid()) + ".count"))
                                       .string();
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, count_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string file_arg = file.string();
        char grep[] = "grep", count[] = "-c", pattern[] = "G1";
        char* argv[] = {grep, count, pattern, file_arg.data(), nullptr};
        const auto t0 = Clock::now();
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, "grep", &actions, nullptr, argv, environ);
        int status = 0;
        if (rc == 0) waitpid(pid, &status, 0);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            std::fprintf(stderr, "grep no se pudo ejecutar\n");
            return -1;
        }
        best = std::min(best, s);
    }
    std::filesystem::remove(count_file);
    return best;
}

// Seconds of the fastest of `runs` stampings of `bytes`, as a reading does it.
double time_stamping(const std::string& bytes, int runs, std::string& outcome) {
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        std::string copy = bytes;  // decoding takes the buffer over, as a reading does
        // Declared outside the timed part: freeing the buffers is not stamping.
        job::DecodedJob decoded;
        job::StampResult r;
        std::string out;
        const auto t0 = Clock::now();
        decoded = job::decode_job(std::move(copy));
        r = job::stamp_job(decoded, [] { return std::string(bench::kStampTime); });
        if (!r.pieces.empty()) out = job::encode_job(r.pieces, decoded.encoding());
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        outcome = std::to_string(r.pairs.size()) + " marks" +
                  (r.from_header ? " (already stamped)" : "") + ", " +
                  encoding_name(decoded.encoding()) + ", stamped size " +
                  std::to_string(out.size());
    }
    return best;
}

// Times one job held in `bytes` and stored at `file`; false on failure.
bool measure(const std::string& name, const std::filesystem::path& file, const std::string& bytes) {
    const double mb = static_cast<double>(bytes.size()) / 1e6;
    std::string outcome;
    double stamp_s = 0;
    try {
        stamp_s = time_stamping(bytes, kRuns, outcome);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "el trabajo %s no se pudo sellar: %s\n", name.c_str(), e.what());
        return false;
    }
    const double grep_s = time_grep(file, kRuns);
    if (grep_s <= 0) return false;
    const double stamp_rate = mb / stamp_s, grep_rate = mb / grep_s;
    std::printf("%s (%.1f MB): %s; stamping %.1f MB/s, grep %.1f MB/s\n", name.c_str(), mb,
                outcome.c_str(), stamp_rate, grep_rate);
    std::printf("job_stamp_over_grep %s: %.2f (goal: at least %.2f)\n", name.c_str(),
                stamp_rate / grep_rate, kGoal);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string job_path;
    std::string dump_path;
    CLI::App app{"Stamping a job in memory against grep -c G1 on the same file"};
    app.add_option("job", job_path, "job file (default: the generated jobs)");
    app.add_option(
        "--dump", dump_path,
        "write each generated job's stamping outcome (exact text) to this file and stop");
    CLI11_PARSE(app, argc, argv);

    if (!dump_path.empty()) {
        std::string text;
        for (const auto& spec : bench::realistic_job_specs())
            text +=
                "job " + spec.name + "\n" + bench::describe_stamping(bench::realistic_job(spec));
        std::ofstream out(dump_path, std::ios::binary);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "job_stamp_bench: cannot write %s\n", dump_path.c_str());
            return 1;
        }
        return 0;
    }

    if (!job_path.empty()) {
        const std::filesystem::path file = path_from_utf8(job_path);
        std::string bytes;
        try {
            bytes = platform::read_file_bytes(file);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "no se pudo leer el trabajo: %s\n", e.what());
            return 1;
        }
        return measure(job_path, file, bytes) ? 0 : 1;
    }

    bool ok = true;
    for (const auto& spec : bench::realistic_job_specs()) {
        const std::string bytes = bench::realistic_job(spec);
        const auto file = std::filesystem::temp_directory_path() /
                          ("job_stamp_bench_" + std::to_string(getpid()) + "_" + spec.name + ".nc");
        std::ofstream(file, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ok = measure(spec.name, file, bytes) && ok;
        std::filesystem::remove(file);
    }
    return ok ? 0 : 1;
}
