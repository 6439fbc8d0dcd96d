// Stamps a job in memory (decode, find the marks, comment the block, add the
// header, encode) and compares its speed with `grep -c G1` on the same file.
//   job_stamp_bench [job-file]
// Without a file it generates a 50 MB job in the temporary folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camera/core/app_paths.h"
#include "camera/platform/file_access.h"
#include "runtime/job/job_stamp.h"
#include "runtime/job/text_encoding.h"

extern char** environ;

namespace {

using namespace camaralumo;
using Clock = std::chrono::steady_clock;

std::filesystem::path generate_job(std::size_t bytes) {
    const auto path = std::filesystem::temp_directory_path() / "job_stamp_bench_50mb.nc";
    std::string text =
        "(Diseño generado para la prueba de velocidad)\r\n"
        "G21 G90\r\n"
        "gosub Autoalin_Diseño\r\n"
        "T99 M6\r\n"
        "G0 X0 Y0\r\n"
        "G1 X10.5 Y20\r\n"
        "G1 X1210.25 Y20\r\n"
        "G1 X1210.25 Y820.75\r\n"
        "G1 X10.5 Y820.75\r\n"
        "M5\r\n"
        "T1 M6\r\n"
        "M3 S18000\r\n";
    text.reserve(bytes + 64);
    char line[96];
    for (unsigned i = 0; text.size() < bytes; ++i) {
        const double x = 10.0 + (i * 37 % 120000) / 100.0;
        const double y = 20.0 + (i * 53 % 80000) / 100.0;
        int n;
        if (i % 50 == 0) {
            n = std::snprintf(line, sizeof line,
                              "G0 Z5.000\r\nG0 X%.3f Y%.3f\r\nG1 Z-1.800 F600\r\n", x, y);
        } else if (i % 1000 == 0) {
            n = std::snprintf(line, sizeof line, "(contorno %u: pieza según plano)\r\n", i);
        } else {
            n = std::snprintf(line, sizeof line, "G1 X%.3f Y%.3f F2400\r\n", x, y);
        }
        text.append(line, static_cast<std::size_t>(n));
    }
    text += "M5\r\nM30\r\n";
    std::ofstream(path, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    return path;
}

// Seconds of the fastest of `runs` runs of `grep -c G1 file`. Its count goes to
// a file: grep stops at the first match when it writes to /dev/null.
double time_grep(const std::filesystem::path& file, int runs) {
    const std::string count_file =
        (std::filesystem::temp_directory_path() / "job_stamp_bench.count").string();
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

}  // namespace

int main(int argc, char** argv) {
    const bool generated = argc < 2;
    const std::filesystem::path file =
        generated ? generate_job(50'000'000) : path_from_utf8(argv[1]);
    std::string bytes;
    try {
        bytes = platform::read_file_bytes(file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no se pudo leer el trabajo: %s\n", e.what());
        return 1;
    }
    const double mb = static_cast<double>(bytes.size()) / 1e6;
    std::printf("job_file: %s (%.1f MB)\n", path_to_utf8(file).c_str(), mb);

    double best = 1e9;
    std::size_t out_size = 0, marks = 0;
    bool from_header = false;
    for (int run = 0; run < 5; ++run) {
        std::string copy = bytes;  // decoding takes the buffer over, as a reading does
        // Declared outside the timed part: freeing the buffers is not stamping.
        job::DecodedJob decoded;
        job::StampResult r;
        std::string out;
        const auto t0 = Clock::now();
        try {
            decoded = job::decode_job(std::move(copy));
            r = job::stamp_job(decoded, [] { return std::string("2025-10-23T10:58:12+02:00"); });
            if (!r.pieces.empty()) out = job::encode_job(r.pieces, decoded.encoding());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "el trabajo no se pudo sellar: %s\n", e.what());
            return 1;
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        out_size = out.size();
        marks = r.pairs.size();
        from_header = r.from_header;
    }
    const double grep_s = time_grep(file, 5);
    if (generated) std::filesystem::remove(file);
    if (grep_s <= 0) return 1;

    std::printf("marks: %zu%s, stamped size: %zu bytes\n", marks,
                from_header ? " (already stamped)" : "", out_size);
    const double stamp_rate = mb / best, grep_rate = mb / grep_s;
    std::printf("job_stamp_mb_per_s: %.1f\n", stamp_rate);
    std::printf("grep_mb_per_s: %.1f\n", grep_rate);
    std::printf("ratio: %.2f (goal: at least 0.50)\n", stamp_rate / grep_rate);
    return 0;
}
