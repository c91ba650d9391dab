#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (cmake -DEMAG_FUZZ=ON) at once, each for SECONDS,
# starting from its seed corpus in fuzz/corpus/NAME (left as it is: new inputs go to a
# scratch folder). A target that finds a crash, a leak or a hang fails the run; its log's
# end and the input, in hex, are printed.
#   bash fuzz/run.sh BUILD_DIR [SECONDS] [NAME...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
seconds="${2:-60}"
shift $(( $# >= 2 ? 2 : 1 ))
names=("$@")
if ((${#names[@]} == 0)); then
  for f in "$here"/corpus/*/; do names+=("$(basename "$f")"); done
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

pids=()
for name in "${names[@]}"; do
  exe="$build/fuzz/$name"
  [ -x "$exe" ] || { echo "fuzz: no target $exe (build with -DEMAG_FUZZ=ON)"; exit 2; }
  mkdir -p "$work/$name/corpus" "$work/$name/found" "$work/$name/tmp"
  # TMPDIR: the targets' scratch files stay in the work folder, removed at the end.
  TMPDIR="$work/$name/tmp" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$name/found/" "$work/$name/corpus" "$here/corpus/$name" \
      > "$work/$name/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!names[@]}"; do
  name="${names[$i]}"
  if wait "${pids[$i]}"; then
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name/log" | grep -o '[0-9]*$' || true)"
    echo "fuzz $name: ${runs:-?} inputs in ${seconds} s, nothing found"
  else
    failed=1
    echo "fuzz $name: FAILED"
    tail -n 40 "$work/$name/log"
    for input in "$work/$name/found"/*; do
      [ -e "$input" ] || continue
      echo "input $(basename "$input") ($(stat -c %s "$input") bytes), hex:"
      od -An -tx1 -v "$input"
    done
  fi
done
exit "$failed"
