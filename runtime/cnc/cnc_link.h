#pragma once
// CncLink: the runtime's operations on the CNC, the same in both link modes.
// "bridge32" talks to the CncBridgeX86 child through CNCBridge32Client;
// "connect" calls the API library loaded into this process. Reads give the
// caller's default and writes only log when they fail; reset, render and run
// let the failure reach the caller. In both modes the control sees one call at
// a time, whichever threads use the link.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/cnc/cnc_bridge32_client.h"
#include "runtime/cnc/cnc_connection.h"
#include "runtime/cnc/cnc_link_settings.h"

namespace camaralumo {

class CncLink : public CncConnection {
  public:
    explicit CncLink(CncLinkSettings settings);

    const std::string& modo() const { return settings_.modo; }
    const std::string& path_cnc_ini() const { return settings_.path_cnc_ini; }

    bool conectar_servidor() override;
    // Forgets the connection at application level only: the API's disconnect
    // would close or hang the control's user interface.
    void desconectar_servidor() override;

    bool _cnc_is_connected() override;
    double _cnc_get(int var, double default_value = 0.0) override;
    void _cnc_set(int var, double value) override;
    std::string _cnc_rc_text(int rc) override;
    int _cnc_load_job(const std::string& path) override;
    int _cnc_reset() override;
    int _cnc_start_render_graph(int out_lines = 0, int contour = 0) override;
    int _cnc_run_or_resume_job() override;

    // The stop sequence's last CNC step: tells the bridge to quit and drops the
    // client; nothing when there is none. Failures reach the caller.
    void detener_puente() override;
    // The bridge client, null until an operation needed one.
    std::shared_ptr<CNCBridge32Client> bridge_client() const;

  private:
    bool bridge_mode() const { return settings_.modo != "connect"; }
    // The bridge client, created on first need.
    std::shared_ptr<CNCBridge32Client> bridge();
    const cncapi::CncApi& api() const;
    bool conectar_directo();

    const CncLinkSettings settings_;
    // Held around every call into the API library in the direct mode: the
    // command loop and a load workflow use the link at once, and the library
    // promises nothing about calls from two threads. The bridge client keeps
    // its own order of exchanges.
    std::recursive_mutex _cnc_api_lock;
    mutable std::mutex bridge_mutex_;  // guards the creation and release of the client
    std::shared_ptr<CNCBridge32Client> _cnc_bridge;
    bool stopped_ = false;  // set by detener_puente; guarded by bridge_mutex_
};

}  // namespace camaralumo
