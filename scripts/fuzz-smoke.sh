#!/usr/bin/env bash
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Builds the libFuzzer targets with clang++ (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz (preset fuzz), writes their seed corpora from
# real difference files, and runs every target for a bounded time.
#
#   scripts/fuzz-smoke.sh                  30 s per target
#   FUZZ_SECONDS=600 scripts/fuzz-smoke.sh longer runs
#   scripts/fuzz-smoke.sh --if-available   exit 0 with a note when clang++
#                                          or libFuzzer is missing
#
# A target that finds a crash, a failed check or a hang (10 s for one input)
# fails the script; the input is kept in build/fuzz/artifacts/TARGET/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
seconds="${FUZZ_SECONDS:-30}"
jobs="$(nproc 2>/dev/null || echo 2)"
cxx="${FUZZ_CXX:-clang++}"
cc="${FUZZ_CC:-clang}"

have_libfuzzer() {
  command -v "$cxx" >/dev/null 2>&1 || return 1
  local probe
  probe="$(mktemp -d)"
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' \
    >"$probe/probe.cc"
  local ok=0
  "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cc" -o "$probe/probe" \
    >/dev/null 2>&1 || ok=1
  rm -rf "$probe"
  return "$ok"
}

if ! have_libfuzzer; then
  if [[ "${1:-}" == "--if-available" ]]; then
    echo "fuzz smoke run SKIPPED: $cxx with libFuzzer (-fsanitize=fuzzer) is not available"
    exit 0
  fi
  echo "fuzz-smoke: $cxx with libFuzzer (-fsanitize=fuzzer) is not available" >&2
  exit 1
fi

(cd "$root" && cmake --preset fuzz -B "$build" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$cxx" >/dev/null)
cmake --build "$build" --parallel "$jobs"

seeds="$build/seeds"
rm -rf "$seeds"
"$build/fuzz/make_seeds" "$seeds"

# The targets run side by side, as many at a time as there are processors.
run_target() {
  local fuzzer="$1" target corpus artifacts
  target="$(basename "$fuzzer" _fuzzer)"
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  if [[ -d "$seeds/$target" ]]; then
    cp "$seeds/$target"/* "$corpus"/
  fi
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" >"$build/$target.log" 2>&1
}

declare -A pids=()
for fuzzer in "$build"/fuzz/*_fuzzer; do
  while (($(jobs -rp | wc -l) >= jobs)); do
    wait -n || true
  done
  echo "== $(basename "$fuzzer" _fuzzer): ${seconds} s"
  run_target "$fuzzer" &
  pids["$(basename "$fuzzer" _fuzzer)"]=$!
done

failed=()
for target in "${!pids[@]}"; do
  if wait "${pids[$target]}"; then
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$build/$target.log" | awk '{print $2}') inputs, no finding"
  else
    echo "$target FAILED; see $build/$target.log and $build/artifacts/$target/"
    tail -n 40 "$build/$target.log"
    failed+=("$target")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzz smoke run: ${#failed[@]} target(s) failed: ${failed[*]}"
  exit 1
fi
echo "fuzz smoke run: every target passed"
