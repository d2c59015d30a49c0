# A thin door to CMake: every real rule lives in CMakeLists.txt.
-include local.mk
BUILD ?= build
CMAKE_EXTRA_FLAGS ?=

# The llama.cpp server: LLAMA_SOURCE names a llama.cpp source (a folder or a .tar.* archive) to build it
# from, LLAMA_VULKAN=ON adds the Vulkan build, LLAMA_TAG overrides the build tag. Once given, the build
# folder keeps them.
LLAMA_SOURCE ?=
LLAMA_VULKAN ?=
LLAMA_TAG ?=
LLAMA_FLAGS = $(if $(LLAMA_SOURCE),-DTESSARIN_LLAMA_SOURCE=$(abspath $(LLAMA_SOURCE))) \
              $(if $(LLAMA_VULKAN),-DTESSARIN_LLAMA_VULKAN=$(LLAMA_VULKAN)) \
              $(if $(LLAMA_TAG),-DTESSARIN_LLAMA_TAG=$(LLAMA_TAG))

all: build

deps:
	scripts/install-deps.sh $(if $(filter ON on 1 YES yes TRUE true,$(LLAMA_VULKAN)),--vulkan)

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

test: build
	cmake --build $(BUILD) --target check
	$(MAKE) --no-print-directory test-sanitize SANITIZE_LABELS=base

# The same tests in a ThreadSanitizer build (SANITIZE=address for ASan and UBSan); SANITIZE_LABELS picks
# subsystems as a ctest label pattern (base, or base|core), all of them when empty.
SANITIZE ?= thread
SANITIZE_LABELS ?=
test-sanitize: deps
	cmake -S . -B $(BUILD)-$(SANITIZE) -G Ninja -DTESSARIN_SANITIZE=$(SANITIZE) $(CMAKE_EXTRA_FLAGS)
	cmake --build $(BUILD)-$(SANITIZE) $(if $(SANITIZE_LABELS),--target $(addprefix test_,$(SANITIZE_LABELS)))
	ctest --test-dir $(BUILD)-$(SANITIZE) --output-on-failure -j 4 $(if $(SANITIZE_LABELS),-L '^($(SANITIZE_LABELS))$$')

bench: build
	cmake --build $(BUILD) --target bench

# Rewrites the default adapter files in resources/adapters/ with the tiny model's generator.
adapters: configure
	cmake --build $(BUILD) --target adapters

clean:
	rm -rf $(BUILD) $(BUILD)-thread $(BUILD)-address

.PHONY: all deps configure build run test test-sanitize bench adapters clean
