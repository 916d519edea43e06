#!/usr/bin/env bash
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Builds the web page: libvtx to WebAssembly with emscripten (em++ from
# Debian's emscripten package), then the page around it, in
# BUILD_DIR/site (BUILD_DIR is build-web unless given). The site folder is
# complete: open its index.html from disk, or copy it to any static host.
#
#   web/build.sh [BUILD_DIR]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-web}")"
jobs="$(nproc 2>/dev/null || echo 2)"
((jobs > 8)) && jobs=8

if ! command -v emcmake >/dev/null || ! command -v em++ >/dev/null; then
  echo "web/build.sh: emscripten is not installed (apt-get install emscripten)" >&2
  exit 1
fi
# Debian's emscripten finds its JavaScript optimizer's parser (acorn) only
# among Debian's Node modules.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"

mkdir -p "$build"
emcmake cmake -S "$root" -B "$build/wasm" -DCMAKE_BUILD_TYPE=Release \
  -DVERTO_BUILD_TESTS=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build/wasm" --target verto_web --parallel "$jobs"

# The worker runs the module and its own code from one script, which the page
# hands to it as a blob: a page from file:// may not start a worker from a
# file, nor fetch the module.
site="$build/site"
mkdir -p "$site"
cp "$root/web/src/index.html" "$root/web/src/style.css" "$root/web/src/app.js" "$site/"
{
  echo "// Copyright (c) the VERTO authors. MIT licence, see LICENSE."
  echo "// The page's worker: libvtx as WebAssembly, and the code that runs it."
  echo "function vertoEngine() {"
  cat "$build/wasm/web/verto_web.js"
  cat "$root/web/src/worker.js"
  echo "}"
} >"$site/verto-engine.js.tmp"
mv "$site/verto-engine.js.tmp" "$site/verto-engine.js"
echo "web/build.sh: the page is in $site"
