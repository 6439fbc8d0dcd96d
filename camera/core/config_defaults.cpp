// The defaults table of camera_config.ini: twelve sections, the 105 options
// that every complete file holds, and the options that may be left out.
#include "camera/core/ini_configuracion.h"

namespace camaralumo {
namespace {

using R = Reader;

// Marks a row whose option a file may leave out: it reads as its default when
// absent, the loader never writes it, and a file without it is complete, so
// the operator's file (comments and all) stays as it was. Options added after
// the file's layout was settled belong here; the configurator writes them when
// the operator saves.
OptionSpec optional_in_file(OptionSpec spec) {
    spec.optional_in_file = true;
    return spec;
}

// Marks a row whose maximum guards the program: a value above it is cut with a warning.
OptionSpec guarded(OptionSpec spec) {
    spec.warn_above_max = true;
    return spec;
}

// Upper bounds that keep a mistyped value from stopping the camera view at
// every frame or exhausting memory.
// A frame or window side: beyond every camera sensor and screen in use
// (a 16384 x 16384 colour frame is already 768 MiB).
constexpr double kMaxSide = 16384;
// The network camera's largest accepted JPEG, which its stream buffer may
// reach: four times the default, above any JPEG of a 16384-pixel side.
constexpr double kMaxFrameBytes = 64.0 * 1024 * 1024;
// OpenCV draws no thicker line: cv::line and cv::circle assert thickness <=
// MAX_THICKNESS, 32767 (modules/imgproc/src/drawing.cpp), and the failed
// assertion would end the view at its first frame.
constexpr double kMaxThickness = 32767;
// The guide circle: its outline is traced point by point along the radius,
// so a radius of a billion pixels takes seconds a frame. A radius of 32768
// already lies outside every frame of kMaxSide.
constexpr double kMaxGuideDiameter = 65536;

}  // namespace

const std::vector<SectionSpec> DEFAULTS = {
    {"Configuracion_Camara",
     {
         {"backend", "auto", "backend", R::Backend},
         {"fallback_backends", "leuze_tcp,leuze_http,leuze_rtsp,dshow", "fallback_backends",
          R::BackendList},
         {"indice_dispositivo", "0", "device_index", R::Whole, 0},
         {"device_serial", "", "device_serial", R::Text},
         {"device_name", "", "device_name", R::Text},
         guarded({"ancho", "720", "width", R::Whole, 1, kMaxSide}),
         guarded({"alto", "540", "height", R::Whole, 1, kMaxSide}),
         {"fps", "30", "fps", R::Real, 1.0},
         {"fourcc", "", "fourcc", R::Text},
         {"exposure_ms", "", "exposure_ms", R::OptionalReal},
         {"gain_db", "", "gain_db", R::OptionalReal},
         {"ic4_timeout_ms", "1000", "ic4_timeout_ms", R::Whole, 50},
         {"gst", "", "gst", R::Text},
         {"registration_swap_axes", "false", "registration_swap_axes", R::Flag},
         {"registration_invert_x", "false", "registration_invert_x", R::Flag},
         {"registration_invert_y", "true", "registration_invert_y", R::Flag},
     }},
    {"Lectura_QR",
     {
         {"desplazamiento_x_primera_marca_mm", "0.0", "qr_offset_x_mm", R::Real},
         {"desplazamiento_y_primera_marca_mm", "0.0", "qr_offset_y_mm", R::Real},
         {"directorio_trabajos", "", "qr_jobs_directory", R::Text},
     }},
    {"Leuze_LCAM",
     {
         {"ip", "192.168.1.100", "leuze_ip", R::Text},
         {"tcp_port", "5001", "leuze_tcp_port", R::Whole, 1},
         {"socket_timeout_s", "3.0", "leuze_socket_timeout_s", R::Real, 0.2, 30.0},
         {"reconnect_delay_s", "1.0", "leuze_reconnect_delay_s", R::Real, 0.0, 30.0},
         guarded({"max_frame_bytes", "16777216", "leuze_max_frame_bytes", R::Whole, 1048576,
                  kMaxFrameBytes}),
         {"boundary", "---utaqeqck28y52itgy6x70", "leuze_boundary", R::Text},
         {"username", "admin", "leuze_username", R::Text},
         {"password", "", "leuze_password", R::Text},
         {"rtsp_port", "554", "leuze_rtsp_port", R::Whole, 1},
         {"rtsp_path", "/jpeg", "leuze_rtsp_path", R::Text},
         {"http_port", "80", "leuze_http_port", R::Whole, 1},
         {"http_path", "/camera/current.jpg", "leuze_http_path", R::Text},
         {"http_poll_s", "1.0", "leuze_http_poll_s", R::Real, 0.05, 30.0},
         // HTTP Basic sends the password in clear to whoever answers at the
         // camera's address: only Digest is answered unless this is true.
         optional_in_file({"http_basic_auth", "false", "leuze_http_basic_auth", R::Flag}),
     }},
    {"Grabacion_Video",
     {
         {"out", "", "out", R::Text},
     }},
    {"App",
     {
         {"enabled", "true", "enabled", R::Flag},
         {"software_fps_limit", "0.0", "software_fps_limit", R::Real, 0.0},
         {"tiempo_check_server_activo", "2.0", "t_check_server_activo", R::Real, 0.05, 60.0},
         {"tiempo_check_variables_servidor", "1.0", "t_check_Variables_servidor", R::Real, 0.02,
          60.0},
         {"bridge_timeout_s", "5.0", "bridge_timeout_s", R::Real, 1.0, 30.0},
         {"camera_probe_timeout_s", "7.0", "camera_probe_timeout_s", R::Real, 0.2, 30.0},
         {"drop_stale_frames", "true", "drop_stale_frames", R::Flag},
         {"render_wait_s", "1.0", "t_render_wait", R::Real, 0.0, 60.0},
         {"render_timeout_s", "8.0", "t_render_timeout", R::Real, 0.1, 120.0},
         // Jobs bigger than this are refused unread; only the configurator writes it.
         optional_in_file({"max_job_bytes", "536870912", "max_job_bytes", R::Whole, 1024}),
         // The manual mark selection answers 9999 after this long; 0 = no limit.
         optional_in_file(
             {"seleccion_timeout_s", "120", "seleccion_timeout_s", R::Real, 0.0, 86400.0}),
     }},
    {"CNC_Server",
     {
         {"nombre_servidor", "CncServer.exe", "cnc_server", R::Text},
         {"ini", "C:\\EdingCNC5.3.1\\config\\cnc.ini", "cnc_ini", R::Text},
         {"modo_conexion", "bridge32", "cnc_connection_mode", R::Text},
         {"show_in_hud", "true", "cnc_show_hud", R::Flag},
         {"tiempo_min_ejecucion", "20.0", "t_min_ejecucion", R::Real, 0.0},
         {"uno_retrigger_ms", "300", "uno_retrigger_ms", R::Whole, 50},
         {"uno_watchdog_cycles", "5", "uno_watchdog_cycles", R::Whole, 1},
     }},
    {"Variables_Servidor",
     {
         {"iniciar_camara", "2015", "v_inicio_camara", R::Whole},
         {"captura_circulos", "2016", "v_captura_circulos", R::Whole},
         {"captura_1_circulo", "2017", "v_posicion_circulo", R::Whole},
         {"dif. x circulo", "2721", "v_circulo_dx", R::Whole},
         {"dif. y circulo", "2722", "v_circulo_dy", R::Whole},
         {"lectura de archivo actual", "2020", "v_lectura_archivo", R::Whole},
         {"carga archivo nuevo", "2021", "v_carga_archivo", R::Whole},
         {"x1 marca", "2730", "v_x1", R::Whole},
         {"y1 marca", "2731", "v_y1", R::Whole},
         {"x2 marca", "2732", "v_x2", R::Whole},
         {"y2 marca", "2733", "v_y2", R::Whole},
         {"x3 marca", "2734", "v_x3", R::Whole},
         {"y3 marca", "2735", "v_y3", R::Whole},
         {"x4 marca", "2736", "v_x4", R::Whole},
         {"y4 marca", "2737", "v_y4", R::Whole},
     }},
    {"Ventana_Camara",
     {
         {"x", "100", "win_x", R::Whole},
         {"y", "80", "win_y", R::Whole},
         {"siempre_delante", "true", "win_top", R::Flag},
         {"fixed_size", "false", "win_fixed", R::Flag},
         guarded({"fixed_width", "720", "win_fixed_w", R::Whole, 1, kMaxSide}),
         guarded({"fixed_height", "540", "win_fixed_h", R::Whole, 1, kMaxSide}),
     }},
    {"Control_Calidad_Circulos",
     {
         {"edge_enabled", "1", "qc_edge_enabled", R::Switch},
         {"edge_min_pct", "0.65", "qc_edge_min_pct", R::Real, 0.0, 1.0},
         {"edge_tol_px", "2", "qc_edge_tol_px", R::Whole, 1},
         {"solid_enabled", "0", "qc_solid_enabled", R::Switch},
         {"solid_max_inside_std", "18.0", "qc_solid_max_inside_std", R::Real, 0.0},
         {"solid_max_inside_edge_den", "0.04", "qc_solid_max_inside_edge_den", R::Real, 0.0, 1.0},
         {"contrast_enabled", "1", "qc_contrast_enabled", R::Switch},
         {"contrast_min_diff", "18.0", "qc_contrast_min_diff", R::Real, 0.0},
         {"contrast_inside_darker", "1", "qc_contrast_inside_darker", R::Switch},
         {"circularity_enabled", "0", "qc_circularity_enabled", R::Switch},
         {"circularity_min", "0.80", "qc_circularity_min", R::Real, 0.0, 1.0},
         {"axis_ratio_enabled", "0", "qc_axis_ratio_enabled", R::Switch},
         {"axis_ratio_min", "0.85", "qc_axis_ratio_min", R::Real, 0.0, 1.0},
         {"ring_width_px", "4", "qc_ring_width_px", R::Whole, 1},
         {"inner_shrink_px", "2", "qc_inner_shrink_px", R::Whole, 0},
         {"debug_overlay", "0", "qc_debug_overlay", R::Switch},
     }},
    {"Logging",
     {
         {"level", "WARNING", "logging_level", R::Text},
         {"to_file", "true", "logging_to_file", R::Flag},
         {"file", "monitor.log", "logging_file", R::Text},
         {"max_bytes", "8388608", "logging_max_bytes", R::Whole, 1024},
         {"backup_count", "10", "logging_backup_count", R::Whole, 1},
     }},
    {"overlay",
     {
         {"cross_color", "0,0,255", "cross_color", R::Colour},
         guarded({"cross_thickness", "1", "cross_thickness", R::Whole, 1, kMaxThickness}),
         {"circle_color", "0,255,0", "circle_color", R::Colour},
         guarded({"circle_diameter", "120", "circle_diameter", R::Whole, 1, kMaxGuideDiameter}),
         guarded({"circle_thickness", "1", "circle_thickness", R::Whole, 1, kMaxThickness}),
         {"detector_color_1", "0,255,255", "detector_color_1", R::Colour},
         {"detector_color_2", "255,0,255", "detector_color_2", R::Colour},
     }},
    {"Captura_Marcas",
     {
         {"dp", "1.2", "hc_dp", R::Real, 0.1, 10.0},
         {"mindist", "20", "hc_minDist", R::Whole, 1},
         {"param1", "100", "hc_param1", R::Whole, 1},
         {"param2", "30", "hc_param2", R::Whole, 1},
         {"minradius", "8", "hc_minRadius", R::Radius, 0},
         {"maxradius", "16", "hc_maxRadius", R::Radius, 0},
         optional_in_file({"refinamiento_subpixel", "false", "refinamiento_subpixel", R::Flag}),
         {"relacion_pixeles_mm", "5.0", "rel_pix_mm", R::Real, 0.0},
         // Settling before a measurement: frames in a row (0 = off), the
         // agreement of their centres, and how long to wait for it.
         optional_in_file({"asentamiento_frames", "0", "asentamiento_frames", R::Whole, 0.0, 30.0}),
         optional_in_file({"asentamiento_tolerancia_px", "0.5", "asentamiento_tolerancia_px",
                           R::Real, 0.0, 50.0}),
         optional_in_file({"asentamiento_timeout_ms", "1500", "asentamiento_timeout_ms", R::Whole,
                           50.0, 60000.0}),
         // Evidence of every measurement: its folder (empty = off) and how
         // many records it keeps.
         optional_in_file({"carpeta_evidencias", "", "carpeta_evidencias", R::Text}),
         optional_in_file({"evidencias_max", "500", "evidencias_max", R::Whole, 1.0, 100000.0}),
     }},
};

size_t required_option_count() {
    size_t n = 0;
    for (const auto& section : DEFAULTS)
        for (const auto& opt : section.options) n += opt.optional_in_file ? 0 : 1;
    return n;
}

}  // namespace camaralumo
