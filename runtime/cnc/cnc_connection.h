#pragma once
// What the runtime needs of the CNC link: the supervisor connects once the CNC
// host has warmed up, forgets the connection when the host goes and tells the
// bridge process to quit when the runtime stops; the command loop and the load
// workflow read and write user variables and drive the job. CncLink implements
// it in both link modes; tests put a fake in its place.
#include <string>

namespace camaralumo {

class CncConnection {
  public:
    virtual ~CncConnection() = default;
    // One connection attempt; true when the link is up. Failures are logged
    // inside and answer false.
    virtual bool conectar_servidor() = 0;
    // Forgets the connection on the runtime's side only: the CNC API's disconnect
    // call would close or hang the control's user interface.
    virtual void desconectar_servidor() = 0;
    // Tells a running bridge process to quit and drops the bridge client; does
    // nothing when there is none. Failures reach the caller.
    virtual void detener_puente() = 0;

    // Never fail: false, the caller's default, a logged error, "rc=<code>", -1.
    virtual bool _cnc_is_connected() = 0;
    virtual double _cnc_get(int var, double default_value = 0.0) = 0;
    virtual void _cnc_set(int var, double value) = 0;
    virtual std::string _cnc_rc_text(int rc) = 0;
    virtual int _cnc_load_job(const std::string& path) = 0;
    // Their failures reach the caller.
    virtual int _cnc_reset() = 0;
    virtual int _cnc_start_render_graph(int out_lines = 0, int contour = 0) = 0;
    virtual int _cnc_run_or_resume_job() = 0;
};

}  // namespace camaralumo
