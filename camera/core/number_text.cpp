#include "camera/core/number_text.h"

#include <charconv>
#include <cmath>

namespace camaralumo {

std::string shortest_real_text(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
    std::string sci(buffer, result.ptr);
    size_t e = sci.find('e');
    int exponent = std::stoi(sci.substr(e + 1));
    std::string mantissa = sci.substr(0, e);
    bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    std::string out;
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
        } else {
            auto point = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= point)
                out = digits + std::string(point - digits.size(), '0') + ".0";
            else
                out = digits.substr(0, point) + "." + digits.substr(point);
        }
    } else {
        std::string exp_text = std::to_string(exponent < 0 ? -exponent : exponent);
        if (exp_text.size() < 2) exp_text = "0" + exp_text;
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
        // "." + std::string in the MinGW build.
        out = digits.substr(0, 1);
        if (digits.size() > 1) out.append(".").append(digits, 1);
        out.append("e").append(exponent < 0 ? "-" : "+").append(exp_text);
    }
    return negative ? "-" + out : out;
}

}  // namespace camaralumo
