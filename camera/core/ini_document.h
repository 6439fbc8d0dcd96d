#pragma once
// The INI dialect of camera_config.ini: a small, exact reader and writer.
//
// Reading: optional UTF-8 BOM; LF or CRLF; "[name]" opens a section (names
// matched with case); "name = value" or "name: value" sets an option (name is
// trimmed and lower-cased); whole-line comments start with '#' or ';'; a line
// that begins with blanks continues the option above it; blank lines are
// ignored; '%' is plain text. Duplicates, options before any section and any
// other line are parse errors naming the file and the line.
// Writing: "[name]", "name = value" per option, an empty line after each
// section, LF only, no BOM; continuation lines indented by a tab.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace camaralumo {

class IniParseError : public std::runtime_error {
  public:
    IniParseError(const std::string& source, int line, const std::string& what);
    const std::string& source() const { return source_; }
    int line() const { return line_; }

  private:
    std::string source_;
    int line_;
};

struct IniOption {
    std::string name;  // lower case
    std::string value;
};

// A section's options in file order, with an index by name so that a look-up
// costs the same in a section of ten options as in one of a million.
struct IniSection {
    explicit IniSection(std::string section_name) : name(std::move(section_name)) {}

    std::string name;
    // Read freely; changed only through set() and add(), which keep the index.
    std::vector<IniOption> options;

    const std::string* find(std::string_view option) const;
    // Sets an existing option in place, or appends it at the end of the section.
    void set(std::string_view option, std::string value);
    // Appends an option whose name is already lower case; false, and nothing
    // changed, when the section has it.
    bool add(std::string lower_name, std::string value);

  private:
    // Position in `options` of each name.
    std::unordered_map<std::string, size_t> positions_;
};

class IniDocument {
  public:
    // `source` names the text in error messages (normally the file path).
    static IniDocument parse(std::string_view text, const std::string& source);
    std::string serialise() const;

    const IniSection* section(std::string_view name) const;
    IniSection* section(std::string_view name);
    // The section of that name, appended at the end when missing.
    IniSection& add_section(std::string_view name);
    const std::vector<IniSection>& sections() const { return sections_; }

  private:
    std::vector<IniSection> sections_;
    // Position in `sections_` of each name.
    std::unordered_map<std::string, size_t> section_positions_;
};

}  // namespace camaralumo
