#include <gtest/gtest.h>

#include <cmath>

#include "camera/core/ini_configuracion.h"
#include "camera/core/ini_document.h"
#include "tests/support/drop_privileges.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST(ConfigDefaults, TwelveSectionsAHundredAndFiveRequiredOptionsAndDistinctKeys) {
    ASSERT_EQ(DEFAULTS.size(), 12u);
    size_t options = 0;
    for (const auto& s : DEFAULTS) options += s.options.size();
    EXPECT_EQ(required_option_count(), 105u);
    EXPECT_GT(options, required_option_count()) << "the sub-pixel switch may be left out";
    const RuntimeConfig cfg = default_runtime_config("/x/camera_config.ini");
    EXPECT_EQ(cfg.size(), options + 1) << "a key per option plus config_path, none shared";
}

// The option that lets the network camera answer HTTP Basic is read when the
// file holds it, but neither a new file nor a completed one gets it, and a
// save keeps the operator's line.
TEST(ConfigLoader, TheBasicAuthSwitchIsReadButNeverAdded) {
    TempDir dir;
    const auto path = dir / "camera_config.ini";
    const RuntimeConfig fresh = load_camera_cfg(path);
    EXPECT_FALSE(fresh.flag("leuze_http_basic_auth"));
    EXPECT_EQ(read_file(path).find("http_basic_auth"), std::string::npos);

    write_file(path, "[Leuze_LCAM]\nip = 10.0.0.5\nhttp_basic_auth = yes\n");
    EXPECT_TRUE(load_camera_cfg(path).flag("leuze_http_basic_auth"));
    EXPECT_EQ(count(read_file(path), "http_basic_auth"), 1u);
    update_camera_config(path, {{"Leuze_LCAM", {{"ip", "10.0.0.6"}}}});
    EXPECT_NE(read_file(path).find("\nhttp_basic_auth = yes\n"), std::string::npos);
    EXPECT_TRUE(peek_camera_cfg(path)->flag("leuze_http_basic_auth"));

    write_file(path, "[Leuze_LCAM]\nhttp_basic_auth = quizas\n");
    EXPECT_FALSE(load_camera_cfg(path).flag("leuze_http_basic_auth")) << "unparsable: default";
}

// The options a file may leave out: every row so marked, as the file shows it.
std::vector<std::string> optional_lines() {
    std::vector<std::string> lines;
    for (const auto& s : DEFAULTS)
        for (const auto& o : s.options)
            if (o.optional_in_file) lines.push_back("\n" + std::string(o.option) + " = ");
    return lines;
}

// A file that holds the 105 options (and a comment) is complete: a start
// leaves it byte for byte as it was, and the options it leaves out read as
// their defaults.
TEST(ConfigLoader, ACompleteFileWithoutTheOptionalOptionsIsLeftByteForByte) {
    TempDir dir;
    const auto path = dir / "camera_config.ini";
    {
        LogCapture log;
        load_camera_cfg(path);
    }
    std::string text = read_file(path);
    ASSERT_FALSE(optional_lines().empty());
    for (const std::string& line : optional_lines())
        EXPECT_EQ(text.find(line), std::string::npos) << line << " written into a new file";

    text = "; notas del operador\n" + text;
    text.replace(text.find("mindist = 20"), 12, "mindist = 33");
    write_file(path, text);
    LogCapture log;
    const RuntimeConfig cfg = load_camera_cfg(path);
    EXPECT_EQ(read_file(path), text);
    EXPECT_NE(log.text().find("[CONFIG] INI cargado desde: "), std::string::npos);
    EXPECT_EQ(cfg.whole("hc_minDist"), 33);
    const RuntimeConfig defaults = default_runtime_config(path);
    for (const auto& s : DEFAULTS) {
        for (const auto& o : s.options) {
            if (o.optional_in_file) {
                EXPECT_EQ(cfg.at(std::string(o.key)), defaults.at(std::string(o.key))) << o.key;
            }
        }
    }
}

