// Stamping the benchmark's generated jobs must give exactly the outcome
// recorded in data/realistic_stamping.txt: the same marks and the same bytes
// to write, in every encoding. The record was written by
// `job_stamp_bench --dump` before any speed work on stamping; regenerate it
// only for a deliberate change of results.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "bench/job/realistic_job.h"
#include "bench/job/stamping_dump.h"

namespace camaralumo::bench {

void PrintTo(const JobSpec& spec, std::ostream* os) {
    *os << spec.name;
}

namespace {

// The record, one block of text per job name.
std::map<std::string, std::string> recorded_outcomes() {
    std::ifstream in(CAMARALUMO_REALISTIC_STAMPING_RECORD, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << CAMARALUMO_REALISTIC_STAMPING_RECORD;
    std::map<std::string, std::string> blocks;
    std::string line, name;
    while (std::getline(in, line)) {
        if (line.rfind("job ", 0) == 0) {
            name = line.substr(4);
            continue;
        }
        blocks[name] += line + "\n";
    }
    return blocks;
}

class RealisticStamping : public ::testing::TestWithParam<JobSpec> {};

TEST_P(RealisticStamping, GivesTheRecordedBytes) {
    static const auto record = recorded_outcomes();
    const JobSpec& spec = GetParam();
    const auto it = record.find(spec.name);
    ASSERT_NE(it, record.end()) << "no record for " << spec.name;

    const std::string bytes = realistic_job(spec);
    const std::string input_line =
        "input " + std::to_string(bytes.size()) + " " + hash_text(bytes) + "\n";
    ASSERT_EQ(it->second.substr(0, it->second.find('\n') + 1), input_line)
        << "the generated job changed; the record no longer applies";
    EXPECT_EQ(it->second, describe_stamping(bytes));
}

INSTANTIATE_TEST_SUITE_P(GeneratedJobs, RealisticStamping,
                         ::testing::ValuesIn(realistic_job_specs()),
                         [](const ::testing::TestParamInfo<JobSpec>& p) { return p.param.name; });

}  // namespace
}  // namespace camaralumo::bench
