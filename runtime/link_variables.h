#pragma once
// The CNC link seen by the job commands as plain access to user variables.
#include "runtime/cnc/cnc_connection.h"
#include "runtime/job/job_commands.h"

namespace camaralumo {

class LinkVariables final : public job::CncVariables {
  public:
    explicit LinkVariables(CncConnection& link) : link_(link) {}
    double get(int variable, double fallback) override {
        return link_._cnc_get(variable, fallback);
    }
    void set(int variable, double value) override { link_._cnc_set(variable, value); }

  private:
    CncConnection& link_;
};

}  // namespace camaralumo
