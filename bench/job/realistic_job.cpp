/*
 * Generates large, repeatable G-code jobs as byte strings for the stamping bench. A seeded
 * generator supplies the numbers and a line writer gathers the text. The job opens with a fixed
 * header and four registration marks, then adds whole pieces until the requested size is reached,
 * and closes with a fixed ending. Everything is composed in UTF-8 first; the chosen flavour sets
 * the line end at the start and the encoding or byte-order mark at the very end. Each random draw
 * advances one shared state, so adding, removing or reordering draws changes all the text that
 * follows.
 */
#include "bench/job/realistic_job.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace camaralumo::bench {
namespace {

// A small deterministic generator, the same on every standard library.
class Lcg {
  public:
    explicit Lcg(unsigned seed) : state_(0x9E3779B97F4A7C15ULL ^ seed) {}
    std::uint32_t next() {
        // Unsigned overflow is intended here: the state wraps modulo 2^64.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat with short periods, so only the top 31 are kept.
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // Whole number in [lo, hi].
    int between(int lo, int hi) {
        // Needs hi >= lo. between(0, 9) takes the remainder by 10, so both ends can occur.
        return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1));
    }

  private:
    std::uint64_t state_;
};

// Builds the text in UTF-8 with "\n" line ends, then gives each line its end.
class JobWriter {
  public:
    explicit JobWriter(std::string_view eol) : eol_(eol) {}
    void line(std::string_view text) {
        out_ += text;
        out_ += eol_;
    }
    // A word with a number in thousandths: "X123.456".
    void word(std::string& s, char letter, long thousandths) {
        // Appends to the caller's string, not to the job. Taking the sign off first keeps it for
        // values under one unit: -300 gives "-0.300", although -300 / 1000 is 0.
        s += letter;
        if (thousandths < 0) {
            s += '-';
            thousandths = -thousandths;
        }
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, thousandths / 1000);
        s.append(buf, r.ptr);
        s += '.';
        const long frac = thousandths % 1000;
        s += static_cast<char>('0' + frac / 100);
        s += static_cast<char>('0' + frac / 10 % 10);
        s += static_cast<char>('0' + frac % 10);
    }
    std::size_t size() const { return out_.size(); }
    // Empties the writer, so it comes last, after the final size() check.
    std::string take() { return std::move(out_); }

  private:
    // Only a view: the line end must outlive the writer, which the string literals passed in do.
    std::string_view eol_;
    std::string out_;
};

const char* const kParts[] = {
    "Costado izquierdo",
    "Costado derecho",
    "Balda regulable",
    "Techo",
    "Suelo",
    "Trasera",
    "Puerta batiente",
    "Frente cajón",
    "Zócalo",
    "Traviesa",
    "Panel decorativo",
    "Encimera",
    "Tapa",
    "División",
    "Refuerzo ángulo",
};
const char* const kOps[] = {
    "contorno exterior", "contorno interior", "ranura trasera", "taladros bisagra ø35",
    "rebaje 45°",        "cajeado tirador",   "desbaste",       "acabado",
};

// UTF-8 to Windows-1252 for the characters the generator writes.
std::string to_windows1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if ((c & 0xE0) == 0xC0) {
            // Code points 0xA0 to 0xFF have the same value in Windows-1252, so the decoded number
            // is the output byte: ø is C3 B8, giving 3 << 6 | 0x38 = 0xF8. Below 0xA0 the two
            // tables differ, hence the throw.
            const unsigned cp =
                ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            if (cp < 0xA0 || cp > 0xFF) throw std::logic_error("not in Windows-1252");
            out += static_cast<char>(cp);
            i += 2;
        } else if (utf8.substr(i, 3) == "\xE2\x80\x94") {  // em dash
            out += '\x97';
            i += 3;
        } else if (utf8.substr(i, 3) == "\xE2\x82\xAC") {  // euro sign
            out += '\x80';
            i += 3;
        } else {
            // A new character in the texts above that has no case here ends up as this exception,
            // rather than as a wrong byte in the job.
            throw std::logic_error("not in Windows-1252");
        }
    }
    return out;
}

}  // namespace

std::vector<JobSpec> realistic_job_specs() {
    constexpr std::size_t k50MB = 50'000'000;
    return {
        {"utf8_crlf", JobFlavour::Utf8Crlf, k50MB, 21},
        {"windows1252_crlf", JobFlavour::Windows1252Crlf, k50MB, 22},
        {"utf8_mark_lf", JobFlavour::Utf8MarkLf, k50MB, 23},
    };
}

