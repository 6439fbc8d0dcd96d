#pragma once
// G-code jobs as the cutting machine gets them, made from a seed so that every
// run (and every test) sees the same bytes: a header of comments, the
// alignment call and the fiducial block near the top, then tool changes and
// tens of thousands of cutting paths with Spanish comments, in one of the
// three encodings and line ends jobs come in.
#include <cstddef>
#include <string>
#include <vector>

namespace camaralumo::bench {

enum class JobFlavour {
    Utf8Crlf,         // UTF-8 without mark, CR LF
    Windows1252Crlf,  // Windows-1252, CR LF
    Utf8MarkLf,       // UTF-8 with byte-order mark, LF
};

struct JobSpec {
    std::string name;  // for figure lines and test names
    JobFlavour flavour = JobFlavour::Utf8Crlf;
    std::size_t bytes = 0;  // about this size (the last path completes it)
    unsigned seed = 1;
};

// The jobs the stamping figures are measured on: 50 MB in each flavour.
std::vector<JobSpec> realistic_job_specs();

// The file's bytes.
std::string realistic_job(const JobSpec& spec);

}  // namespace camaralumo::bench
