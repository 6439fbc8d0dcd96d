// The configurator's field model: the tables against the configuration
// defaults, parsing of every kind with its messages, the checks between
// fields, the texts written to the file and the preview's configuration.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "camera/core/ini_configuracion.h"
#include "configurator/camera_config_model.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

// One field per option of the defaults table.
size_t all_options() {
    size_t n = 0;
    for (const SectionSpec& section : DEFAULTS) n += section.options.size();
    return n;
}

using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string parse_error(const std::string& field_id, const RawValue& raw) {
    try {
        parse_value(FIELD_BY_ID.at(field_id), raw);
    } catch (const FieldError& e) {
        return e.what();
    }
    return "no error";
}

std::string validation_error(const RawValues& raw) {
    try {
        validate_values(raw);
    } catch (const FieldError& e) {
        return e.what();
    }
    return "no error";
}

RawValues with(RawValues raw, const std::vector<std::pair<std::string, RawValue>>& changes) {
    for (const auto& [id, value] : changes) raw[id] = value;
    return raw;
}

// ---- the tables ---------------------------------------------------------------

TEST(FieldTables, NameExactlyTheOptionsOfTheDefaultsWithTheirKeys) {
    std::set<std::string> option_ids, field_ids;
    std::map<std::string, std::string> keys;
    for (const SectionSpec& section : DEFAULTS)
        for (const OptionSpec& option : section.options) {
            const std::string id = std::string(section.name) + "." + std::string(option.option);
            option_ids.insert(id);
            keys[id] = option.key;
        }
    for (const FieldSpec& spec : FIELD_SPECS) {
        EXPECT_TRUE(field_ids.insert(spec.field_id()).second) << spec.field_id();
        // Every field but the runtime's start switch overrides its option's key.
        if (spec.field_id() == "App.enabled")
            EXPECT_FALSE(spec.runtime_key.has_value());
        else
            EXPECT_EQ(spec.runtime_key.value_or("(none)"), keys[spec.field_id()])
                << spec.field_id();
    }
    EXPECT_EQ(field_ids, option_ids);
    EXPECT_EQ(FIELD_SPECS.size(), all_options());
    EXPECT_EQ(FIELD_BY_ID.size(), all_options());
    EXPECT_EQ(FIELD_BY_ID.at("Variables_Servidor.dif. x circulo").label, "Salida diferencia X");
    EXPECT_THROW(FIELD_BY_ID.at("Captura_Marcas.nada"), std::out_of_range);
}

TEST(FieldTables, OrderTabsGroupsAndPreviewSets) {
    EXPECT_EQ(FIELD_SPECS[0].field_id(), "App.enabled");
    EXPECT_EQ(FIELD_SPECS[8].field_id(), "Configuracion_Camara.fps");
    EXPECT_EQ(FIELD_SPECS[FIELD_SPECS.size() - 1].field_id(), "Logging.backup_count");

    std::set<std::string> tabs(TAB_ORDER.begin(), TAB_ORDER.end());
    for (const FieldSpec& spec : FIELD_SPECS) {
        EXPECT_TRUE(tabs.count(spec.tab)) << spec.field_id();
        EXPECT_FALSE(spec.live && spec.preview_restart) << spec.field_id();
        if (spec.kind == FieldKind::Choice) {
            EXPECT_FALSE(spec.choices.empty()) << spec.field_id();
        }
    }
    EXPECT_EQ(tab_label("Ventana"), "Ventana y guías");
    EXPECT_EQ(tab_label("Deteccion"), "Detección");
    EXPECT_EQ(tab_label("Otra"), "");

    std::vector<std::string> titles;
    for (const FieldGroup& g : tab_groups("Camara")) titles.push_back(g.title);
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Fuente", "Formato", "Control de imagen", "GStreamer",
                                        "Orientación del registro", "Leuze LCAM"}));
    // Fields of a group keep table order, even when the table interleaves sections.
    const auto leuze = tab_groups("Camara").back().fields;
    EXPECT_EQ(leuze.front()->field_id(), "Leuze_LCAM.ip");
    EXPECT_EQ(leuze[1]->field_id(), "Leuze_LCAM.tcp_port");
    EXPECT_EQ(leuze[2]->field_id(), "Leuze_LCAM.http_port");
    EXPECT_EQ(tab_groups("Sistema").front().fields.front()->field_id(), "App.enabled");

    EXPECT_EQ(LIVE_FIELD_IDS.size(), 36u);
    EXPECT_TRUE(LIVE_FIELD_IDS.contains("Captura_Marcas.refinamiento_subpixel"));
    EXPECT_EQ(PREVIEW_RESTART_FIELD_IDS.size(), 27u);
    EXPECT_TRUE(PREVIEW_RESTART_FIELD_IDS.contains("Leuze_LCAM.http_basic_auth"));
    EXPECT_TRUE(LIVE_FIELD_IDS.contains("Configuracion_Camara.exposure_ms"));
    EXPECT_TRUE(LIVE_FIELD_IDS.contains("overlay.detector_color_2"));
    EXPECT_TRUE(PREVIEW_RESTART_FIELD_IDS.contains("App.drop_stale_frames"));
    EXPECT_FALSE(LIVE_FIELD_IDS.contains("Ventana_Camara.x"));
    EXPECT_FALSE(PREVIEW_RESTART_FIELD_IDS.contains("Ventana_Camara.x"));
    // The detection tab acts on the preview, but for the measurement's own
    // group, which only the runtime's measurement reads.
    for (const FieldSpec& spec : FIELD_SPECS)
        if (spec.tab == "Deteccion") {
            EXPECT_EQ(spec.live, spec.group != "Medición") << spec.field_id();
        }

    EXPECT_EQ(FIELD_BY_ID.at("Configuracion_Camara.backend").choices,
              (std::vector<std::string>{"auto", "ic4", "leuze_tcp", "leuze_http", "leuze_rtsp",
                                        "dshow", "gst"}));
    EXPECT_EQ(FIELD_BY_ID.at("Configuracion_Camara.fallback_backends").help,
              "Lista separada por comas.");
    EXPECT_EQ(kind_name(FIELD_BY_ID.at("Leuze_LCAM.password").kind), "secret");
}

