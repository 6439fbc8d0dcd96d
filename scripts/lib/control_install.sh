# Sourced by the scripts that run the Windows programs under Wine: a control's
# installation on a Wine prefix's C: drive, as the runtime looks for it (the
# substitute API libraries at their install paths, config\cnc.ini) with the
# sample job in C:\trabajos. The caller sets `root` and `win` (the Windows build).
install_control() {  # the prefix's drive_c folder; sets `job` (as this machine sees it)
  local c="$1"
  rm -rf "$c/EdingCNC5.3" "$c/EdingCNC5.3.1" "$c/trabajos"
  mkdir -p "$c/EdingCNC5.3" "$c/EdingCNC5.3.1/bin" "$c/EdingCNC5.3.1/config" "$c/trabajos"
  cp "$win/runtime/cncapi64.dll" "$c/EdingCNC5.3/cncapi64.dll"
  cp "$win/bridge32/runtime/cncapi.dll" "$c/EdingCNC5.3.1/bin/cncapi.dll"
  : >"$c/EdingCNC5.3.1/config/cnc.ini"
  job="$c/trabajos/pieza_4_marcas.nc"
  cp "$root/sim/cnc/samples/pieza_4_marcas.nc" "$job"
}
