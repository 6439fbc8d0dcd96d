#include "configurator/field_rows.h"

#include <array>

namespace camaralumo::field_rows {
namespace {

using K = FieldKind;
constexpr std::nullopt_t none = std::nullopt;
constexpr bool LIVE = true;
constexpr bool RESTART = true;

// Tabs.
constexpr std::string_view CAM = "Camara", DET = "Deteccion", QR = "QR", WIN = "Ventana",
                           CNC = "CNC", SYS = "Sistema";

const std::array<FieldRow, 114> kRows = {{
    {"App", "enabled", "Cámara Lumo habilitada en Tarsel", SYS, "Aplicación", K::Bool, none, none,
     false, false, false},
    {"Configuracion_Camara", "backend", "Fuente de vídeo", CAM, "Fuente", K::Choice, none, none,
     false, RESTART},
    {"Configuracion_Camara", "fallback_backends", "Orden alternativo", CAM, "Fuente",
     K::BackendList, none, none, false, RESTART},
    {"Configuracion_Camara", "indice_dispositivo", "Índice DirectShow / IC4", CAM, "Fuente", K::Int,
     0, none, false, RESTART},
    {"Configuracion_Camara", "device_serial", "Serie IC4", CAM, "Fuente", K::Text, none, none,
     false, RESTART},
    {"Configuracion_Camara", "device_name", "Nombre IC4", CAM, "Fuente", K::Text, none, none, false,
     RESTART},
    {"Configuracion_Camara", "ancho", "Ancho", CAM, "Formato", K::Int, 1, none, false, RESTART},
    {"Configuracion_Camara", "alto", "Alto", CAM, "Formato", K::Int, 1, none, false, RESTART},
    {"Configuracion_Camara", "fps", "FPS solicitados", CAM, "Formato", K::Float, 0.1, none, false,
     RESTART},
    {"Configuracion_Camara", "fourcc", "FOURCC", CAM, "Formato", K::Fourcc, none, none, false,
     RESTART},
    {"Configuracion_Camara", "exposure_ms", "Exposición (ms)", CAM, "Control de imagen",
     K::OptionalFloat, 0.0, none, LIVE},
    {"Configuracion_Camara", "gain_db", "Ganancia (dB)", CAM, "Control de imagen", K::OptionalFloat,
     0.0, none, LIVE},
    {"Configuracion_Camara", "ic4_timeout_ms", "Timeout IC4 (ms)", CAM, "Control de imagen", K::Int,
     50, none, false, RESTART},
    {"Configuracion_Camara", "gst", "Pipeline GStreamer", CAM, "GStreamer", K::Text, none, none,
     false, RESTART},
    {"Configuracion_Camara", "registration_swap_axes", "Intercambiar ejes X/Y", CAM,
     "Orientación del registro", K::Bool, none, none, LIVE},
    {"Configuracion_Camara", "registration_invert_x", "Invertir desplazamiento X", CAM,
     "Orientación del registro", K::Bool, none, none, LIVE},
    {"Configuracion_Camara", "registration_invert_y", "Invertir desplazamiento Y", CAM,
     "Orientación del registro", K::Bool, none, none, LIVE},
    {"Lectura_QR", "desplazamiento_x_primera_marca_mm", "Distancia X hasta la primera marca (mm)",
     QR, "Referencia del trabajo", K::Float},
    {"Lectura_QR", "desplazamiento_y_primera_marca_mm", "Distancia Y hasta la primera marca (mm)",
     QR, "Referencia del trabajo", K::Float},
    {"Lectura_QR", "directorio_trabajos", "Carpeta de archivos de corte", QR, "Archivos", K::Path},
    {"Leuze_LCAM", "ip", "Dirección IP", CAM, "Leuze LCAM", K::Text, none, none, false, RESTART},
    {"Leuze_LCAM", "tcp_port", "Puerto TCP", CAM, "Leuze LCAM", K::Int, 1, 65535, false, RESTART},
    {"Leuze_LCAM", "http_port", "Puerto HTTP", CAM, "Leuze LCAM", K::Int, 1, 65535, false, RESTART},
    {"Leuze_LCAM", "http_path", "Ruta HTTP", CAM, "Leuze LCAM", K::Text, none, none, false,
     RESTART},
    {"Leuze_LCAM", "http_poll_s", "Intervalo HTTP (s)", CAM, "Leuze LCAM", K::Float, 0.05, 30.0,
     false, RESTART},
    {"Leuze_LCAM", "http_basic_auth", "Permitir HTTP Basic (clave sin cifrar)", CAM, "Leuze LCAM",
     K::Bool, none, none, false, RESTART},
    {"Leuze_LCAM", "rtsp_port", "Puerto RTSP", CAM, "Leuze LCAM", K::Int, 1, 65535, false, RESTART},
    {"Leuze_LCAM", "rtsp_path", "Ruta RTSP", CAM, "Leuze LCAM", K::Text, none, none, false,
     RESTART},
    {"Leuze_LCAM", "socket_timeout_s", "Timeout de red (s)", CAM, "Leuze LCAM", K::Float, 0.2, 30.0,
     false, RESTART},
    {"Leuze_LCAM", "reconnect_delay_s", "Retardo de reconexión (s)", CAM, "Leuze LCAM", K::Float,
     0.0, 30.0, false, RESTART},
    {"Leuze_LCAM", "max_frame_bytes", "Tamaño máximo de frame", CAM, "Leuze LCAM", K::Int, 1048576,
     none, false, RESTART},
    {"Leuze_LCAM", "boundary", "Separador multipart", CAM, "Leuze LCAM", K::Text, none, none, false,
     RESTART},
    {"Leuze_LCAM", "username", "Usuario", CAM, "Leuze LCAM", K::Text, none, none, false, RESTART},
    {"Leuze_LCAM", "password", "Contraseña", CAM, "Leuze LCAM", K::Secret, none, none, false,
     RESTART},
    {"Captura_Marcas", "dp", "Resolución del acumulador (dp)", DET, "Hough Circles", K::Float, 0.1,
     10.0, LIVE},
    {"Captura_Marcas", "mindist", "Distancia mínima", DET, "Hough Circles", K::Int, 1, none, LIVE},
    {"Captura_Marcas", "param1", "Umbral Canny", DET, "Hough Circles", K::Int, 1, none, LIVE},
    {"Captura_Marcas", "param2", "Sensibilidad Hough", DET, "Hough Circles", K::Int, 1, none, LIVE},
    {"Captura_Marcas", "minradius", "Radio mínimo", DET, "Hough Circles", K::Int, 0, none, LIVE},
    {"Captura_Marcas", "maxradius", "Radio máximo", DET, "Hough Circles", K::Int, 0, none, LIVE},
    {"Captura_Marcas", "refinamiento_subpixel", "Refinamiento subpíxel", DET, "Hough Circles",
     K::Bool, none, none, LIVE},
    {"Captura_Marcas", "relacion_pixeles_mm", "Píxeles por milímetro", DET, "Calibración", K::Float,
     0.0, none, LIVE},
    {"Captura_Marcas", "asentamiento_frames", "Fotogramas de asentamiento", DET, "Medición", K::Int,
     0, 30},
    {"Captura_Marcas", "asentamiento_tolerancia_px", "Tolerancia de asentamiento (px)", DET,
     "Medición", K::Float, 0.0, 50.0},
    {"Captura_Marcas", "asentamiento_timeout_ms", "Espera máxima de asentamiento (ms)", DET,
     "Medición", K::Int, 50, 60000},
    {"Captura_Marcas", "carpeta_evidencias", "Carpeta de evidencias", DET, "Medición", K::Path},
    {"Captura_Marcas", "evidencias_max", "Evidencias guardadas como máximo", DET, "Medición",
     K::Int, 1, 100000},
    {"Control_Calidad_Circulos", "edge_enabled", "Exigir contorno", DET, "Control de calidad",
     K::Bool, none, none, LIVE},
    {"Control_Calidad_Circulos", "edge_min_pct", "Cobertura mínima de borde", DET,
     "Control de calidad", K::Float, 0.0, 1.0, LIVE},
    {"Control_Calidad_Circulos", "edge_tol_px", "Tolerancia de borde (px)", DET,
     "Control de calidad", K::Int, 1, none, LIVE},
    {"Control_Calidad_Circulos", "contrast_enabled", "Exigir contraste", DET, "Control de calidad",
     K::Bool, none, none, LIVE},
    {"Control_Calidad_Circulos", "contrast_min_diff", "Contraste mínimo", DET, "Control de calidad",
     K::Float, 0.0, none, LIVE},
    {"Control_Calidad_Circulos", "contrast_inside_darker", "Interior más oscuro", DET,
     "Control de calidad", K::Bool, none, none, LIVE},
    {"Control_Calidad_Circulos", "solid_enabled", "Exigir interior uniforme", DET,
     "Control de calidad", K::Bool, none, none, LIVE},
    {"Control_Calidad_Circulos", "solid_max_inside_std", "Desviación interior máxima", DET,
     "Control de calidad", K::Float, 0.0, none, LIVE},
    {"Control_Calidad_Circulos", "solid_max_inside_edge_den", "Densidad interior máxima", DET,
     "Control de calidad", K::Float, 0.0, 1.0, LIVE},
    {"Control_Calidad_Circulos", "circularity_enabled", "Exigir circularidad", DET,
     "Control de calidad", K::Bool, none, none, LIVE},
    {"Control_Calidad_Circulos", "circularity_min", "Circularidad mínima", DET,
     "Control de calidad", K::Float, 0.0, 1.0, LIVE},
    {"Control_Calidad_Circulos", "axis_ratio_enabled", "Exigir relación de ejes", DET,
     "Control de calidad", K::Bool, none, none, LIVE},
    {"Control_Calidad_Circulos", "axis_ratio_min", "Relación de ejes mínima", DET,
     "Control de calidad", K::Float, 0.0, 1.0, LIVE},
    {"Control_Calidad_Circulos", "ring_width_px", "Ancho del anillo (px)", DET,
     "Control de calidad", K::Int, 1, none, LIVE},
    {"Control_Calidad_Circulos", "inner_shrink_px", "Contracción interior (px)", DET,
     "Control de calidad", K::Int, 0, none, LIVE},
    {"Control_Calidad_Circulos", "debug_overlay", "Métricas sobre la imagen", DET,
     "Control de calidad", K::Bool, none, none, LIVE},
    {"Ventana_Camara", "x", "Posición X", WIN, "Ventana principal", K::Int},
    {"Ventana_Camara", "y", "Posición Y", WIN, "Ventana principal", K::Int},
    {"Ventana_Camara", "siempre_delante", "Siempre delante", WIN, "Ventana principal", K::Bool},
    {"Ventana_Camara", "fixed_size", "Tamaño fijo", WIN, "Ventana principal", K::Bool},
    {"Ventana_Camara", "fixed_width", "Ancho fijo", WIN, "Ventana principal", K::Int, 1},
    {"Ventana_Camara", "fixed_height", "Alto fijo", WIN, "Ventana principal", K::Int, 1},
    {"overlay", "cross_color", "Color de cruz (B,G,R)", WIN, "Guías y colores", K::Color, none,
     none, LIVE},
    {"overlay", "cross_thickness", "Grosor de cruz", WIN, "Guías y colores", K::Int, 1, none, LIVE},
    {"overlay", "circle_color", "Color de guía (B,G,R)", WIN, "Guías y colores", K::Color, none,
     none, LIVE},
    {"overlay", "circle_diameter", "Diámetro de guía", WIN, "Guías y colores", K::Int, 1, none,
     LIVE},
    {"overlay", "circle_thickness", "Grosor de guía", WIN, "Guías y colores", K::Int, 1, none,
     LIVE},
    {"overlay", "detector_color_1", "Color de marca 1 (B,G,R)", WIN, "Guías y colores", K::Color,
     none, none, LIVE},
    {"overlay", "detector_color_2", "Color de marca 2 (B,G,R)", WIN, "Guías y colores", K::Color,
     none, none, LIVE},
    {"CNC_Server", "nombre_servidor", "Proceso del servidor", CNC, "Conexión", K::Text},
    {"CNC_Server", "ini", "Archivo cnc.ini", CNC, "Conexión", K::Path},
    {"CNC_Server", "modo_conexion", "Modo de conexión", CNC, "Conexión", K::Choice},
    {"CNC_Server", "show_in_hud", "Mostrar información en HUD", CNC, "Conexión", K::Bool},
    {"CNC_Server", "tiempo_min_ejecucion", "Espera antes de conectar (s)", CNC, "Conexión",
     K::Float, 0.0},
    {"CNC_Server", "uno_retrigger_ms", "Reintento variable 2017 (ms)", CNC, "Disparos", K::Int, 50},
    {"CNC_Server", "uno_watchdog_cycles", "Watchdog variable 2017 (ciclos)", CNC, "Disparos",
     K::Int, 1},
    {"Variables_Servidor", "iniciar_camara", "Abrir cámara", CNC, "Variables CNC", K::Int, 0},
    {"Variables_Servidor", "captura_circulos", "Detección continua", CNC, "Variables CNC", K::Int,
     0},
    {"Variables_Servidor", "captura_1_circulo", "Capturar una marca", CNC, "Variables CNC", K::Int,
     0},
    {"Variables_Servidor", "dif. x circulo", "Salida diferencia X", CNC, "Variables CNC", K::Int,
     0},
    {"Variables_Servidor", "dif. y circulo", "Salida diferencia Y", CNC, "Variables CNC", K::Int,
     0},
    {"Variables_Servidor", "lectura de archivo actual", "Leer trabajo actual", CNC, "Variables CNC",
     K::Int, 0},
    {"Variables_Servidor", "carga archivo nuevo", "Cargar trabajo modificado", CNC, "Variables CNC",
     K::Int, 0},
    {"Variables_Servidor", "x1 marca", "Marca 1 · X", CNC, "Variables CNC", K::Int, 0},
    {"Variables_Servidor", "y1 marca", "Marca 1 · Y", CNC, "Variables CNC", K::Int, 0},
    {"Variables_Servidor", "x2 marca", "Marca 2 · X", CNC, "Variables CNC", K::Int, 0},
    {"Variables_Servidor", "y2 marca", "Marca 2 · Y", CNC, "Variables CNC", K::Int, 0},
    {"Variables_Servidor", "x3 marca", "Marca 3 · X", CNC, "Variables CNC", K::Int, 0},
    {"Variables_Servidor", "y3 marca", "Marca 3 · Y", CNC, "Variables CNC", K::Int, 0},
    {"Variables_Servidor", "x4 marca", "Marca 4 · X", CNC, "Variables CNC", K::Int, 0},
    {"Variables_Servidor", "y4 marca", "Marca 4 · Y", CNC, "Variables CNC", K::Int, 0},
    {"App", "software_fps_limit", "Límite FPS por software", SYS, "Aplicación", K::Float, 0.0},
    {"App", "tiempo_check_server_activo", "Comprobar servidor cada (s)", SYS, "Aplicación",
     K::Float, 0.05, 60.0},
    {"App", "tiempo_check_variables_servidor", "Leer variables cada (s)", SYS, "Aplicación",
     K::Float, 0.02, 60.0},
    {"App", "bridge_timeout_s", "Timeout puente CNC (s)", SYS, "Aplicación", K::Float, 1.0, 30.0},
    {"App", "camera_probe_timeout_s", "Timeout al probar cámara (s)", SYS, "Aplicación", K::Float,
     0.2, 30.0, false, RESTART},
    {"App", "drop_stale_frames", "Descartar frames atrasados", SYS, "Aplicación", K::Bool, none,
     none, false, RESTART},
    {"App", "render_wait_s", "Espera mínima de render (s)", SYS, "Aplicación", K::Float, 0.0, 60.0},
    {"App", "render_timeout_s", "Timeout de render (s)", SYS, "Aplicación", K::Float, 0.1, 120.0},
    {"App", "max_job_bytes", "Tamaño máximo de trabajo (bytes)", SYS, "Aplicación", K::Int, 1024},
    {"App", "seleccion_timeout_s", "Espera de la selección manual (s)", SYS, "Aplicación", K::Float,
     0.0, 86400.0},
    {"Grabacion_Video", "out", "Archivo de grabación", SYS, "Grabación", K::Path},
    {"Logging", "level", "Nivel", SYS, "Registro", K::Choice},
    {"Logging", "to_file", "Guardar registro en archivo", SYS, "Registro", K::Bool},
    {"Logging", "file", "Archivo de registro", SYS, "Registro", K::Path},
    {"Logging", "max_bytes", "Tamaño máximo", SYS, "Registro", K::Int, 1024},
    {"Logging", "backup_count", "Número de copias", SYS, "Registro", K::Int, 1},
}};

constexpr std::array<std::string_view, 2> kModeChoices = {"bridge32", "connect"};
constexpr std::array<std::string_view, 5> kLevelChoices = {"DEBUG", "INFO", "WARNING", "ERROR",
                                                           "CRITICAL"};

}  // namespace

std::span<const FieldRow> rows() {
    return kRows;
}

std::span<const std::string_view> choices(std::string_view field_id) {
    if (field_id == "Configuracion_Camara.backend") return kBackendNames;
    if (field_id == "CNC_Server.modo_conexion") return kModeChoices;
    if (field_id == "Logging.level") return kLevelChoices;
    return {};
}

std::string_view help(std::string_view field_id) {
    if (field_id == "Configuracion_Camara.fallback_backends") return "Lista separada por comas.";
    if (field_id == "Configuracion_Camara.fourcc")
        return "Dejalo vacio para usar el formato nativo. Las camaras TIS DirectShow suelen "
               "entregar RGB32, Y800 o YUY2.";
    if (field_id == "Captura_Marcas.asentamiento_frames")
        return "0 = medir el primer fotograma. Si no, al menos 2: la medida espera a que tantos "
               "fotogramas seguidos muestren una sola marca en el mismo sitio y responde su media.";
    if (field_id == "Captura_Marcas.asentamiento_tolerancia_px")
        return "Distancia máxima entre los centros de esos fotogramas para darla por quieta.";
    if (field_id == "Captura_Marcas.asentamiento_timeout_ms")
        return "Si la imagen no se asienta en este tiempo, la respuesta es 9999.";
    if (field_id == "Captura_Marcas.carpeta_evidencias")
        return "Vacía = sin evidencias. Si no, cada medida guarda aquí la imagen con la detección "
               "dibujada (JPEG) y sus datos (JSON).";
    if (field_id == "Captura_Marcas.evidencias_max")
        return "Al pasar de este número se borran las evidencias más antiguas.";
    if (field_id == "App.seleccion_timeout_s")
        return "Pasado este tiempo sin elegir círculo, la medida responde 9999. 0 = sin límite.";
    if (field_id == "Leuze_LCAM.http_basic_auth")
        return "Solo si la cámara no admite Digest: con Basic la contraseña viaja sin cifrar y "
               "la recibe quien conteste en esa dirección.";
    if (field_id == "Lectura_QR.directorio_trabajos")
        return "El QR debe contener únicamente el nombre del archivo, sin extensión.";
    return {};
}

}  // namespace camaralumo::field_rows
