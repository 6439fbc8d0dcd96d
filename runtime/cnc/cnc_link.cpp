#include "runtime/cnc/cnc_link.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "camera/core/logger.h"
#include "camera/text/ascii_text.h"
#include "camera/text/utf8.h"
#include "runtime/cncapi/cnc_api_startup.h"
#include "runtime/cncapi/cncenums.h"

namespace camaralumo {

std::string normalizar_modo_conexion_cnc(std::string_view configured) {
    const std::string modo = ascii_lower(trim(configured));
    if (modo == "attach") {
        logger().warning(
            "Modo conexion CNC 'attach' es legado y no lee variables; usando bridge32.");
        return "bridge32";
    }
    if (modo != "connect" && modo != "bridge32") {
        logger().warning("Modo conexion CNC no reconocido '{}'; usando bridge32.", modo);
        return "bridge32";
    }
    return modo;
}

CncLink::CncLink(CncLinkSettings settings) : settings_(std::move(settings)) {}

std::shared_ptr<CNCBridge32Client> CncLink::bridge_client() const {
    std::lock_guard lock(bridge_mutex_);
    return _cnc_bridge;
}

std::shared_ptr<CNCBridge32Client> CncLink::bridge() {
    std::lock_guard lock(bridge_mutex_);
    // After the stop no new bridge is started: a loop or workflow still winding
    // down gets the usual failure results instead of a fresh child.
    if (stopped_) throw std::runtime_error("el puente CNC x86 ya esta detenido");
    if (!_cnc_bridge) {
        _cnc_bridge = std::make_shared<CNCBridge32Client>(
            settings_.path_cnc_ini, settings_.bridge_timeout_s, settings_.bridge_app_dir);
    }
    return _cnc_bridge;
}

const cncapi::CncApi& CncLink::api() const {
    return settings_.api != nullptr ? *settings_.api : cncapi::cnc_api();
}

bool CncLink::conectar_servidor() {
    std::lock_guard lock(_cnc_api_lock);
    try {
        return bridge_mode() ? bridge()->connect() : conectar_directo();
    } catch (const std::exception& e) {
        logger().exception(std::current_exception(), "Excepcion al conectar con CncServer: {}",
                           e.what());
        return false;
    }
}

bool CncLink::conectar_directo() {
    const cncapi::CncApi& cnc = api();
    try {
        if (cnc.CncIsServerConnected() != 0) {
            logger().info("CncServer ya estaba conectado; reutilizo la conexion existente.");
            return true;
        }
    } catch (const std::exception& e) {
        logger().debug("No se pudo consultar estado antes de conectar: {}", e.what());
    }
    const int rc = cnc.CncConnectServer(settings_.path_cnc_ini);
    std::this_thread::sleep_for(std::chrono::duration<double>(settings_.connect_settle_s));
    const bool connected = cnc.CncIsServerConnected() != 0;
    if (const auto name = cncapi::cnc_rc_name(rc))
        logger().info("CncConnectServer => {}", *name);
    else
        logger().info("CncConnectServer => codigo: {}", rc);
    if (connected) {
        logger().info("Conectado a CncServer.");
        return true;
    }
    logger().error("No se pudo conectar a CncServer.");
    return false;
}

void CncLink::desconectar_servidor() {
    logger().info(
        "Conexion CNC liberada solo a nivel de aplicacion; no se llama a CncDisConnectServer.");
}

bool CncLink::_cnc_is_connected() {
    try {
        if (!bridge_mode()) {
            std::lock_guard lock(_cnc_api_lock);
            return api().CncIsServerConnected() != 0;
        }
        const auto client = bridge_client();  // none is created just to ask
        return client && client->is_connected();
    } catch (const std::exception&) {
        return false;
    }
}

double CncLink::_cnc_get(int var, double default_value) {
    try {
        if (bridge_mode()) return bridge()->get(var);
        std::lock_guard lock(_cnc_api_lock);
        return api().CncGetVariable(var);
    } catch (const std::exception& e) {
        logger().error("No se pudo leer variable {} => {}", var, e.what());
        return default_value;
    }
}

void CncLink::_cnc_set(int var, double value) {
    try {
        if (bridge_mode()) {
            bridge()->set(var, value);
        } else {
            std::lock_guard lock(_cnc_api_lock);
            api().CncSetVariable(var, value);
        }
    } catch (const std::exception& e) {
        logger().error("No se pudo escribir variable {} => {}", var, e.what());
    }
}

std::string CncLink::_cnc_rc_text(int rc) {
    try {
        if (bridge_mode()) return bridge()->rc_text(rc);
        std::unique_lock lock(_cnc_api_lock);
        const auto text = api().CncGetRCText(rc);  // copied while the call is ours
        lock.unlock();
        if (!text) throw std::runtime_error("CncGetRCText no devolvio texto");
        return utf8_drop_invalid(*text);
    } catch (const std::exception&) {
        return "rc=" + std::to_string(rc);
    }
}

int CncLink::_cnc_load_job(const std::string& path) {
    if (bridge_mode()) {
        try {
            return bridge()->load_job(path);
        } catch (const std::exception&) {
            return -1;
        }
    }
    try {
        const cncapi::CncApi& cnc = api();
        std::lock_guard lock(_cnc_api_lock);
        try {
            return cnc.CncLoadJobW(path);
        } catch (const std::exception&) {
            return cnc.CncLoadJobA(path);  // the narrow call takes the UTF-8 bytes
        }
    } catch (const std::exception& e) {
        logger().exception(std::current_exception(), "Fallo al cargar job: {}", e.what());
        return -1;
    }
}

int CncLink::_cnc_reset() {
    if (bridge_mode()) return bridge()->reset();
    std::lock_guard lock(_cnc_api_lock);
    return api().CncReset();
}

int CncLink::_cnc_start_render_graph(int out_lines, int contour) {
    if (bridge_mode()) return bridge()->start_render(out_lines, contour);
    std::lock_guard lock(_cnc_api_lock);
    return api().CncStartRenderGraph(out_lines, contour);
}

int CncLink::_cnc_run_or_resume_job() {
    if (bridge_mode()) return bridge()->run();
    std::lock_guard lock(_cnc_api_lock);
    return api().CncRunOrResumeJob();
}

void CncLink::detener_puente() {
    std::shared_ptr<CNCBridge32Client> client;
    {
        std::lock_guard lock(bridge_mutex_);
        client = std::move(_cnc_bridge);
        stopped_ = true;
    }
    if (client) client->stop();
}

}  // namespace camaralumo