// ---- parsing one field --------------------------------------------------------

struct ParseCase {
    const char* field_id;
    RawValue raw;
    FieldValue expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.field_id;
}

class ParseValue : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseValue, GivesTheValue) {
    const ParseCase& c = GetParam();
    const FieldValue got = parse_value(FIELD_BY_ID.at(c.field_id), c.raw);
    EXPECT_EQ(got, c.expected);
}

const Colour kRed{0, 0, 255};

INSTANTIATE_TEST_SUITE_P(
    EveryKind, ParseValue,
    ::testing::Values(
        ParseCase{"Ventana_Camara.x", std::string("7.0"), 7LL},
        ParseCase{"Ventana_Camara.x", std::string("1e3"), 1000LL},
        ParseCase{"Ventana_Camara.x", std::string(" 1,000 "), 1LL},
        ParseCase{"Ventana_Camara.x", std::string("-40"), -40LL},
        ParseCase{"Leuze_LCAM.tcp_port", std::string("65535"), 65535LL},
        ParseCase{"Leuze_LCAM.tcp_port", std::string("1"), 1LL},
        ParseCase{"Configuracion_Camara.fps", std::string("0.5"), 0.5},
        ParseCase{"Configuracion_Camara.fps", std::string("0,1"), 0.1},
        ParseCase{"Captura_Marcas.dp", std::string("2,5"), 2.5},
        ParseCase{"Captura_Marcas.dp", std::string("10"), 10.0},
        ParseCase{"Configuracion_Camara.exposure_ms", std::string(""), std::monostate{}},
        ParseCase{"Configuracion_Camara.exposure_ms", std::string("   "), std::monostate{}},
        ParseCase{"Configuracion_Camara.exposure_ms", std::string("12.5"), 12.5},
        ParseCase{"Configuracion_Camara.gain_db", std::string("0"), 0.0},
        ParseCase{"Ventana_Camara.fixed_size", true, true},
        ParseCase{"Ventana_Camara.fixed_size", std::string("sí"), true},
        ParseCase{"Ventana_Camara.fixed_size", std::string(" SÍ "), true},
        ParseCase{"Ventana_Camara.fixed_size", std::string("Si"), true},
        ParseCase{"Ventana_Camara.fixed_size", std::string("ON"), true},
        ParseCase{"Ventana_Camara.fixed_size", std::string(""), false},
        ParseCase{"Ventana_Camara.fixed_size", std::string("off"), false},
        ParseCase{"Configuracion_Camara.backend", std::string(" leuze_http "),
                  std::string("leuze_http")},
        ParseCase{"Logging.level", std::string("CRITICAL"), std::string("CRITICAL")},
        ParseCase{"Configuracion_Camara.fallback_backends", std::string("IC4, dshow, , gst"),
                  TextList{"ic4", "dshow", "gst"}},
        ParseCase{"Configuracion_Camara.fallback_backends", std::string("gst,gst"),
                  TextList{"gst", "gst"}},
        ParseCase{"Configuracion_Camara.fallback_backends", std::string(""), TextList{}},
        ParseCase{"Configuracion_Camara.fourcc", std::string("mjpg"), std::string("mjpg")},
        ParseCase{"Configuracion_Camara.fourcc", std::string(" "), std::string("")},
        ParseCase{"Configuracion_Camara.fourcc", std::string("Y800"), std::string("Y800")},
        ParseCase{"overlay.cross_color", std::string("0, 0 ,255"), FieldValue(kRed)},
        ParseCase{"overlay.cross_color", std::string("+0,0,255"), FieldValue(kRed)},
        ParseCase{"Leuze_LCAM.password", std::string(" s3cr;et "), std::string("s3cr;et")},
        ParseCase{"CNC_Server.ini", std::string(" C:\\cnc\\cnc.ini "),
                  std::string("C:\\cnc\\cnc.ini")},
        ParseCase{"Configuracion_Camara.gst", std::string("videotestsrc ! appsink"),
                  std::string("videotestsrc ! appsink")}));

