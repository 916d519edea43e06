#!/usr/bin/env bash
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Builds the three Debian packages (verto, libvtx1, libvtx-dev) as Debian
# builds its own: a fresh build in build/package with the compiler and
# linker flags of dpkg-buildflags with every hardening feature on (bindnow
# too), installed under /usr, packed by cpack. The packages land in
# build/package.
#
#   scripts/package.sh [--lintian]
#
# With --lintian the packages are then checked with `lintian --info
# --pedantic`, which must report no error and no warning. Lintian (and
# dpkg-dev, for dpkg-buildflags, dpkg-shlibdeps and dpkg-gensymbols, and
# file, with which CPack finds the binaries for dpkg-shlibdeps) is
# installed with apt-get where it is missing and root can be had; where not,
# the check prints SKIPPED with the reason and ends with 0.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/install-missing.sh
source "$root/scripts/install-missing.sh"
build="$root/build/package"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
lint=false
[[ "${1:-}" == --lintian ]] && lint=true

skip() {
  echo "package check: SKIPPED: $*"
  exit 0
}

# The tools, where they can be had.
missing=()
command -v dpkg-buildflags >/dev/null || missing+=(dpkg-dev)
command -v file >/dev/null || missing+=(file)
if $lint; then
  command -v lintian >/dev/null || missing+=(lintian)
fi
if ((${#missing[@]} > 0)); then
  echo "package check: installing ${missing[*]}"
  status=0
  install_missing "$root/build/package-install.log" "${missing[@]}" || status=$?
  if ((status == 2)); then
    echo "package check: apt-get could not install ${missing[*]} (see build/package-install.log)"
  fi
fi
if $lint && ! command -v lintian >/dev/null; then
  skip "lintian missing, and it could not be installed"
fi

# Debian's flags: from dpkg-buildflags, or where it is missing those it gives
# on Debian 12. CMake takes CXXFLAGS and LDFLAGS from the environment on the
# first configure, so the build starts afresh; the preprocessor's flags go
# with the compiler's.
cd "$root"
if command -v dpkg-buildflags >/dev/null; then
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
else
  echo "package check: dpkg-buildflags missing, using Debian 12's flags"
  CXXFLAGS="-g -O2 -ffile-prefix-map=$root=. -fstack-protector-strong -Wformat -Werror=format-security"
  CPPFLAGS="-Wdate-time -D_FORTIFY_SOURCE=2"
  LDFLAGS="-Wl,-z,relro -Wl,-z,now"
fi
export CXXFLAGS="$CPPFLAGS $CXXFLAGS" LDFLAGS
unset CFLAGS CPPFLAGS

rm -rf "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVERTO_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >"$root/build/package-configure.log" 2>&1 ||
  { cat "$root/build/package-configure.log"; exit 1; }
cmake --build "$build" --parallel "$jobs" >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
debs=("$build"/*.deb)
echo "package check: built ${debs[*]##*/}"

if $lint; then
  # Each tag on a line of its own; the overrides the packages carry hold.
  lintian --info --pedantic --fail-on error,warning "${debs[@]}" | tee "$build/lintian.log" ||
    { echo "package check: lintian reports errors or warnings (above)" >&2; exit 1; }
  echo "package check: lintian reports no error and no warning"
fi
