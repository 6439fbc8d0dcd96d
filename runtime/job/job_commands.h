#pragma once
// The job side of the machine's read-job and load commands, over any access to
// the CNC's user variables.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/job/job_file.h"

namespace camaralumo::job {

// Reading and writing CNC user variables. get gives `fallback` when the value
// cannot be read; set logs its own failures. Neither is expected to throw.
class CncVariables {
  public:
    virtual ~CncVariables() = default;
    virtual double get(int variable, double fallback) = 0;
    virtual void set(int variable, double value) = 0;
};

// The eight mark variables in the order x1, y1, x2, y2, x3, y3, x4, y4.
using MarkVariables = std::array<int, 8>;

// True when none of the eight mark variables holds 9999 (within 0.000001); a
// value that cannot be read, or is not a finite number, counts as 9999.
bool _xy4_listo(CncVariables& cnc, const MarkVariables& v_g1_xy_vars);

// Answers a read-job request for the job at `path`: when it is readable, its
// marks in the special order, padded with 9999 pairs, go to the eight mark
// variables and 0 to `read_variable`; when it is not, or the job is refused
// (a link, bigger than `max_job_bytes`, changed while it was stamped), 9999
// goes to all eight, then 0. Any other failure while reading the job is logged
// with its trace and nothing more is written: the request stays as the machine
// left it.
void _atender_lectura_trabajo(CncVariables& cnc, int read_variable,
                              const MarkVariables& v_g1_xy_vars, const std::string& path,
                              std::string& ultimo_trabajo_path,
                              std::uintmax_t max_job_bytes = kDefaultMaxJobBytes);

// The job that a load request works on: the last job read, else the one that
// the CNC shows now (asked only then).
std::string job_path_for_load(const std::string& ultimo_trabajo_path,
                              const std::function<std::string()>& ruta_trabajo_actual);

}  // namespace camaralumo::job