// Completing an incomplete file adds only the options every file holds; an
// update writes an optional one when it names it, and only then.
TEST(ConfigLoader, CompletionLeavesTheOptionalOptionsOutAndAnUpdateWritesThem) {
    TempDir dir;
    const auto path = dir / "c.ini";
    write_file(path, "[Captura_Marcas]\ndp = 1.5\n");
    LogCapture log;
    load_camera_cfg(path);
    for (const std::string& line : optional_lines())
        EXPECT_EQ(read_file(path).find(line), std::string::npos) << line;

    update_camera_config(path, {{"App", {{"enabled", "true"}}}});
    for (const std::string& line : optional_lines())
        EXPECT_EQ(read_file(path).find(line), std::string::npos) << line;

    update_camera_config(path, {{"Captura_Marcas", {{"refinamiento_subpixel", "true"}}}});
    EXPECT_NE(read_file(path).find("\nrefinamiento_subpixel = true\n"), std::string::npos);
    EXPECT_TRUE(load_camera_cfg(path).flag("refinamiento_subpixel"));
}

// The selection's time-out is read, with its default when absent, but a load
// that completes the file does not add it.
TEST(ConfigLoader, TheSelectionTimeOutIsReadButNeverAddedToTheFile) {
    struct Case {
        const char* line;  // in [App]; nullptr: none
        double expected;
    };
    for (const Case c :
         {Case{nullptr, 120.0}, Case{"seleccion_timeout_s = 5", 5.0},
          Case{"SELECCION_TIMEOUT_S = 0", 0.0}, Case{"seleccion_timeout_s = -3", 0.0},
          Case{"seleccion_timeout_s = pronto", 120.0}}) {
        SCOPED_TRACE(c.line ? c.line : "absent");
        TempDir dir;
        write_file(dir / "c.ini", std::string("[App]\n") + (c.line ? c.line : "") + "\n");
        const RuntimeConfig cfg = load_camera_cfg(dir / "c.ini");
        EXPECT_EQ(cfg.real("seleccion_timeout_s"), c.expected);
        const std::string written = read_file(dir / "c.ini");
        EXPECT_EQ(count(written, "seleccion_timeout_s"), c.line ? 1u : 0u) << written;
    }
    TempDir dir;
    load_camera_cfg(dir / "nuevo.ini");
    EXPECT_EQ(count(read_file(dir / "nuevo.ini"), "seleccion"), 0u);
}

