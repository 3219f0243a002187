# Entry points: make run, make test, make bench.
BUILD ?= build
ifeq ($(SANITIZE),1)
BUILD := build-asan
CMAKE_FLAGS += -DTARLO2_SANITIZE=ON
endif
JOBS ?= $(shell nproc)
RUN_ARGS ?= --selector 8 --usb stdio

.PHONY: all deps configure build run test bench fuzz clean target bench-target

all: build

deps:
	@scripts/deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target tarlo2-sim
	$(BUILD)/tarlo2-sim $(RUN_ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target benches
	@scripts/bench.sh $(BUILD)

# The remote-control loop's long fuzz run (ten million inputs).
fuzz: configure
	cmake --build $(BUILD) -j $(JOBS) --target fuzz-long

# The STM32F407 image: build-target/tarlo2.elf, .bin and .hex, with the
# size report (which fails the build when the image does not fit).
TARGET_BUILD ?= build-target
$(TARGET_BUILD)/build.ninja: | deps
	cmake -S target -B $(TARGET_BUILD) -G Ninja --toolchain $(CURDIR)/cmake/arm-none-eabi.cmake

target: $(TARGET_BUILD)/build.ninja
	cmake --build $(TARGET_BUILD) -j $(JOBS)

# The kernel workload's speed on the virtual board and under QEMU.
bench-target: configure target
	@scripts/target_bench.sh $(BUILD) $(TARGET_BUILD)

clean:
	rm -rf build build-asan $(TARGET_BUILD)
