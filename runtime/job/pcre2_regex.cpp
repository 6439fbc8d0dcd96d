#define PCRE2_CODE_UNIT_WIDTH 8
#include "runtime/job/pcre2_regex.h"

#include <pcre2.h>

#include <memory>
#include <string>

namespace camaralumo::job {
namespace {

std::string error_text(int code) {
    PCRE2_UCHAR buf[256];
    const int n = pcre2_get_error_message(code, buf, sizeof buf);
    return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buf));
}

// Match data is per thread, large enough for every pattern of the programs.
struct MatchDataDeleter {
    void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};
pcre2_match_data* thread_match_data() {
    thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
        pcre2_match_data_create(32, nullptr));
    if (!md) throw std::bad_alloc();
    return md.get();
}

}  // namespace

Pcre2Regex::Pcre2Regex(std::string_view pattern, unsigned flags) {
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (flags & kCaseless) options |= PCRE2_CASELESS;
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                          &err, &offset, nullptr);
    if (!code_) {
        throw RegexError("patron no valido en la posicion " + std::to_string(offset) + ": " +
                         error_text(err));
    }
    uint32_t captures = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &captures);
    if (captures >= 32) {
        pcre2_code_free(code_);
        throw RegexError("patron con demasiados grupos");
    }
    jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
}

Pcre2Regex::~Pcre2Regex() {
    pcre2_code_free(code_);
}

int Pcre2Regex::run(std::string_view subject, bool valid_utf8, std::size_t** ovector) const {
    pcre2_match_data* md = thread_match_data();
    const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc;
    if (jit_ && valid_utf8) {
        rc = pcre2_jit_match(code_, s, subject.size(), 0, 0, md, nullptr);
    } else {
        rc = pcre2_match(code_, s, subject.size(), 0, valid_utf8 ? PCRE2_NO_UTF_CHECK : 0, md,
                         nullptr);
    }
    if (rc == PCRE2_ERROR_NOMATCH) return 0;
    if (rc < 0) throw RegexError("fallo al buscar el patron: " + error_text(rc));
    *ovector = pcre2_get_ovector_pointer(md);
    return rc;
}

bool Pcre2Regex::search(std::string_view subject, bool valid_utf8) const {
    std::size_t* ov = nullptr;
    return run(subject, valid_utf8, &ov) > 0;
}

std::optional<Pcre2Regex::Groups> Pcre2Regex::find(std::string_view subject,
                                                   bool valid_utf8) const {
    std::size_t* ov = nullptr;
    const int rc = run(subject, valid_utf8, &ov);
    if (rc == 0) return std::nullopt;
    uint32_t captures = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &captures);
    Groups groups(captures + 1);
    for (uint32_t i = 0; i <= captures && i < static_cast<uint32_t>(rc); ++i) {
        if (ov[2 * i] == PCRE2_UNSET) continue;
        groups[i] = subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
    }
    return groups;
}

}  // namespace camaralumo::job