std::string realistic_job(const JobSpec& spec) {
    Lcg rng(spec.seed);
    JobWriter w(spec.flavour == JobFlavour::Utf8MarkLf ? "\n" : "\r\n");
    const int sheet_x = 2440'000, sheet_y = 1220'000;  // thousandths of a millimetre

    w.line("(Trabajo: mueble de cocina «Serie Nórdica» — tablero MDF 19 mm)");
    w.line("(Generado el 23/10/2025 a las 10:58 · máquina de corte nº 2)");
    w.line("(Origen: esquina inferior izquierda; unidades: mm; coste estimado 42 €)");
    w.line("G21 G90 G17 G40 G49 G80");
    w.line("gosub Autoalin_Diseño");
    w.line("(Marcas de registro: cuatro círculos de ø 6 mm, una por esquina)");
    w.line("T99 M6");
    w.line("G0 Z10.000");
    const long marks[4][2] = {{10'500, 20'250},
                              {sheet_x / 1000 * 1000 - 12'000, 20'250},
                              {sheet_x / 1000 * 1000 - 12'000, sheet_y - 15'500},
                              {10'500, sheet_y - 15'500}};
    for (int i = 0; i < 4; ++i) {
        std::string s = "G0";
        // s += ' ' yields s itself, so the space goes in before the word is appended to the same
        // string. The first mark reads "G0 X10.500 Y20.250".
        w.word(s += ' ', 'X', marks[i][0]);
        w.word(s += ' ', 'Y', marks[i][1]);
        w.line(s);
        w.line("G1 Z-0.300 F300");
        s = "G1";
        w.word(s += ' ', 'X', marks[i][0]);
        w.word(s += ' ', 'Y', marks[i][1]);
        w.line(s + " (marca " + std::to_string(i + 1) + ")");
        w.line("G0 Z10.000");
    }
    w.line("M5");

    int tool = 0;
    int piece = 0;
    // Rounding up keeps the job to four tools at most. For 50,000,000 bytes the changes fall due
    // at 0, 12,500,001, 25,000,002 and 37,500,003; a fifth would need 50,000,004, which is past
    // the loop's end.
    const std::size_t per_tool = spec.bytes / 4 + 1;
    // Checked between pieces only, so the text runs over the requested size by up to one piece.
    // The count is of UTF-8 bytes, so the Windows-1252 job comes out shorter.
    while (w.size() < spec.bytes) {
        // A tool change every quarter of the job.
        if (w.size() >= static_cast<std::size_t>(tool) * per_tool) {
            ++tool;
            if (tool > 1) w.line("M5");
            w.line("(Herramienta " + std::to_string(tool) + ": fresa recta ø " +
                   std::to_string(4 + tool * 2) + " mm — " + kOps[tool % 8] + ")");
            w.line("T" + std::to_string(tool) + " M6");
            w.line("S" + std::to_string(16000 + tool * 1000) + " M3");
            w.line("G4 P2.000");
            if (tool == 3) w.line("  gosub Autoalin_Diseño");  // second sheet
        }
        ++piece;
        const int contours = rng.between(1, 7);
        for (int k = 1; k <= contours; ++k) {
            // The upper bounds 14 and 7 are the last indexes of kParts and kOps; change them along
            // with the tables.
            w.line("(Pieza " + std::to_string(piece) + " «" + kParts[rng.between(0, 14)] + "» — " +
                   kOps[rng.between(0, 7)] + " " + std::to_string(k) + "/" +
                   std::to_string(contours) + ")");
            long x = rng.between(20'000, sheet_x - 20'000);
            long y = rng.between(20'000, sheet_y - 20'000);
            std::string s = "G0";
            w.word(s += ' ', 'X', x);
            w.word(s += ' ', 'Y', y);
            // The lift is written before the travel move already built in s, so the tool is clear
            // of the sheet when it crosses to the new contour.
            w.line("G0 Z5.000");
            w.line(s);
            s = "G1";
            w.word(s += ' ', 'Z', -rng.between(2'000, 19'500));
            w.line(s + " F800");
            const int segments = rng.between(6, 60);
            for (int n = 0; n < segments; ++n) {
                // Each step moves up to 40 mm either way and is clamped to the sheet: from
                // 2,430,000 a step of +40,000 stops at 2,440,000.
                x = std::max(
                    0L, std::min(static_cast<long>(sheet_x), x + rng.between(-40'000, 40'000)));
                y = std::max(
                    0L, std::min(static_cast<long>(sheet_y), y + rng.between(-40'000, 40'000)));
                const int kind = rng.between(0, 9);
                // Kinds 2 to 9 all give G1, so about eight segments in ten are straight.
                s = kind == 0 ? "G2" : kind == 1 ? "G3" : "G1";
                w.word(s += ' ', 'X', x);
                w.word(s += ' ', 'Y', y);
                if (kind <= 1) {
                    w.word(s += ' ', 'I', rng.between(-15'000, 15'000));
                    w.word(s += ' ', 'J', rng.between(-15'000, 15'000));
                }
                // The feed rate is modal, so giving it on the first segment covers the rest of the
                // contour.
                if (n == 0) s += " F6000";
                w.line(s);
            }
            w.line("G0 Z5.000");
        }
    }
    w.line("M5");
    w.line("G0 Z25.000");
    w.line("G0 X0.000 Y0.000");
    w.line("(Fin del trabajo)");
    w.line("M30");

    std::string text = w.take();
    switch (spec.flavour) {
        case JobFlavour::Utf8Crlf:
            return text;
        case JobFlavour::Windows1252Crlf:
            return to_windows1252(text);
        case JobFlavour::Utf8MarkLf:
            return "\xEF\xBB\xBF" + text;
    }
    // Reached only if the flavour holds a value outside the cases above.
    return text;
}

}  // namespace camaralumo::bench
