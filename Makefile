# make demo   builds the programs and prints the demonstration chart into out/
# make test   builds everything under AddressSanitizer and UndefinedBehaviorSanitizer and runs every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all demo test clean

all: demo

demo:
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)/release -j$(JOBS) --target c_host
	mkdir -p out
	rm -f out/demo.prn
	$(BUILD)/release/tests/c_host out/demo.prn
	@echo "Chart written to out/demo.prn"

test:
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DSTRIPCHART_SANITIZE=ON
	cmake --build $(BUILD)/asan -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD)/asan --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD) out
