#pragma once
// Finding a job's four fiducial marks and stamping them into its text, in memory.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/job/mark_pair.h"
#include "runtime/job/text_encoding.h"

namespace camaralumo::job {

class JobFormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct StampResult {
    // Zero to four pairs in the order of their lines, or the four of a valid header.
    std::vector<MarkPair> pairs;
    // The job already carried a valid header on its first non-blank line.
    bool from_header = false;
    // Lines would have been commented, but fewer than four marks were found,
    // so the job stays as it is.
    bool changes_discarded = false;
    // The stamped text as consecutive pieces (of the job's text, the header and
    // comment marks), when the job is to be written; empty otherwise. The pieces
    // point into the decoded job and into `header`.
    std::vector<std::string_view> pieces;
    std::unique_ptr<std::string> header;
};

// Reads the job's marks and, when it has no valid header and four marks were
// found, stamps it: header line on top, fiducial block and alignment calls
// commented. `timestamp` gives the header's time stamp; it is called only then.
// A mark number too large for a double throws JobFormatError.
StampResult stamp_job(const DecodedJob& job, const std::function<std::string()>& timestamp);

// Where "; " goes to comment out a line's content: after its leading white
// space; nullopt when it starts with ";" already or holds only white space
// (such lines stay as they are).
std::optional<std::size_t> comment_insert_offset(std::string_view content);

// One line (terminator kept) turned into a comment.
std::string _comment_line(std::string_view line);

}  // namespace camaralumo::job
