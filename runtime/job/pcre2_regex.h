#pragma once
// One compiled PCRE2 pattern over UTF-8 text, matched with Unicode rules and,
// where asked, without regard to letter case.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace camaralumo::job {

class RegexError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Pcre2Regex {
  public:
    enum Flags : unsigned {
        kNone = 0,
        kCaseless = 1,
    };

    // Compiles with UTF-8 and Unicode properties (\d, \s, \w, \b follow Unicode)
    // and JIT where available. Throws RegexError when the pattern is invalid.
    explicit Pcre2Regex(std::string_view pattern, unsigned flags = kCaseless);
    ~Pcre2Regex();
    Pcre2Regex(const Pcre2Regex&) = delete;
    Pcre2Regex& operator=(const Pcre2Regex&) = delete;

    // Whether the pattern occurs in `subject`. `valid_utf8` skips the UTF-8
    // check for text already known to be valid. Invalid UTF-8 or a match
    // failure other than "no match" throws RegexError.
    bool search(std::string_view subject, bool valid_utf8 = false) const;

    // The first match: group 0 (whole match) and each capture group; a group
    // that took no part is nullopt. nullopt when the pattern does not occur.
    using Groups = std::vector<std::optional<std::string_view>>;
    std::optional<Groups> find(std::string_view subject, bool valid_utf8 = false) const;

  private:
    int run(std::string_view subject, bool valid_utf8, std::size_t** ovector) const;

    pcre2_real_code_8* code_ = nullptr;
    bool jit_ = false;
};

}  // namespace camaralumo::job
