# The two commands a newcomer needs: `make run` and `make test`. Everything else wraps cmake and ctest.
BUILD      ?= build
RUN_BUILD  ?= build-run
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
SANITIZE_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build run test sanitize bench fuzz tsan assets format clean

all: build

deps:
	@bash scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_BENCH=OFF >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# What a user runs is the optimised program, in a folder of its own so that `make test` keeps its Debug
# build (the tests and benchmarks are not built here), with the shader cache it ships (scripts/shader-cache.sh).
run: deps
	@cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=OFF >/dev/null
	@cmake --build $(RUN_BUILD) -j $(JOBS) --target tavrin shader-cache
	@$(RUN_BUILD)/bin/tavrin

test: build
	@bash scripts/test.sh $(BUILD)

# The whole suite again, built with AddressSanitizer (leaks included) and UBSan, under the same hosts.
sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_BENCH=OFF -DTAVRIN_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@bash scripts/test.sh $(SANITIZE_BUILD)

bench: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@bash scripts/bench.sh $(BENCH_BUILD)

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=OFF -DTAVRIN_FUZZ=ON -DTAVRIN_WERROR=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_BENCH=OFF -DTAVRIN_TSAN=ON \
	    -DTAVRIN_WERROR=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target character_thread_tests
	@bash scripts/tsan.sh $(TSAN_BUILD)

assets: build
	@bash scripts/assets.sh $(BUILD)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf $(BUILD) $(RUN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD) $(SANITIZE_BUILD)