struct ErrorCase {
    const char* field_id;
    const char* raw;
    const char* message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.field_id << " = '" << c.raw << "'";
}

class ParseValueError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseValueError, NamesTheFieldAndTheRule) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(parse_error(c.field_id, std::string(c.raw)), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, ParseValueError,
    ::testing::Values(
        ErrorCase{"Ventana_Camara.x", "7,5", "Posición X: debe ser un número entero"},
        ErrorCase{"Ventana_Camara.x", "abc", "Posición X: número entero no válido"},
        ErrorCase{"Ventana_Camara.x", "", "Posición X: número entero no válido"},
        ErrorCase{"Ventana_Camara.x", "inf", "Posición X: debe ser un número entero"},
        ErrorCase{"Ventana_Camara.x", "1e30", "Posición X: número entero no válido"},
        ErrorCase{"Leuze_LCAM.tcp_port", "65536", "Puerto TCP: debe ser ≤ 65535"},
        ErrorCase{"Leuze_LCAM.tcp_port", "0", "Puerto TCP: debe ser ≥ 1"},
        ErrorCase{"Leuze_LCAM.max_frame_bytes", "1000",
                  "Tamaño máximo de frame: debe ser ≥ 1.04858e+06"},
        ErrorCase{"Leuze_LCAM.http_poll_s", "0.01", "Intervalo HTTP (s): debe ser ≥ 0.05"},
        ErrorCase{"Leuze_LCAM.http_poll_s", "31", "Intervalo HTTP (s): debe ser ≤ 30"},
        ErrorCase{"Leuze_LCAM.reconnect_delay_s", "-1", "Retardo de reconexión (s): debe ser ≥ 0"},
        ErrorCase{"Configuracion_Camara.fps", "0.05", "FPS solicitados: debe ser ≥ 0.1"},
        ErrorCase{"Configuracion_Camara.fps", "treinta", "FPS solicitados: número no válido"},
        ErrorCase{"Configuracion_Camara.fps", "1e999",
                  "FPS solicitados: el número debe ser finito"},
        ErrorCase{"Configuracion_Camara.exposure_ms", "nan",
                  "Exposición (ms): el número debe ser finito"},
        ErrorCase{"Configuracion_Camara.exposure_ms", "-Infinity",
                  "Exposición (ms): el número debe ser finito"},
        ErrorCase{"Configuracion_Camara.exposure_ms", "-2", "Exposición (ms): debe ser ≥ 0"},
        ErrorCase{"Ventana_Camara.fixed_size", "maybe", "valor lógico no válido: 'maybe'"},
        ErrorCase{"Configuracion_Camara.backend", "IC4",
                  "Fuente de vídeo: selecciona un valor válido"},
        ErrorCase{"CNC_Server.modo_conexion", "", "Modo de conexión: selecciona un valor válido"},
        ErrorCase{"Configuracion_Camara.fallback_backends", "auto,usb",
                  "Orden alternativo: fuentes no válidas: auto, usb"},
        ErrorCase{"Configuracion_Camara.fallback_backends", "gst, USB ,ic4,Auto",
                  "Orden alternativo: fuentes no válidas: usb, auto"},
        ErrorCase{"Configuracion_Camara.fourcc", "MJPEG",
                  "FOURCC: debe contener exactamente cuatro caracteres"},
        ErrorCase{"Configuracion_Camara.fourcc", "YUY",
                  "FOURCC: debe contener exactamente cuatro caracteres"},
        ErrorCase{"overlay.cross_color", "0,0",
                  "Color de cruz (B,G,R): cada componente debe estar entre 0 y 255"},
        ErrorCase{"overlay.cross_color", "0,0,256",
                  "Color de cruz (B,G,R): cada componente debe estar entre 0 y 255"},
        ErrorCase{"overlay.cross_color", "-1,0,0",
                  "Color de cruz (B,G,R): cada componente debe estar entre 0 y 255"},
        ErrorCase{"overlay.cross_color", "0,0,0,0",
                  "Color de cruz (B,G,R): cada componente debe estar entre 0 y 255"},
        ErrorCase{"overlay.cross_color", "0,0,x", "Color de cruz (B,G,R): usa el formato B,G,R"},
        ErrorCase{"overlay.cross_color", "0,0,1.5", "Color de cruz (B,G,R): usa el formato B,G,R"},
        ErrorCase{"overlay.cross_color", "", "Color de cruz (B,G,R): usa el formato B,G,R"}));

