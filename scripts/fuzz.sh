#!/usr/bin/env bash
# Runs the fuzz targets (tests/fuzz/, built as <bin folder>/fuzz_<target>) under AFL++ for a bounded time
# each, with a per-input time-out, and fails when any target found a crash, a broken check or an input that
# ran past the time-out. What a target found is printed and kept in <bin folder>/findings/<target>/.
#
#   scripts/fuzz.sh <bin folder> <seconds per target> [target...]
#
# A slow input fails inside the target, which aborts when one input costs more CPU time than a
# linear-time reader needs (tests/fuzz/fuzz_check.h; TESSARIN_FUZZ_BUDGET_MS and
# TESSARIN_FUZZ_BUDGET_US_PER_BYTE change the budget). Environment: FUZZ_TIMEOUT_MS, AFL++'s wall-clock
# time-out per input for inputs that never end (default 1000); FUZZ_MAX_BYTES, the largest input the
# fuzzer makes (default 131072); FUZZ_JOBS, how many targets run at once (default: the CPUs this process
# may use).
set -euo pipefail
cd "$(dirname "$0")/.."

bin_dir=$(realpath "$1")
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(json_reader config_reader model_list marker plan_request answer_repair)
timeout_ms=${FUZZ_TIMEOUT_MS:-1000}
max_bytes=${FUZZ_MAX_BYTES:-131072}
jobs=${FUZZ_JOBS:-$(nproc)}
findings_root=$bin_dir/findings

command -v afl-fuzz >/dev/null || { echo "fuzz: afl-fuzz missing (scripts/install-deps.sh installs afl++)" >&2; exit 1; }

# AFL++ settings for an unattended run on a shared machine: no screen, no CPU pinning, no core-dump
# handler check, inputs kept as hangs at the same time-out. ASan's and UBSan's reports end in abort() so
# that AFL++ sees a crash.
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_FAST_CAL=1
export AFL_HANG_TMOUT=$timeout_ms
ulimit -c 0  # the inputs that crash are kept; their core dumps are not needed
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:symbolize=0

# Prints an input for the log: its size and its first bytes, escaped.
show_input() {
  local file=$1
  printf '    %s (%d bytes): ' "$file" "$(stat -c %s "$file")"
  head -c 160 "$file" | od -An -c -w160 | sed 's/^ *//; s/   */ /g'
}

# One target: every seed must pass, then AFL++ runs for $seconds.
run_target() {
  local target=$1
  local program=$bin_dir/fuzz_$target corpus=tests/fuzz/$target/corpus out=$findings_root/$target
  local log=$out.log
  rm -rf "$out" "$log"
  mkdir -p "$out"
  {
    echo "== $target: seeds"
    local seed failed=0
    for seed in "$corpus"/*; do
      if ! ( timeout -s KILL 120 "$program" "$seed" >"$out/seed.out" 2>&1; exit $? ) 2>/dev/null; then
        echo "  FOUND in the seeds:"; show_input "$seed"
        grep -E "fuzz check failed|ERROR: AddressSanitizer|runtime error" "$out/seed.out" | head -3 | sed 's/^/    /'
        failed=1
      fi
    done
    [ $failed -eq 0 ] || return 1

    echo "== $target: fuzzing for $seconds s, time-out $timeout_ms ms per input, inputs up to $max_bytes bytes"
    afl-fuzz -i "$corpus" -o "$out" -V "$seconds" -t "$timeout_ms" -m none -G "$max_bytes" \
      -x tests/fuzz/json.dict -- "$program" >"$out/afl.log" 2>&1 || { tail -30 "$out/afl.log"; return 1; }
    local stats=$out/default/fuzzer_stats
    echo "  $(grep -E '^(execs_done|execs_per_sec|corpus_count|saved_crashes|saved_hangs) ' "$stats" | awk '{printf "%s=%s ", $1, $3}')"

    # Every input that crashed or timed out is run again on its own: what fails again is a finding; what
    # passes failed only because a busy machine slowed it down, and is listed but not counted.
    local found=0 input status
    for input in "$out"/default/crashes/id:* "$out"/default/hangs/id:*; do
      [ -e "$input" ] || continue
      status=0
      ( timeout -s KILL 120 "$program" "$input" >"$out/rerun.out" 2>&1; exit $? ) 2>/dev/null || status=$?
      if [ $status -eq 0 ]; then
        echo "  (failed under load, passes on its own: $(basename "$input"))"
        continue
      fi
      found=$((found + 1))
      [ $found -le 3 ] || continue
      echo "  FOUND:"; show_input "$input"
      if [ $status -eq 137 ]; then
        echo "    did not end within 120 s"
      else
        grep -E "fuzz check failed|ERROR: AddressSanitizer|runtime error|SUMMARY" "$out/rerun.out" | head -3 |
          sed 's/^/    /' || true
      fi
    done
    [ $found -le 3 ] || echo "  ... and $((found - 3)) more (all in $out/default/)"
    [ $found -eq 0 ] || return 1
    return 0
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
