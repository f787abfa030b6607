# make demo   builds example2 and prints its chart into out/example2.prn (and out/example2.png)
# make test   builds everything under AddressSanitizer and UndefinedBehaviorSanitizer and runs every test
# make bench  builds a Release build of the benchmarks and runs them
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all demo test bench clean

all: demo

# The picture is rendered once the build has a prn2png tool.
demo:
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DSTRIPCHART_TESTS=OFF
	cmake --build $(BUILD)/release -j$(JOBS) --target example2
	mkdir -p out
	rm -f out/example2.prn out/example2.png
	printf '4\n' | SC_LPT1=out/example2.prn $(BUILD)/release/examples/example2
	@echo "Chart written to out/example2.prn"
	@if cmake --build $(BUILD)/release --target help | grep -x '\.\.\. prn2png' >/dev/null; then \
	  cmake --build $(BUILD)/release -j$(JOBS) --target prn2png && \
	  $$(find $(BUILD)/release -type f -name prn2png -perm -u+x | head -n 1) \
	    --rotate -o out/example2.png out/example2.prn && \
	  echo "Picture written to out/example2.png"; \
	fi

test:
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DSTRIPCHART_SANITIZE=ON
	cmake --build $(BUILD)/asan -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD)/asan --output-on-failure -j$(JOBS)

bench:
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DSTRIPCHART_BENCH=ON -DSTRIPCHART_TESTS=OFF \
	  -DSTRIPCHART_EXAMPLES=OFF -DSTRIPCHART_TOOLS=OFF
	cmake --build $(BUILD)/bench -j$(JOBS) --target stripchart_bench
	$(BUILD)/bench/bench/stripchart_bench

clean:
	rm -rf $(BUILD) out
