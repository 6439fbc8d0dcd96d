#include "camera/core/ini_document.h"

#include <algorithm>

#include "camera/text/ascii_text.h"
#include "camera/text/utf8.h"

namespace camaralumo {

IniParseError::IniParseError(const std::string& source, int line, const std::string& what)
    : std::runtime_error(source + ", linea " + std::to_string(line) + ": " + what),
      source_(source),
      line_(line) {}

const std::string* IniSection::find(std::string_view option) const {
    const auto it = positions_.find(ascii_lower(option));
    return it == positions_.end() ? nullptr : &options[it->second].value;
}

void IniSection::set(std::string_view option, std::string value) {
    std::string key = ascii_lower(option);
    if (const auto it = positions_.find(key); it != positions_.end()) {
        options[it->second].value = std::move(value);
        return;
    }
    add(std::move(key), std::move(value));
}

bool IniSection::add(std::string lower_name, std::string value) {
    const auto [it, added] = positions_.try_emplace(lower_name, options.size());
    if (!added) return false;
    options.push_back({std::move(lower_name), std::move(value)});
    return true;
}

const IniSection* IniDocument::section(std::string_view name) const {
    const auto it = section_positions_.find(std::string(name));
    return it == section_positions_.end() ? nullptr : &sections_[it->second];
}

IniSection* IniDocument::section(std::string_view name) {
    const auto it = section_positions_.find(std::string(name));
    return it == section_positions_.end() ? nullptr : &sections_[it->second];
}

IniSection& IniDocument::add_section(std::string_view name) {
    const auto [it, added] = section_positions_.try_emplace(std::string(name), sections_.size());
    if (added) sections_.emplace_back(std::string(name));
    return sections_[it->second];
}

IniDocument IniDocument::parse(std::string_view text, const std::string& source) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    if (const size_t bad = utf8_error_offset(text); bad != std::string_view::npos) {
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(bad), '\n');
        throw IniParseError(source, static_cast<int>(line), "el texto no es UTF-8 valido");
    }

    IniDocument doc;
    IniSection* current = nullptr;
    IniOption* last_option = nullptr;
    int line_no = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        const std::string_view body = trim(line);
        if (body.empty()) continue;
        if (body[0] == '#' || body[0] == ';') continue;

        const bool indented = line[0] == ' ' || line[0] == '\t';
        if (indented && last_option != nullptr) {
            last_option->value += '\n';
            last_option->value += body;
            continue;
        }
        if (body.front() == '[') {
            if (body.back() != ']' || body.size() < 3)
                throw IniParseError(source, line_no, "cabecera de seccion mal formada");
            const std::string_view name = body.substr(1, body.size() - 2);
            if (doc.section(name) != nullptr)
                throw IniParseError(source, line_no,
                                    "seccion repetida '" + std::string(name) + "'");
            current = &doc.add_section(name);
            last_option = nullptr;
            continue;
        }
        const size_t sep = body.find_first_of("=:");
        if (sep == std::string_view::npos)
            throw IniParseError(source, line_no, "linea no reconocida");
        const std::string name = ascii_lower(trim(body.substr(0, sep)));
        if (name.empty()) throw IniParseError(source, line_no, "opcion sin nombre");
        if (current == nullptr)
            throw IniParseError(source, line_no,
                                "opcion '" + name + "' antes de la primera seccion");
        if (!current->add(name, std::string(trim(body.substr(sep + 1)))))
            throw IniParseError(
                source, line_no,
                "opcion repetida '" + name + "' en la seccion '" + current->name + "'");
        last_option = &current->options.back();
    }
    return doc;
}

std::string IniDocument::serialise() const {
    std::string out;
    for (const auto& s : sections_) {
        out += '[' + s.name + "]\n";
        for (const auto& o : s.options) {
            out += o.name + " = ";
            for (char c : o.value) {
                out += c;
                if (c == '\n') out += '\t';
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

}  // namespace camaralumo
