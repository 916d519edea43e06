# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Sourced by the test stages that install their own tools. Defines
# install_missing LOG PACKAGE...: installs the Debian packages with apt-get,
# as root or through a sudo that needs no password, its output into LOG.
# Returns 0 once they are installed, 1 where there is no root to install
# them, 2 where apt-get failed (see LOG).

install_missing() {
  local log="$1"
  shift
  local as_root
  if [[ "$(id -u)" == 0 ]]; then
    as_root=(env DEBIAN_FRONTEND=noninteractive)
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
  else
    return 1
  fi
  command -v apt-get >/dev/null || return 1
  mkdir -p "$(dirname "$log")"
  { "${as_root[@]}" apt-get update &&
    "${as_root[@]}" apt-get install -y --no-install-recommends "$@"; } >"$log" 2>&1 || return 2
}
