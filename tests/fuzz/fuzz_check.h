// What every fuzz target shares: the input as text, a check that turns a broken promise into a crash the
// fuzzer keeps (the message says which promise), and a CPU-time budget per input that a reader working in
// linear time stays well inside.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition, what)                                              \
  do {                                                                           \
    if (!(condition)) {                                                          \
      std::fprintf(stderr, "fuzz check failed: %s (%s)\n", what, #condition);   \
      std::abort();                                                              \
    }                                                                            \
  } while (false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace tessarin::fuzz {

inline bool g_warming_up = false;
inline bool g_measuring_again = false;

// The CPU time this thread has used, in microseconds: what an input costs, however busy the machine is.
inline uint64_t thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Aborts when the input took more CPU time than TESSARIN_FUZZ_BUDGET_MS (default 30) plus
// TESSARIN_FUZZ_BUDGET_US_PER_BYTE (default 10) per byte of input. CPU time of this thread, so that a busy
// machine does not count; the budget grows with the input, so that a reader slower than linear fails on
// inputs of a few kilobytes already. The slowest linear input measured (128 KiB of small numbers through
// the JSON reader, built with the sanitizers) costs about 3 us per byte.
//
// An input over budget is measured once more before it fails: its first run may be the first in the
// process to reach some code (a seed's first accepted marker took 34 ms on a cold machine, page faults
// and all), while a reader slower than linear is over budget every time.
class CpuBudget {
 public:
  CpuBudget(const uint8_t* data, size_t size)
      : data_(data), size_(size), input_size_(size), start_us_(thread_cpu_us()) {}

  // More bytes read on behalf of this input.
  void add_bytes(size_t size) { input_size_ += size; }
  CpuBudget(const CpuBudget&) = delete;
  CpuBudget& operator=(const CpuBudget&) = delete;

  ~CpuBudget() {
    if (g_warming_up) return;
    static const uint64_t base_us = setting("TESSARIN_FUZZ_BUDGET_MS", 30) * 1000;
    static const uint64_t us_per_byte = setting("TESSARIN_FUZZ_BUDGET_US_PER_BYTE", 10);
    const uint64_t budget_us = base_us + us_per_byte * input_size_;
    const uint64_t spent_us = thread_cpu_us() - start_us_;
    if (spent_us <= budget_us) return;
    if (!g_measuring_again) {
      g_measuring_again = true;
      LLVMFuzzerTestOneInput(data_, size_);
      g_measuring_again = false;
      return;
    }
    std::fprintf(stderr, "fuzz check failed: slow input: %zu bytes took %llu ms of CPU, budget %llu ms\n",
                 input_size_, static_cast<unsigned long long>(spent_us / 1000),
                 static_cast<unsigned long long>(budget_us / 1000));
    std::abort();
  }

 private:
  static uint64_t setting(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
  }

  const uint8_t* data_;
  size_t size_;
  size_t input_size_;
  uint64_t start_us_;
};

}  // namespace tessarin::fuzz

// Called once before the first input (and before AFL++ forks its runs): a process's first inputs pay for
// cold caches, its first allocations and above all its first thrown exception (tens of milliseconds with
// the sanitizers), which the budget must not count.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  tessarin::fuzz::g_warming_up = true;
  for (const std::string_view text : {"{\"a\": [1, \"b\", null, {}]}", "[1,", "A{\"message\":\"m\",\"actions\":[{}]}"}) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  tessarin::fuzz::g_warming_up = false;
  return 0;
}