TEST(FieldTexts, FloatTextIsTheShortestFormThatReadsBack) {
    const std::vector<std::pair<double, std::string>> cases = {
        {30.0, "30.0"},
        {1.2, "1.2"},
        {0.05, "0.05"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {1e16, "1e+16"},
        {123.0, "123.0"},
        {-0.5, "-0.5"},
        {0.0, "0.0"},
        {1.5e-7, "1.5e-07"},
        {0.1 + 0.2, "0.30000000000000004"},
        {9999999999999998.0, "9999999999999998.0"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(float_text(value), text) << value;
}

TEST(FieldTexts, BoundTextHasSixSignificantDigits) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0"},   {30.0, "30"},  {0.05, "0.05"}, {65535, "65535"}, {1048576, "1.04858e+06"},
        {0.1, "0.1"}, {1024, "1024"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(bound_text(value), text) << value;
}

// ---- the whole form -------------------------------------------------------------

TEST(ValidateValues, DefaultsAreValid) {
    const FieldValues values = validate_values(default_raw_values());
    EXPECT_EQ(values.size(), all_options());
    EXPECT_EQ(values.at("Leuze_LCAM.password"), FieldValue(std::string()));
    EXPECT_EQ(values.at("Configuracion_Camara.exposure_ms"), FieldValue(std::monostate{}));
    EXPECT_EQ(values.at("Control_Calidad_Circulos.edge_enabled"), FieldValue(true));
}

TEST(ValidateValues, ReportsTheFirstFailingFieldInTableOrder) {
    // tcp_port stands after fps in the table; the radius check comes after all fields.
    const RawValues raw =
        with(default_raw_values(), {{"Leuze_LCAM.tcp_port", std::string("0")},
                                    {"Configuracion_Camara.fps", std::string("x")},
                                    {"Captura_Marcas.minradius", std::string("20")},
                                    {"Captura_Marcas.maxradius", std::string("10")}});
    EXPECT_EQ(validation_error(raw), "FPS solicitados: número no válido");
    EXPECT_EQ(validation_error(with(raw, {{"Configuracion_Camara.fps", std::string("30")}})),
              "Puerto TCP: debe ser ≥ 1");
}

// The measurement's own options: a group of the detection tab, with their
// ranges and help texts.
TEST(ValidateValues, MeasurementGroupFieldsAndRanges) {
    std::vector<std::string> ids;
    for (const FieldGroup& g : tab_groups("Deteccion"))
        if (g.title == "Medición")
            for (const FieldSpec* f : g.fields) ids.push_back(f->field_id());
    EXPECT_EQ(ids,
              (std::vector<std::string>{
                  "Captura_Marcas.asentamiento_frames", "Captura_Marcas.asentamiento_tolerancia_px",
                  "Captura_Marcas.asentamiento_timeout_ms", "Captura_Marcas.carpeta_evidencias",
                  "Captura_Marcas.evidencias_max"}));
    for (const std::string& id : ids) EXPECT_FALSE(FIELD_BY_ID.at(id).help.empty()) << id;

    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
        {{"Captura_Marcas.asentamiento_frames", "31"}, "Fotogramas de asentamiento: debe ser ≤ 30"},
        {{"Captura_Marcas.asentamiento_frames", "-1"}, "Fotogramas de asentamiento: debe ser ≥ 0"},
        {{"Captura_Marcas.asentamiento_tolerancia_px", "x"},
         "Tolerancia de asentamiento (px): número no válido"},
        {{"Captura_Marcas.asentamiento_timeout_ms", "10"},
         "Espera máxima de asentamiento (ms): debe ser ≥ 50"},
        {{"Captura_Marcas.evidencias_max", "0"}, "Evidencias guardadas como máximo: debe ser ≥ 1"},
        {{"Captura_Marcas.asentamiento_frames", "5"}, ""},
    };
    for (const auto& [change, message] : cases)
        EXPECT_EQ(validation_error(with(default_raw_values(), {{change.first, change.second}})),
                  message.empty() ? "no error" : message)
            << change.first << " = " << change.second;
}

TEST(ValidateValues, MissingRawValueCountsAsEmptyText) {
    RawValues raw = default_raw_values();
    raw.erase("Leuze_LCAM.boundary");
    EXPECT_EQ(validation_error(raw), "Separador multipart: no puede estar vacío");
    raw = default_raw_values();
    raw.erase("Captura_Marcas.dp");
    EXPECT_EQ(validation_error(raw), "Resolución del acumulador (dp): número no válido");
}

struct CrossCase {
    const char* name;
    std::vector<std::pair<std::string, RawValue>> changes;
    const char* message;  // "no error" when valid
};
// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const CrossCase& c, std::ostream* os) {
    *os << c.name;
}

class CrossFieldChecks : public ::testing::TestWithParam<CrossCase> {};

TEST_P(CrossFieldChecks, GiveTheirMessage) {
    const CrossCase& c = GetParam();
    EXPECT_EQ(validation_error(with(default_raw_values(), c.changes)), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, CrossFieldChecks,
    ::testing::Values(CrossCase{"RadiiReversed",
                                {{"Captura_Marcas.minradius", std::string("20")},
                                 {"Captura_Marcas.maxradius", std::string("10")}},
                                "Radio máximo: no puede ser menor que el radio mínimo"},
                      CrossCase{"MaxRadiusZeroMeansNone",
                                {{"Captura_Marcas.minradius", std::string("20")},
                                 {"Captura_Marcas.maxradius", std::string("0")}},
                                "no error"},
                      CrossCase{"RenderWaitOverTimeout",
                                {{"App.render_wait_s", std::string("9")},
                                 {"App.render_timeout_s", std::string("8")}},
                                "Render: la espera mínima no puede superar el timeout"},
                      CrossCase{"RenderWaitEqualTimeout",
                                {{"App.render_wait_s", std::string("8")},
                                 {"App.render_timeout_s", std::string("8")}},
                                "no error"},
                      CrossCase{"DuplicateVariables",
                                {{"Variables_Servidor.y4 marca", std::string("2730")},
                                 {"Variables_Servidor.captura_circulos", std::string("2015")},
                                 {"Variables_Servidor.x2 marca", std::string("2015")}},
                                "Variables CNC: hay índices duplicados: 2015, 2730"},
                      CrossCase{"LeuzeWithoutAddress",
                                {{"Configuracion_Camara.backend", std::string("leuze_http")},
                                 {"Leuze_LCAM.ip", std::string("  ")}},
                                "Dirección IP: es obligatoria para una fuente Leuze"},
                      CrossCase{"Ic4WithoutAddress",
                                {{"Configuracion_Camara.backend", std::string("ic4")},
                                 {"Leuze_LCAM.ip", std::string("")}},
                                "no error"},
                      CrossCase{"EmptySeparator",
                                {{"Leuze_LCAM.boundary", std::string(" ")}},
                                "Separador multipart: no puede estar vacío"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- texts for the file and values for the preview ----------------------------------

const std::string* update_text(const ConfigUpdates& updates, const std::string& section,
                               const std::string& option) {
    for (const auto& [name, options] : updates)
        if (name == section)
            for (const auto& [o, text] : options)
                if (o == option) return &text;
    return nullptr;
}

TEST(BuildUpdates, DefaultsGiveTheDefaultTextsInNormalForm) {
    const ConfigUpdates updates = build_updates(validate_values(default_raw_values()));
    size_t count = 0;
    for (const auto& [section, options] : updates) count += options.size();
    EXPECT_EQ(count, all_options());
    EXPECT_EQ(updates.front().first, "App");  // sections in the order of their first field
    for (const SectionSpec& section : DEFAULTS)
        for (const OptionSpec& option : section.options) {
            const std::string* text =
                update_text(updates, std::string(section.name), std::string(option.option));
            ASSERT_NE(text, nullptr) << option.option;
            std::string expected(option.default_text);
            const std::string id = std::string(section.name) + "." + std::string(option.option);
            if (id == "Configuracion_Camara.fps") expected = "30.0";
            if (id == "App.seleccion_timeout_s") expected = "120.0";
            if (id == "Control_Calidad_Circulos.circularity_min") expected = "0.8";
            if (option.reader == Reader::Switch) expected = expected == "1" ? "true" : "false";
            EXPECT_EQ(*text, expected) << id;
        }
}

TEST(BuildUpdates, WritesEachKindInItsForm) {
    const RawValues raw =
        with(default_raw_values(),
             {{"Configuracion_Camara.exposure_ms", std::string("")},
              {"Configuracion_Camara.gain_db", std::string("3,25")},
              {"Configuracion_Camara.fallback_backends", std::string("IC4, dshow, , gst")},
              {"overlay.cross_color", std::string("0, 0 ,255")},
              {"Leuze_LCAM.max_frame_bytes", std::string("2e6")},
              {"Captura_Marcas.dp", std::string("2")},
              {"Leuze_LCAM.http_poll_s", std::string("0.00005e3")},
              {"Ventana_Camara.fixed_size", std::string("sí")},
              {"Configuracion_Camara.fourcc", std::string(" mjpg ")}});
    const ConfigUpdates u = build_updates(validate_values(raw));
    EXPECT_EQ(*update_text(u, "Configuracion_Camara", "exposure_ms"), "");
    EXPECT_EQ(*update_text(u, "Configuracion_Camara", "gain_db"), "3.25");
    EXPECT_EQ(*update_text(u, "Configuracion_Camara", "fallback_backends"), "ic4,dshow,gst");
    EXPECT_EQ(*update_text(u, "overlay", "cross_color"), "0,0,255");
    EXPECT_EQ(*update_text(u, "Leuze_LCAM", "max_frame_bytes"), "2000000");
    EXPECT_EQ(*update_text(u, "Captura_Marcas", "dp"), "2.0");
    EXPECT_EQ(*update_text(u, "Leuze_LCAM", "http_poll_s"), "0.05");
    EXPECT_EQ(*update_text(u, "Ventana_Camara", "fixed_size"), "true");
    EXPECT_EQ(*update_text(u, "Configuracion_Camara", "fourcc"), "mjpg");
    EXPECT_EQ(*update_text(u, "Variables_Servidor", "dif. x circulo"), "2721");
}

TEST(BuildRuntimeConfig, LaysTheFormOverTheBase) {
    RuntimeConfig base = default_runtime_config("/tmp/x/camera_config.ini");
    base.set("enabled", false);
    const RawValues raw =
        with(default_raw_values(), {{"Configuracion_Camara.exposure_ms", std::string("")},
                                    {"Configuracion_Camara.gain_db", std::string("4")},
                                    {"Configuracion_Camara.fps", std::string("0.5")},
                                    {"App.enabled", true},
                                    {"overlay.circle_color", std::string("1,2,3")},
                                    {"Configuracion_Camara.fallback_backends", std::string("gst")},
                                    {"Control_Calidad_Circulos.edge_enabled", false},
                                    {"Captura_Marcas.mindist", std::string("33")},
                                    {"Configuracion_Camara.backend", std::string("gst")}});
    const RuntimeConfig c = build_runtime_config(base, validate_values(raw));
    EXPECT_TRUE(std::isnan(c.real("exposure_ms")));
    EXPECT_EQ(c.real("gain_db"), 4.0);
    EXPECT_EQ(c.real("fps"), 0.5);  // exactly as validated: no loader range here
    EXPECT_EQ(c.colour("circle_color"), (Colour{1, 2, 3}));
    EXPECT_EQ(c.list("fallback_backends"), TextList{"gst"});
    EXPECT_EQ(c.flag("qc_edge_enabled"), false);
    EXPECT_EQ(c.whole("hc_minDist"), 33);
    EXPECT_EQ(c.text("backend"), "gst");
    // Keys without a field keep the base's values.
    EXPECT_EQ(c.text("config_path"), base.text("config_path"));
    EXPECT_EQ(c.flag("enabled"), false);
    EXPECT_EQ(c.size(), base.size());
}

// ---- reading the file -----------------------------------------------------------------

TEST(ReadRawValues, TakesStoredTextsAndDefaultsForWhatIsMissing) {
    TempDir dir;
    const auto ini = dir / "camera_config.ini";
    const std::string text =
        "[Ventana_Camara]\nfixed_size = sí\nX = 12\n\n[Captura_Marcas]\ndp = 2,5\n"
        "[Configuracion_Camara]\nexposure_ms = abc\n";
    write_file(ini, text);
    const RawValues raw = read_raw_values(ini);
    EXPECT_EQ(raw.size(), all_options());
    EXPECT_EQ(raw.at("Ventana_Camara.fixed_size"), RawValue(true));
    EXPECT_EQ(raw.at("Ventana_Camara.x"), RawValue(std::string("12")));
    EXPECT_EQ(raw.at("Captura_Marcas.dp"), RawValue(std::string("2,5")));
    EXPECT_EQ(raw.at("Configuracion_Camara.exposure_ms"), RawValue(std::string("abc")));
    // No Leuze section: its defaults; the password has none.
    EXPECT_EQ(raw.at("Leuze_LCAM.username"), RawValue(std::string("admin")));
    EXPECT_EQ(raw.at("Leuze_LCAM.password"), RawValue(std::string("")));
    EXPECT_EQ(raw.at("Control_Calidad_Circulos.edge_enabled"), RawValue(true));
    EXPECT_EQ(read_file(ini), text);  // nothing completed or written

    // The runtime's loader reads the same stored word differently.
    EXPECT_EQ(load_camera_cfg(ini).flag("win_fixed"), false);
}

TEST(ReadRawValues, MissingFileGivesDefaultsAndCreatesNothing) {
    TempDir dir;
    const auto ini = dir / "camera_config.ini";
    EXPECT_EQ(read_raw_values(ini), default_raw_values());
    EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST(ReadRawValues, BadInputFailsAndLeavesTheFileAlone) {
    TempDir dir;
    const auto ini = dir / "camera_config.ini";
    const std::vector<std::string> bad_flag = {"[App]\nenabled = maybe\n",
                                               "[Control_Calidad_Circulos]\nedge_enabled = 2\n"};
    for (const std::string& text : bad_flag) {
        write_file(ini, text);
        try {
            read_raw_values(ini);
            ADD_FAILURE() << text;
        } catch (const FieldError& e) {
            EXPECT_EQ(e.what(),
                      "valor lógico no válido: '" +
                          text.substr(text.find("= ") + 2, text.size() - text.find("= ") - 3) +
                          "'");
        }
        EXPECT_EQ(read_file(ini), text);
    }
    const std::string broken = "[App]\nfps = 1\nfps = 2\n";
    write_file(ini, broken);
    EXPECT_THROW(read_raw_values(ini), IniParseError);
    EXPECT_EQ(read_file(ini), broken);
}

TEST(RoundTrip, FileRawValidateUpdatesWriteReadGivesTheSameDocument) {
    TempDir dir;
    const auto ini = dir / "camera_config.ini";
    load_camera_cfg(ini);  // the default file
    const RawValues first_raw = read_raw_values(ini);
    update_camera_config(ini, build_updates(validate_values(first_raw)));
    const std::string first_file = read_file(ini);

    const RawValues second_raw = read_raw_values(ini);
    const FieldValues second = validate_values(second_raw);
    EXPECT_EQ(second, validate_values(first_raw));
    update_camera_config(ini, build_updates(second));
    EXPECT_EQ(read_file(ini), first_file);
    EXPECT_EQ(read_raw_values(ini), second_raw);

    // The loader reads what the configurator wrote as it reads its own defaults.
    RuntimeConfig defaults = default_runtime_config(ini);
    EXPECT_EQ(load_camera_cfg(ini), defaults);
}

}  // namespace
}  // namespace camaralumo
