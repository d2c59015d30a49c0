# A thin door to CMake: every real rule lives in CMakeLists.txt.
-include local.mk
BUILD ?= build
CMAKE_EXTRA_FLAGS ?=

# The llama.cpp server: LLAMA_SOURCE names a llama.cpp source (a folder or a .tar.* archive) to build it
# from, LLAMA_VULKAN=ON adds the Vulkan build, LLAMA_PORTABLE=ON builds it for any x86-64 processor
# rather than this one (for a release), LLAMA_TAG overrides the build tag. Once given, the build folder
# keeps them.
LLAMA_SOURCE ?=
LLAMA_VULKAN ?=
LLAMA_PORTABLE ?=
LLAMA_TAG ?=
LLAMA_FLAGS = $(if $(LLAMA_SOURCE),-DTESSARIN_LLAMA_SOURCE=$(abspath $(LLAMA_SOURCE))) \
              $(if $(LLAMA_VULKAN),-DTESSARIN_LLAMA_VULKAN=$(LLAMA_VULKAN)) \
              $(if $(LLAMA_PORTABLE),-DTESSARIN_LLAMA_PORTABLE=$(LLAMA_PORTABLE)) \
              $(if $(LLAMA_TAG),-DTESSARIN_LLAMA_TAG=$(LLAMA_TAG))

all: build

on = $(filter ON on 1 YES yes TRUE true,$(1))

deps:
	scripts/install-deps.sh $(if $(call on,$(LLAMA_VULKAN)),--vulkan) $(if $(call on,$(LLAMA_PORTABLE)),--portable)

# Configures once, and again whenever llama.cpp options are given.
configure: deps
	@if [ ! -f $(BUILD)/build.ninja ] || [ -n "$(strip $(LLAMA_FLAGS))" ]; then \
	  echo cmake -S . -B $(BUILD) -G Ninja $(CMAKE_EXTRA_FLAGS) $(strip $(LLAMA_FLAGS)); \
	  cmake -S . -B $(BUILD) -G Ninja $(CMAKE_EXTRA_FLAGS) $(LLAMA_FLAGS); \
	fi

build: configure
	cmake --build $(BUILD)

run: build
	$(BUILD)/stage/tessarin-desktop

# Everything CI runs (.ci/run), within its budget of 45 minutes on two quiet cores with a cold ccache: the
# whole suite; the subsystems that read what the browser and the network send (CI_ADDRESS_LABELS, a ctest
# label pattern; empty for all) under AddressSanitizer and UndefinedBehaviorSanitizer; the base tests
# under ThreadSanitizer (the whole suite there does not fit; `make test-sanitize` runs it); and half a
# minute of every fuzz target.
# Tests run as many at a time as there are cores to run them on (nproc, which follows taskset).
CI_ADDRESS_LABELS ?= base|prompt|models|bridge
CI_FUZZ_SECONDS ?= 30
test: build
	cmake --build $(BUILD) --target check
	$(MAKE) --no-print-directory test-sanitize SANITIZE=address SANITIZE_LABELS='$(CI_ADDRESS_LABELS)'
	$(MAKE) --no-print-directory test-sanitize SANITIZE=thread SANITIZE_LABELS=base
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(CI_FUZZ_SECONDS)

# The same tests in a ThreadSanitizer build (SANITIZE=address for ASan and UBSan); SANITIZE_LABELS picks
# subsystems as a ctest label pattern (base, or base|core), all of them when empty. The real-server tests
# use the llama-server that the main build staged, if there is one, rather than building it again.
SANITIZE ?= thread
SANITIZE_LABELS ?=
STAGED_LLAMA_SERVER = $(abspath $(BUILD))/stage/llama/cpu/llama-server
test-sanitize: deps
	cmake -S . -B $(BUILD)-$(SANITIZE) -G Ninja -DTESSARIN_SANITIZE=$(SANITIZE) \
	  $(if $(wildcard $(STAGED_LLAMA_SERVER)),-DTESSARIN_LLAMA_SERVER=$(STAGED_LLAMA_SERVER)) $(CMAKE_EXTRA_FLAGS)
	cmake --build $(BUILD)-$(SANITIZE) $(if $(SANITIZE_LABELS),--target $(addprefix test_,$(subst |, ,$(SANITIZE_LABELS))))
	$(if $(filter thread,$(SANITIZE)),TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp) \
	  ctest --test-dir $(BUILD)-$(SANITIZE) --output-on-failure -j $$(nproc) $(if $(SANITIZE_LABELS),-L '^($(SANITIZE_LABELS))$$')

# Each fuzz target (tests/fuzz/) under AFL++ for FUZZ_SECONDS, FUZZ_TARGETS of them (all when empty);
# fails on a crash or on an input slower than FUZZ_TIMEOUT_MS. Findings land in $(BUILD)/fuzz/findings/.
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?=
fuzz: configure
	cmake --build $(BUILD) --target fuzz_targets
	scripts/fuzz.sh $(BUILD)/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

bench: build
	cmake --build $(BUILD) --target bench

# Rewrites the default adapter files in resources/adapters/ with the tiny model's generator.
adapters: configure
	cmake --build $(BUILD) --target adapters

clean:
	rm -rf $(BUILD) $(BUILD)-thread $(BUILD)-address

.PHONY: all deps configure build run test test-sanitize fuzz bench adapters clean