TEST(ConfigLoader, MissingFileIsCreatedWithAllDefaults) {
    TempDir dir;
    LogCapture log;
    const auto path = dir / "sub" / "camera_config.ini";
    const RuntimeConfig cfg = load_camera_cfg(path);

    const std::string text = read_file(path);
    const std::vector<std::string> order = {"Configuracion_Camara",
                                            "Lectura_QR",
                                            "Leuze_LCAM",
                                            "Grabacion_Video",
                                            "App",
                                            "CNC_Server",
                                            "Variables_Servidor",
                                            "Ventana_Camara",
                                            "Control_Calidad_Circulos",
                                            "Logging",
                                            "overlay",
                                            "Captura_Marcas"};
    size_t last = 0;
    for (const auto& name : order) {
        const size_t at = text.find("[" + name + "]\n");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GE(at, last) << name << " out of order";
        last = at;
    }
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n") << "ends with an empty line";
    EXPECT_NE(text.find("\nfallback_backends = leuze_tcp,leuze_http,leuze_rtsp,dshow\n"),
              std::string::npos);
    EXPECT_NE(text.find("\ndevice_serial = \n"), std::string::npos);
    EXPECT_NE(text.find("\ndif. x circulo = 2721\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);

    EXPECT_EQ(cfg, default_runtime_config(path));
    EXPECT_EQ(cfg.text("config_path"), path.string());
    EXPECT_NE(log.text().find("[CONFIG] INI creado/actualizado en: " + path.string()),
              std::string::npos);

    // A second load finds nothing to add and leaves the file alone.
    const auto before = std::filesystem::last_write_time(path);
    LogCapture second;
    EXPECT_EQ(load_camera_cfg(path), cfg);
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
    EXPECT_NE(second.text().find("[CONFIG] INI cargado desde: "), std::string::npos);
}

// One option's text in the file and the value the loader must make of it.
struct ReaderCase {
    const char* section;
    const char* option;
    const char* text;
    const char* key;
    ConfigValue expected;
};

std::ostream& operator<<(std::ostream& os, const ReaderCase& c) {
    return os << "[" << c.section << "] " << c.option << " = '" << c.text << "'";
}

class ConfigReaders : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ConfigReaders, ReadAndRange) {
    const ReaderCase& c = GetParam();
    TempDir dir;
    write_file(dir / "c.ini",
               std::string("[") + c.section + "]\n" + c.option + " = " + c.text + "\n");
    LogCapture log;
    const RuntimeConfig cfg = load_camera_cfg(dir / "c.ini");
    const ConfigValue& got = cfg.at(c.key);
    ASSERT_EQ(got.index(), c.expected.index()) << "type of " << c.key;
    if (const double* d = std::get_if<double>(&c.expected); d && std::isnan(*d)) {
        EXPECT_TRUE(std::isnan(std::get<double>(got)));
    } else {
        EXPECT_EQ(to_display_text(got), to_display_text(c.expected));
    }
}

const double kNaN = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigReaders,
    ::testing::Values(
        // whole: truncated toward zero, ranges applied, bad text gives the default
        ReaderCase{"Configuracion_Camara", "ancho", "800.7", "width", 800LL},
        ReaderCase{"Configuracion_Camara", "ancho", "0", "width", 1LL},
        ReaderCase{"Configuracion_Camara", "ancho", "-3.9", "width", 1LL},
        ReaderCase{"Configuracion_Camara", "ancho", "1e3", "width", 1000LL},
        ReaderCase{"Configuracion_Camara", "ancho", "wide", "width", 720LL},
        ReaderCase{"Configuracion_Camara", "ancho", "1e400", "width", 720LL},
        ReaderCase{"Configuracion_Camara", "ic4_timeout_ms", "10", "ic4_timeout_ms", 50LL},
        ReaderCase{"Leuze_LCAM", "max_frame_bytes", "1000", "leuze_max_frame_bytes", 1048576LL},
        ReaderCase{"Variables_Servidor", "captura_1_circulo", "-5", "v_posicion_circulo", -5LL},
        ReaderCase{"Ventana_Camara", "x", "-40", "win_x", -40LL},
        // real: ranges; a comma is no decimal separator; the whole text is the value
        ReaderCase{"Leuze_LCAM", "socket_timeout_s", "99", "leuze_socket_timeout_s", 30.0},
        ReaderCase{"Leuze_LCAM", "http_poll_s", "0", "leuze_http_poll_s", 0.05},
        ReaderCase{"Captura_Marcas", "dp", "0", "hc_dp", 0.1},
        ReaderCase{"Captura_Marcas", "dp", "2,5", "hc_dp", 1.2},
        ReaderCase{"Captura_Marcas", "dp", ".5", "hc_dp", 0.5},
        ReaderCase{"Captura_Marcas", "dp", "inf", "hc_dp", 1.2},
        ReaderCase{"Captura_Marcas", "dp", "nan", "hc_dp", 1.2},
        ReaderCase{"Captura_Marcas", "dp", "+-2", "hc_dp", 1.2},
        ReaderCase{"Configuracion_Camara", "fps", "30 ; nota", "fps", 30.0},
        ReaderCase{"Configuracion_Camara", "fps", "25", "fps", 25.0},
        ReaderCase{"App", "tiempo_check_variables_servidor", "0.001", "t_check_Variables_servidor",
                   0.02},
        // optional real
        ReaderCase{"Configuracion_Camara", "exposure_ms", "", "exposure_ms", kNaN},
        ReaderCase{"Configuracion_Camara", "exposure_ms", "abc", "exposure_ms", kNaN},
        ReaderCase{"Configuracion_Camara", "gain_db", "-3.5", "gain_db", -3.5},
        // flag
        ReaderCase{"App", "enabled", "Yes", "enabled", true},
        ReaderCase{"App", "enabled", "si", "enabled", true},
        ReaderCase{"App", "enabled", "", "enabled", true},
        ReaderCase{"App", "enabled", "OFF", "enabled", false},
        ReaderCase{"App", "drop_stale_frames", "off", "drop_stale_frames", false},
        ReaderCase{"Configuracion_Camara", "registration_invert_y", "0", "registration_invert_y",
                   false},
        ReaderCase{"Captura_Marcas", "refinamiento_subpixel", "on", "refinamiento_subpixel", true},
        ReaderCase{"Captura_Marcas", "refinamiento_subpixel", "", "refinamiento_subpixel", false},
        ReaderCase{"Captura_Marcas", "refinamiento_subpixel", "quizas", "refinamiento_subpixel",
                   false},
        // switch
        ReaderCase{"Control_Calidad_Circulos", "edge_enabled", "false", "qc_edge_enabled", 0LL},
        ReaderCase{"Control_Calidad_Circulos", "edge_enabled", "true", "qc_edge_enabled", 1LL},
        ReaderCase{"Control_Calidad_Circulos", "edge_enabled", "0", "qc_edge_enabled", 0LL},
        ReaderCase{"Control_Calidad_Circulos", "edge_enabled", "maybe", "qc_edge_enabled", 1LL},
        ReaderCase{"Control_Calidad_Circulos", "debug_overlay", "7", "qc_debug_overlay", 7LL},
        // colour
        ReaderCase{"overlay", "cross_color", "300,-5,10", "cross_color", Colour{255, 0, 10}},
        ReaderCase{"overlay", "cross_color", "1,2", "cross_color", Colour{0, 0, 255}},
        ReaderCase{"overlay", "cross_color", "1.5,2,3", "cross_color", Colour{0, 0, 255}},
        ReaderCase{"overlay", "cross_color", " 4 , 5 ,6 ", "cross_color", Colour{4, 5, 6}},
        ReaderCase{"overlay", "cross_color", "1,2,3,4", "cross_color", Colour{0, 0, 255}},
        // text, trimmed, '%' plain
        ReaderCase{"Configuracion_Camara", "gst", "videotestsrc ! video/x-raw,width=%d ! appsink",
                   "gst", std::string("videotestsrc ! video/x-raw,width=%d ! appsink")},
        ReaderCase{"Logging", "level", "debug", "logging_level", std::string("debug")},
        // backends
        ReaderCase{"Configuracion_Camara", "backend", "IC4", "backend", std::string("ic4")},
        ReaderCase{"Configuracion_Camara", "backend", "usb", "backend", std::string("auto")},
        ReaderCase{"Configuracion_Camara", "fallback_backends", "ic4, auto, foo,DSHOW",
                   "fallback_backends", TextList{"ic4", "dshow"}},
        ReaderCase{"Configuracion_Camara", "fallback_backends", "gst,gst", "fallback_backends",
                   TextList{"gst", "gst"}},
        ReaderCase{"Configuracion_Camara", "fallback_backends", "", "fallback_backends",
                   TextList{}}),
    [](const auto& c) {
        std::string name = std::string(c.param.key) + "_" + std::to_string(c.index);
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Maxima that guard the program: a value above one is cut to it with one
// warning; values within, and the ranges of the other options, say nothing.
TEST(ConfigLoader, ValuesAboveAGuardingMaximumAreCutWithAWarning) {
    struct Case {
        const char* section;
        const char* option;
        const char* text;
        const char* key;
        long long expected;
        const char* warning;  // nullptr: none
    };
    const Case cases[] = {
        {"Leuze_LCAM", "max_frame_bytes", "1e18", "leuze_max_frame_bytes", 67108864,
         "[CONFIG] Leuze_LCAM.max_frame_bytes = '1e18' supera el maximo; se usara 67108864."},
        {"Leuze_LCAM", "max_frame_bytes", "67108864", "leuze_max_frame_bytes", 67108864, nullptr},
        {"Configuracion_Camara", "ancho", "100000", "width", 16384,
         "[CONFIG] Configuracion_Camara.ancho = '100000' supera el maximo; se usara 16384."},
        {"Configuracion_Camara", "alto", "5e9", "height", 16384,
         "[CONFIG] Configuracion_Camara.alto = '5e9' supera el maximo; se usara 16384."},
        {"Ventana_Camara", "fixed_width", "20000", "win_fixed_w", 16384,
         "[CONFIG] Ventana_Camara.fixed_width = '20000' supera el maximo; se usara 16384."},
        {"Ventana_Camara", "fixed_height", "16384", "win_fixed_h", 16384, nullptr},
        {"overlay", "cross_thickness", "40000", "cross_thickness", 32767,
         "[CONFIG] overlay.cross_thickness = '40000' supera el maximo; se usara 32767."},
        {"overlay", "circle_thickness", "32768", "circle_thickness", 32767,
         "[CONFIG] overlay.circle_thickness = '32768' supera el maximo; se usara 32767."},
        {"overlay", "circle_diameter", "2000000000", "circle_diameter", 65536,
         "[CONFIG] overlay.circle_diameter = '2000000000' supera el maximo; se usara 65536."},
        {"Leuze_LCAM", "tcp_port", "70000", "leuze_tcp_port", 70000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " = " + c.text);
        TempDir dir;
        write_file(dir / "c.ini", std::string("[") + c.section + "]\n" + c.option + " = " + c.text +
                                      "\n[App]\nbridge_timeout_s = 99\n");
        LogCapture log;
        const RuntimeConfig cfg = load_camera_cfg(dir / "c.ini");
        EXPECT_EQ(cfg.whole(c.key), c.expected);
        EXPECT_EQ(count(log.text(), "supera el maximo"), c.warning ? 1u : 0u) << log.text();
        if (c.warning) {
            EXPECT_TRUE(log.contains(c.warning)) << log.text();
        }
        EXPECT_EQ(cfg.real("bridge_timeout_s"), 30.0);
        EXPECT_NE(read_file(dir / "c.ini").find(std::string(c.option) + " = " + c.text),
                  std::string::npos)
            << "the file keeps the operator's text";
    }
}

TEST(ConfigLoader, UnknownBackendWarnsOnceWithTheTextLowerCased) {
    const std::pair<std::string, std::string> cases[] = {{"usb", "'usb'"},
                                                         {"USB_Cam", "'usb_cam'"}};
    for (const auto& [typed, quoted] : cases) {
        SCOPED_TRACE(typed);
        TempDir dir;
        write_file(dir / "c.ini", "[Configuracion_Camara]\nbackend = " + typed + "\n");
        LogCapture log;
        EXPECT_EQ(load_camera_cfg(dir / "c.ini").text("backend"), "auto");
        EXPECT_EQ(count(log.text(), "WARNING  | CNCMonitor | Backend desconocido " + quoted +
                                        "; se usara 'auto'."),
                  1u)
            << log.text();
    }
}

TEST(ConfigLoader, RadiiAreOrderedUnlessMaximumIsZero) {
    struct Case {
        const char* min;
        const char* max;
        long long want_min, want_max;
    };
    for (const Case& c : {Case{"20", "10", 10, 20}, Case{"20", "0", 20, 0}, Case{"-4", "12", 0, 12},
                          Case{"5", "-1", 5, 0}}) {
        TempDir dir;
        write_file(dir / "c.ini", std::string("[Captura_Marcas]\nminradius = ") + c.min +
                                      "\nmaxradius = " + c.max + "\n");
        LogCapture log;
        const RuntimeConfig cfg = load_camera_cfg(dir / "c.ini");
        EXPECT_EQ(cfg.whole("hc_minRadius"), c.want_min) << c.min << "/" << c.max;
        EXPECT_EQ(cfg.whole("hc_maxRadius"), c.want_max) << c.min << "/" << c.max;
    }
}

TEST(ConfigLoader, PartialFileIsCompletedKeepingItsTexts) {
    TempDir dir;
    const auto path = dir / "c.ini";
    write_file(path, "# mine\n[Captura_Marcas]\ndp = 2,5\nextra = kept\n[Mine]\nx = 1\n");
    LogCapture log;
    const RuntimeConfig cfg = load_camera_cfg(path);
    EXPECT_DOUBLE_EQ(cfg.real("hc_dp"), 1.2);

    const IniDocument doc = IniDocument::parse(read_file(path), "c");
    ASSERT_EQ(doc.sections().size(), 13u);
    EXPECT_EQ(doc.sections()[0].name, "Captura_Marcas") << "sections read stay first";
    EXPECT_EQ(doc.sections()[1].name, "Mine") << "unknown sections stay";
    EXPECT_EQ(doc.sections()[2].name, "Configuracion_Camara") << "missing ones follow";
    const IniSection& marks = doc.sections()[0];
    EXPECT_EQ(marks.options[0].name, "dp");
    EXPECT_EQ(marks.options[0].value, "2,5") << "the text is written back unchanged";
    EXPECT_EQ(marks.options[1].name, "extra");
    EXPECT_EQ(marks.options[2].name, "mindist") << "missing options go to the section's end";
    EXPECT_EQ(read_file(path).find("# mine"), std::string::npos) << "comments are not kept";
}

// Tools that only look at a configuration get the loader's values but leave
// the file as it is, however incomplete.
TEST(ConfigLoader, PeekReadsWithoutCompletingTheFile) {
    TempDir dir;
    const std::string text = "[Captura_Marcas]\nparam2 = 21\nmaxradius = 4\nminradius = 9\n";
    write_file(dir / "c.ini", text);
    const std::optional<RuntimeConfig> cfg = peek_camera_cfg(dir / "c.ini");
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(cfg->whole("hc_param2"), 21);
    EXPECT_EQ(cfg->whole("hc_minRadius"), 4);  // ordered as the loader orders them
    EXPECT_EQ(cfg->real("hc_dp"), 1.2);
    EXPECT_FALSE(cfg->flag("refinamiento_subpixel"));
    EXPECT_EQ(read_file(dir / "c.ini"), text);
    EXPECT_FALSE(peek_camera_cfg(dir / "absent.ini").has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.ini"));
    write_file(dir / "bad.ini", "[Captura_Marcas\n");
    EXPECT_THROW(peek_camera_cfg(dir / "bad.ini"), IniParseError);
    EXPECT_EQ(read_file(dir / "bad.ini"), "[Captura_Marcas\n");
}

TEST(ConfigLoader, OptionNamesIgnoreCaseSectionNamesDoNot) {
    TempDir dir;
    const auto path = dir / "c.ini";
    write_file(path, "[Configuracion_Camara]\nAncho = 800\n[logging]\nlevel = DEBUG\n");
    LogCapture log;
    const RuntimeConfig cfg = load_camera_cfg(path);
    EXPECT_EQ(cfg.whole("width"), 800);
    EXPECT_EQ(cfg.text("logging_level"), "WARNING") << "[logging] is not [Logging]";
    const std::string text = read_file(path);
    EXPECT_NE(text.find("\nancho = 800\n"), std::string::npos);
    EXPECT_EQ(text.find("Ancho"), std::string::npos);
    EXPECT_NE(text.find("[logging]\nlevel = DEBUG\n"), std::string::npos);
    EXPECT_NE(text.find("[Logging]\nlevel = WARNING\n"), std::string::npos);
}

TEST(ConfigLoader, OldHttpPathIsMigrated) {
    TempDir dir;
    const auto path = dir / "c.ini";
    LogCapture log;
    load_camera_cfg(path);  // complete file, so only the migration changes it
    update_camera_config(path, {{"Leuze_LCAM", {{"http_path", "  /Camera/Live_Image.lp "}}}});
    EXPECT_EQ(load_camera_cfg(path).text("leuze_http_path"), "/camera/current.jpg");
    EXPECT_NE(read_file(path).find("\nhttp_path = /camera/current.jpg\n"), std::string::npos);
}

TEST(ConfigLoader, ContinuationAndCrLfAndBom) {
    TempDir dir;
    const auto path = dir / "c.ini";
    write_file(path,
               "\xEF\xBB\xBF[Configuracion_Camara]\r\ngst: videotestsrc !\r\n    appsink\r\n");
    LogCapture log;
    EXPECT_EQ(load_camera_cfg(path).text("gst"), "videotestsrc !\nappsink");
    const std::string text = read_file(path);
    EXPECT_EQ(text.substr(0, 3), "[Co") << "no byte-order mark is written";
    EXPECT_NE(text.find("\ngst = videotestsrc !\n\tappsink\n"), std::string::npos);
}

// Broken documents fail the load and are never overwritten.
TEST(ConfigLoader, ParseErrorsWriteNothing) {
    const char* documents[] = {
        "[Configuracion_Camara]\nfps = 30\nfps = 25\n",
        "fps = 30\n[Configuracion_Camara]\n",
        "[Configuracion_Camara]\nnothing here\n",
        "[App]\n[App]\n",
        "[App]\nenabled = s\xED\n",
    };
    for (const char* doc : documents) {
        TempDir dir;
        const auto path = dir / "c.ini";
        write_file(path, doc);
        LogCapture log;
        EXPECT_THROW(load_camera_cfg(path), IniParseError) << doc;
        EXPECT_THROW(update_camera_config(path, {{"App", {{"enabled", "true"}}}}), IniParseError);
        EXPECT_EQ(read_file(path), doc);
        EXPECT_EQ(testing::list_dir(dir.path()), "c.ini") << "no temporary left behind";
    }
}

TEST(ConfigLoader, ExistingFileThatCannotBeReadIsLeftAlone) {
    SKIP_WITHOUT_FORK();
    TempDir dir;
    const auto path = dir / "c.ini";
    write_file(path, "[App]\nenabled = false\n");
    std::filesystem::permissions(path, std::filesystem::perms::none);
    const int code = testing::run_as_unprivileged([&] {
        try {
            load_camera_cfg(path);
            return 1;
        } catch (const ConfigReadError& e) {
            return std::string(e.what()).find(path.string()) != std::string::npos ? 0 : 2;
        } catch (...) {
            return 3;
        }
    });
    EXPECT_EQ(code, 0);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    EXPECT_EQ(read_file(path), "[App]\nenabled = false\n");
}

TEST(ConfigLoader, FolderAtThePathIsAnError) {
    TempDir dir;
    std::filesystem::create_directory(dir / "c.ini");
    LogCapture log;
    EXPECT_THROW(load_camera_cfg(dir / "c.ini"), ConfigReadError);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "c.ini"));
}

TEST(ConfigLoader, FailedWriteBackStillReturnsTheValues) {
    SKIP_WITHOUT_FORK();
    TempDir dir;
    const auto folder = dir / "ro";
    std::filesystem::create_directory(folder);
    const auto path = folder / "c.ini";
    write_file(path, "[Configuracion_Camara]\nancho = 640\n");
    std::filesystem::permissions(
        folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec);
    const auto logfile = dir / "child.log";
    const int code = testing::run_as_unprivileged([&] {
        logger().set_console_sink(nullptr);
        logger().set_file_sink(std::make_shared<RotatingFileSink>(logfile, DEBUG, 1 << 20, 1));
        logger().set_level(DEBUG);
        const RuntimeConfig cfg = load_camera_cfg(path);
        return cfg.whole("width") == 640 && cfg.whole("height") == 540 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(path), "[Configuracion_Camara]\nancho = 640\n");
    EXPECT_NE(read_file(logfile).find("WARNING  | CNCMonitor | [CONFIG] No se pudo actualizar " +
                                      path.string() + ": "),
              std::string::npos)
        << read_file(logfile);
    EXPECT_EQ(testing::list_dir(folder), "c.ini");
}

TEST(ConfigLoader, RelativeAndHomePathsAreMadeAbsolute) {
    TempDir dir;
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    LogCapture log;
    const RuntimeConfig cfg = load_camera_cfg("./a/../c.ini");
    std::filesystem::current_path(old_cwd);
    EXPECT_EQ(cfg.text("config_path"), (dir / "c.ini").string());
    EXPECT_TRUE(std::filesystem::exists(dir / "c.ini"));
}

// The job size limit is read with its default when the file does not name it,
// and naming it is the operator's choice: the loader never adds it.
TEST(ConfigLoader, JobSizeLimitIsReadButNeverAddedByTheLoader) {
    TempDir dir;
    const auto path = dir / "camera_config.ini";
    const RuntimeConfig created = load_camera_cfg(path);
    EXPECT_EQ(created.whole("max_job_bytes"), 536870912);
    EXPECT_EQ(read_file(path).find("max_job_bytes"), std::string::npos);
    const std::string complete = read_file(path);
    EXPECT_EQ(load_camera_cfg(path).whole("max_job_bytes"), 536870912);
    EXPECT_EQ(read_file(path), complete) << "a file without it is complete";

    update_camera_config(path, {{"App", {{"max_job_bytes", "1048576"}}}});
    EXPECT_EQ(load_camera_cfg(path).whole("max_job_bytes"), 1048576);
    update_camera_config(path, {{"App", {{"max_job_bytes", "10"}}}});
    EXPECT_EQ(load_camera_cfg(path).whole("max_job_bytes"), 1024);
}

// A configuration file that is a symbolic link: a write-back would put a file
// in the link's place and the linked file would never change again.
TEST(ConfigLoader, SymbolicLinkIsRefusedAndLeftAsItIs) {
    TempDir dir;
    write_file(dir / "real.ini", "[App]\nenabled = true\n");
    std::error_code ec;
    std::filesystem::create_symlink(dir / "real.ini", dir / "camera_config.ini", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    try {
        load_camera_cfg(dir / "camera_config.ini");
        ADD_FAILURE() << "a linked file was loaded";
    } catch (const ConfigReadError& e) {
        EXPECT_NE(std::string(e.what()).find("enlace simbólico"), std::string::npos) << e.what();
    }
    EXPECT_THROW(update_camera_config(dir / "camera_config.ini", {{"App", {{"enabled", "0"}}}}),
                 ConfigReadError);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "camera_config.ini"));
    EXPECT_EQ(read_file(dir / "real.ini"), "[App]\nenabled = true\n");
}

}  // namespace
}  // namespace camaralumo
