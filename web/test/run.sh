#!/usr/bin/env bash
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Builds the web page and tests it in headless Chromium against the verto
# program given. Installs what it needs where it is missing (emscripten,
# chromium, node and npm from Debian, puppeteer-core from npm into
# web/test/node_modules); where that cannot be done it prints SKIPPED with
# the reason and ends with 0.
#
#   web/test/run.sh PROGRAM [--update-screenshots]
#
# With --update-screenshots the pictures the README shows (docs/) are
# replaced by the ones this run takes.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/install-missing.sh
source "$root/scripts/install-missing.sh"
program="$(realpath "${1:?usage: web/test/run.sh PROGRAM [--update-screenshots]}")"
build="$root/build-web"

skip() {
  echo "web page test: SKIPPED: $*"
  exit 0
}

mkdir -p "$build"
missing=()
command -v emcmake >/dev/null || missing+=(emscripten)
command -v chromium >/dev/null || missing+=(chromium)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]} > 0)); then
  echo "web page test: installing ${missing[*]}"
  status=0
  install_missing "$build/install.log" "${missing[@]}" || status=$?
  ((status != 1)) || skip "${missing[*]} missing, and no root to install them"
  ((status != 2)) || skip "apt-get could not install ${missing[*]} (see $build/install.log)"
fi

if [[ ! -f "$root/web/test/node_modules/puppeteer-core/package.json" ]]; then
  echo "web page test: installing puppeteer-core"
  (cd "$root/web/test" && npm ci --no-audit --no-fund --loglevel=error) ||
    skip "npm could not install puppeteer-core"
fi

started=$SECONDS
"$root/web/build.sh" "$build" >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
echo "web page test: page built in $((SECONDS - started)) s"

screenshots="$build/test/screenshots"
node "$root/web/test/page_test.js" --verto "$program" --site "$build/site" --out "$build/test" \
  --screenshots "$screenshots" --chromium "$(command -v chromium)"
if [[ "${2:-}" == --update-screenshots ]]; then
  cp "$screenshots/web-page.png" "$screenshots/web-page-phone.png" "$root/docs/"
  echo "web page test: docs/web-page.png and docs/web-page-phone.png updated"
fi
