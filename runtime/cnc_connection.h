#pragma once
// What the supervisor needs of the CNC link: connecting once the CNC host has
// warmed up, forgetting the connection when the host goes, and telling the
// bridge process to quit when the runtime stops. The CNC link implements it.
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
};

}  // namespace camaralumo
