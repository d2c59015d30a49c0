#!/usr/bin/env bash
# Runs the fuzz targets (tests/fuzz/, built as <bin folder>/fuzz_<target>) under AFL++ for a bounded time
# each, with a per-input time-out, and fails when any target found a crash, a broken check or an input that
# ran past the time-out. What a target found is printed and kept in <bin folder>/findings/<target>/.
#
#   scripts/fuzz.sh <bin folder> <seconds per target> [target...]
#
# Environment: FUZZ_TIMEOUT_MS, the per-input time-out (default 200); FUZZ_MAX_BYTES, the largest input
# the fuzzer makes (default 131072); FUZZ_JOBS, how many targets run at once (default: the CPUs this
# process may use).
set -euo pipefail
cd "$(dirname "$0")/.."

bin_dir=$(realpath "$1")
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(json_reader config_reader model_list marker plan_request answer_repair)
timeout_ms=${FUZZ_TIMEOUT_MS:-200}
max_bytes=${FUZZ_MAX_BYTES:-131072}
jobs=${FUZZ_JOBS:-$(nproc)}
findings_root=$bin_dir/findings

command -v afl-fuzz >/dev/null || { echo "fuzz: afl-fuzz missing (scripts/install-deps.sh installs afl++)" >&2; exit 1; }

# AFL++ settings for an unattended run on a shared machine: no screen, no CPU pinning, no core-dump
# handler check; a time-out counts as a hang only when a second run with the same limit times out too.
# ASan's and UBSan's reports end in abort() so that AFL++ sees a crash.
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_FAST_CAL=1
export AFL_HANG_TMOUT=$timeout_ms
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:symbolize=0

# Prints an input for the log: its size and its first bytes, escaped.
show_input() {
  local file=$1
  printf '    %s (%d bytes): ' "$file" "$(stat -c %s "$file")"
  head -c 160 "$file" | od -An -c -w160 | sed 's/^ *//; s/   */ /g'
}

# The CPU time in milliseconds that the program spends on one input, process start included; "hang"
# when it does not end within two minutes.
cpu_ms() {
  local program=$1 input=$2 times status=0
  TIMEFORMAT='%3U %3S'
  times=$( { time timeout -s KILL 120 "$program" "$input" >/dev/null 2>&1; } 2>&1 ) || status=$?
  if [ $status -eq 137 ]; then echo hang; return; fi
  awk '{ printf "%d", ($1 + $2) * 1000 }' <<<"$times"
}

# One target: the seeds must pass within the time-out, then AFL++ runs for $seconds.
run_target() {
  local target=$1
  local program=$bin_dir/fuzz_$target corpus=tests/fuzz/$target/corpus out=$findings_root/$target
  local log=$out.log
  rm -rf "$out" "$log"
  mkdir -p "$out"
  {
    echo "== $target: seeds"
    local seed start elapsed_ms failed=0
    for seed in "$corpus"/*; do
      start=$(date +%s%N)
      if ! timeout -s KILL $(( (timeout_ms + 1000) / 1000 + 1 )) "$program" "$seed" >"$out/seed.out" 2>&1; then
        echo "  seed failed or ran past the time-out:"; show_input "$seed"; tail -20 "$out/seed.out"; failed=1
      fi
      elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
      [ "$elapsed_ms" -le $(( timeout_ms + 1000 )) ] || { echo "  slow seed (${elapsed_ms} ms):"; show_input "$seed"; failed=1; }
    done
    [ $failed -eq 0 ] || return 1

    echo "== $target: fuzzing for $seconds s, time-out $timeout_ms ms per input, inputs up to $max_bytes bytes"
    afl-fuzz -i "$corpus" -o "$out" -V "$seconds" -t "$timeout_ms" -m none -G "$max_bytes" \
      -x tests/fuzz/json.dict -- "$program" >"$out/afl.log" 2>&1 || { tail -30 "$out/afl.log"; return 1; }
    local stats=$out/default/fuzzer_stats
    echo "  $(grep -E '^(execs_done|execs_per_sec|corpus_count|saved_crashes|saved_hangs) ' "$stats" | awk '{printf "%s=%s ", $1, $3}')"

    # A crash is a finding. A time-out is one when the input alone costs more than the time-out in CPU
    # time beyond the program's start (or never ends): on a busy machine AFL++'s wall-clock limit also
    # catches inputs that merely waited for a CPU.
    local found=0 input shown=0 baseline cost
    local crashes=("$out"/default/crashes/id:*) hangs=("$out"/default/hangs/id:*)
    for input in "${crashes[@]}"; do
      [ -e "$input" ] || continue
      found=1
      shown=$((shown + 1))
      [ $shown -le 3 ] || continue
      echo "  CRASH:"; show_input "$input"
      { "$program" "$input" 2>&1 || true; } | grep -E "fuzz check failed|ERROR: AddressSanitizer|runtime error|SUMMARY" |
        head -5 | sed 's/^/    /' || true
    done
    [ $shown -le 3 ] || echo "  ... and $((shown - 3)) more crashes"
    printf 'x' >"$out/baseline.in"
    baseline=$(cpu_ms "$program" "$out/baseline.in")
    shown=0
    for input in "${hangs[@]}"; do
      [ -e "$input" ] || continue
      cost=$(cpu_ms "$program" "$input")
      if [ "$cost" != hang ] && [ $((cost - baseline)) -le "$timeout_ms" ]; then
        echo "  (a time-out under load that costs $((cost - baseline)) ms of CPU on its own: not slow)"
        continue
      fi
      found=1
      shown=$((shown + 1))
      [ $shown -le 3 ] || continue
      if [ "$cost" = hang ]; then
        echo "  SLOW INPUT (over $timeout_ms ms; alone it did not end within 120 s):"
      else
        echo "  SLOW INPUT (over $timeout_ms ms; alone it costs $((cost - baseline)) ms of CPU):"
      fi
      show_input "$input"
    done
    [ $shown -le 3 ] || echo "  ... and $((shown - 3)) more slow inputs"
    return $found
  } >"$log" 2>&1
}

mkdir -p "$findings_root"
running=0
for target in "${targets[@]}"; do
  [ -x "$bin_dir/fuzz_$target" ] || { echo "fuzz: $bin_dir/fuzz_$target not built" >&2; exit 1; }
  { run_target "$target" && echo 0 || echo 1; } >"$findings_root/$target.status" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
failed=()
for target in "${targets[@]}"; do
  cat "$findings_root/$target.log"
  [ "$(cat "$findings_root/$target.status")" = 0 ] || failed+=("$target")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (inputs in $findings_root/<target>/default/{crashes,hangs}/)"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, nothing found"
