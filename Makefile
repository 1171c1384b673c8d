# Everyday commands. The build itself is CMake + Ninja; these targets only drive it.
#
#   make demo            install what is missing, build Release, run the sample corpus demo
#   make test            install what is missing, build Debug (-Werror), run every test
#   make test-sanitize   the same with AddressSanitizer + UndefinedBehaviorSanitizer
#   make test-tsan       the threaded tests (and the runs they start, and MPI runs) under ThreadSanitizer
#   make memcheck        build Debug and run estimate, continue and infer under valgrind
#   make fuzz            run every fuzz target briefly (FUZZ_SECONDS each, default 30)
#   make gui             build Release and start the dialog
#   make bench           build Release and run the benchmarks
#   make bench-highway   the dense draw against the same draw through Google Highway
#   make package         build the Debian package build/package/torvane_VERSION_ARCH.deb
#   make package-check   lint it, install it, run the installed torvane-cli, remove it (root)
#   make format          reformat every tracked .h/.cc file with clang-format 14
#   make format-check    fail when any tracked .h/.cc file is not formatted
#   make clean           remove the build folders these targets use

NPROC := $(shell nproc 2>/dev/null || echo 2)
CMAKE_GENERATOR := -G Ninja
RELEASE_DIR := build/release
DEBUG_DIR := build/debug
SANITIZE_DIR := build/sanitize
TSAN_DIR := build/tsan
PACKAGE_DIR := build/package
CLANG_FORMAT ?= $(shell command -v clang-format-14 2>/dev/null || echo clang-format)

# Arguments passed through to the demo and the benchmarks, e.g.
#   make bench SAMPLER_BENCH_ARGS="--k 20,100 --sweeps 3"
DEMO_ARGS ?=
READ_BENCH_ARGS ?=
SAMPLER_BENCH_ARGS ?=

# Seconds per fuzz target for `make fuzz`.
FUZZ_SECONDS ?= 30

.PHONY: help deps release demo test test-sanitize test-tsan memcheck fuzz gui bench bench-highway format format-check \
  clean package package-check

help:
	@sed -n '3,16p' Makefile | sed 's/^# \{0,1\}//'

deps:
	scripts/install-deps

# The scripts/install-deps groups a Release target needs: the demo and the benchmarks only what
# builds torvane-cli, the dialog its Qt packages too. (A target's value reaches `release`.)
DEPS_GROUPS ?= build
gui: DEPS_GROUPS = build gui

# Tests are not needed for the demo, the dialog or the benchmarks, so Release leaves them out.
release:
	scripts/install-deps $(DEPS_GROUPS)
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Release \
	  -DTORVANE_BUILD_TESTS=OFF

demo: release
	ninja -C $(RELEASE_DIR) torvane-cli
	if ninja -C $(RELEASE_DIR) -t targets all | grep -q '^torvane-prep:'; then \
	  ninja -C $(RELEASE_DIR) torvane-prep; fi
	scripts/demo --cli $(RELEASE_DIR)/torvane-cli --prep $(RELEASE_DIR)/torvane-prep $(DEMO_ARGS)

test: deps
	cmake -S . -B $(DEBUG_DIR) $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTORVANE_WERROR=ON \
	  -DTORVANE_SANITIZE=OFF
	ninja -C $(DEBUG_DIR)
	ctest --test-dir $(DEBUG_DIR) --output-on-failure -j$(NPROC)

test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTORVANE_WERROR=ON \
	  -DTORVANE_SANITIZE=ON
	ninja -C $(SANITIZE_DIR)
	# Leaks are checked at every exit; a distinct exit status makes a leak or sanitizer error in
	# a torvane-cli run fail its test even where the run itself is expected to fail with 1.
	ASAN_OPTIONS=detect_leaks=1:exitcode=86 UBSAN_OPTIONS=print_stacktrace=1:exitcode=86 \
	  ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j$(NPROC)

# The tests that share sweeps, rounds and runs among threads; every torvane-cli they start is
# built with ThreadSanitizer too, and a race fails the run with its own exit status.
TSAN_TESTS := WorkerPoolTest.*:SparseSamplerTest.*:MhSamplerTest.*:MhRunTest.*:ThreadedRunTest.*:SamplerOptionsTest.*
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTORVANE_WERROR=ON \
	  -DTORVANE_SANITIZE=OFF -DTORVANE_BUILD_GUI=OFF -DTORVANE_BUILD_BENCH=OFF \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=thread -O1" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
	ninja -C $(TSAN_DIR) engine_tests run_tests
	TSAN_OPTIONS=halt_on_error=1:exitcode=66 $(TSAN_DIR)/tests/engine_tests --gtest_filter='$(TSAN_TESTS)'
	TSAN_OPTIONS=halt_on_error=1:exitcode=66 $(TSAN_DIR)/tests/run_tests --gtest_filter='$(TSAN_TESTS)'
	# And torvane-cli-mpi's runs over several processes, when Open MPI is there to build it.
	if ninja -C $(TSAN_DIR) -t targets all | grep -q '^torvane-cli-mpi:'; then \
	  ninja -C $(TSAN_DIR) torvane-cli-mpi && tests/mpi/tsan_runs.sh $(TSAN_DIR)/mpi/torvane-cli-mpi; fi

memcheck: deps
	scripts/install-deps memcheck
	cmake -S . -B $(DEBUG_DIR) $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTORVANE_WERROR=ON \
	  -DTORVANE_SANITIZE=OFF
	ninja -C $(DEBUG_DIR) torvane-cli
	tests/reliability/memcheck.sh $(DEBUG_DIR)/torvane-cli

fuzz: deps
	scripts/install-deps fuzz
	fuzz/run.sh $(FUZZ_SECONDS)

gui: release
	ninja -C $(RELEASE_DIR) torvane
	$(RELEASE_DIR)/app/torvane

bench: release
	ninja -C $(RELEASE_DIR) read_bench sampler_bench torvane-gencorpus
	$(RELEASE_DIR)/bench/read_bench $(READ_BENCH_ARGS)
	$(RELEASE_DIR)/bench/sampler_bench $(SAMPLER_BENCH_ARGS)

# The engine's dense draw against the same draw through Google Highway (installs libhwy-dev).
bench-highway: release
	scripts/install-deps bench
	cmake -S . -B $(RELEASE_DIR)
	ninja -C $(RELEASE_DIR) highway_bench
	$(RELEASE_DIR)/bench/highway_bench

# The package holds the programs and the dialog, built in Release without tests or benchmarks.
package:
	scripts/install-deps build gui package
	cmake -S . -B $(PACKAGE_DIR) $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Release \
	  -DTORVANE_BUILD_TESTS=OFF -DTORVANE_BUILD_BENCH=OFF
	ninja -C $(PACKAGE_DIR)
	cd $(PACKAGE_DIR) && cpack -G DEB

package-check: package
	scripts/check-package $(PACKAGE_DIR)

format:
	git ls-files -z '*.h' '*.cc' | xargs -0 -r $(CLANG_FORMAT) -i

format-check:
	@$(CLANG_FORMAT) --version
	git ls-files -z '*.h' '*.cc' | xargs -0 -r $(CLANG_FORMAT) --dry-run --Werror

clean:
	rm -rf $(RELEASE_DIR) $(DEBUG_DIR) $(SANITIZE_DIR) $(TSAN_DIR) $(PACKAGE_DIR) build/fuzz build/fuzz-work
