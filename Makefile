# make demo   builds example2 and prints its chart into out/example2.prn (and out/example2.png)
# make test   builds and tests a Release build of everything, then builds everything under
#             AddressSanitizer and UndefinedBehaviorSanitizer and runs every test, then again
#             under ThreadSanitizer (the printer port writes from a thread of its own), then the
#             Python package's tests and the fuzzers
# make bench  builds a Release build of the benchmarks and runs them, gnuplot beside them
# make fuzz   builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS
# make python installs the Python package for Debian's python3, for the current user
# make install   builds the library (shared and static), the programs, their manual pages and
#                completions, the service unit and, when its packages are there, the Python
#                package (Release, every core, no tests) and installs them into PREFIX
#                (/usr/local) under DESTDIR; make uninstall removes what it installed
# make deb       builds the Debian packages into $(BUILD)/deb
BUILD ?= build
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 300
FUZZERS := chart_ops_fuzzer prn2png_fuzzer recorder_input_fuzzer
# Longest input each fuzzer is given: past these, inputs mostly repeat
# operations and cost time without reaching new paths.
FUZZ_MAX_LEN_chart_ops_fuzzer := 1024
FUZZ_MAX_LEN_prn2png_fuzzer := 2048
FUZZ_MAX_LEN_recorder_input_fuzzer := 4096

.PHONY: all setup apt-install demo test test-release bench fuzz clean python python-build python-test python-bench \
  install uninstall deb

all: demo

# Debian packages the builds, tests and benchmarks need (the font test reads
# the Hershey data the font is made from); only missing ones are
# installed (as root directly, else through sudo).
PACKAGES := cmake g++ make pkg-config libpng-dev libgtest-dev libgmock-dev libbenchmark-dev \
  clang libclang-rt-14-dev libcli11-dev libtomlplusplus-dev libsimdjson-dev \
  python3 python3-dev python3-pip python3-setuptools pybind11-dev python3-pytest python3-numpy gnuplot-nox \
  hershey-fonts-data valgrind libcpp-httplib-dev nlohmann-json3-dev chromium chromium-driver python3-selenium
# The packaging checks of .ci/run, and the service and completion tests.
PACKAGES += dpkg-dev file lintian fakeroot systemd bash-completion zsh
# What make install and make deb build with: the programs and the Python package.
INSTALL_PACKAGES := cmake g++ make pkg-config libpng-dev libcli11-dev libtomlplusplus-dev libsimdjson-dev \
  python3-dev pybind11-dev python3-numpy libcpp-httplib-dev nlohmann-json3-dev
DEB_PACKAGES := $(INSTALL_PACKAGES) dpkg-dev file systemd bash-completion
setup:
	@$(MAKE) --no-print-directory apt-install APT_PACKAGES="$(PACKAGES)"
apt-install:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing Debian packages:" $$missing; \
	  sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
	  $$sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -q $$missing; \
	fi

# The picture is rendered once the build has a prn2png tool.
demo: setup
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DSTRIPCHART_TESTS=OFF
	cmake --build $(BUILD)/release -j$(JOBS) --target example1 example2
	cmake --build $(BUILD)/release -j$(JOBS) --target stripchart_recorder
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

# The Release build with every target (tests, examples, tools, benchmarks)
# under -Werror, and its tests; then the suite under the sanitizers and under
# ThreadSanitizer, the Python package's tests, then each fuzzer for a minute.
test: setup test-release
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DSTRIPCHART_SANITIZE=ON -DSTRIPCHART_WERROR=ON
	cmake --build $(BUILD)/asan -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD)/asan --output-on-failure -j$(JOBS)
	cmake -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=Debug -DSTRIPCHART_TSAN=ON -DSTRIPCHART_WERROR=ON
	cmake --build $(BUILD)/tsan -j$(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(BUILD)/tsan --output-on-failure -j$(JOBS)
	$(MAKE) python-test
	$(MAKE) fuzz FUZZ_SECONDS=60

test-release: setup
	cmake -S . -B $(BUILD)/release-test -DCMAKE_BUILD_TYPE=Release -DSTRIPCHART_TESTS=ON \
	  -DSTRIPCHART_EXAMPLES=ON -DSTRIPCHART_TOOLS=ON -DSTRIPCHART_BENCH=ON -DSTRIPCHART_WERROR=ON
	cmake --build $(BUILD)/release-test -j$(JOBS)
	ctest --test-dir $(BUILD)/release-test --output-on-failure -j$(JOBS)

# Fuzzers run side by side, each from the committed seeds plus what earlier
# runs found (kept in the build tree); a finding is written to $(BUILD)/fuzz/findings.
fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTRIPCHART_SANITIZE=ON \
	  -DSTRIPCHART_FUZZ=ON -DSTRIPCHART_TESTS=OFF -DSTRIPCHART_EXAMPLES=OFF -DSTRIPCHART_TOOLS=ON \
	  -DSTRIPCHART_WERROR=ON
	cmake --build $(BUILD)/fuzz -j$(JOBS) --target $(FUZZERS)
	mkdir -p $(BUILD)/fuzz/findings
	@pids=""; for f in $(FUZZERS); do \
	  mkdir -p $(BUILD)/fuzz/corpus/$$f; \
	  seeds=fuzz/corpus/$${f%_fuzzer}; \
	  case $$f in chart_ops_fuzzer) max_len=$(FUZZ_MAX_LEN_chart_ops_fuzzer);; prn2png_fuzzer) max_len=$(FUZZ_MAX_LEN_prn2png_fuzzer);; *) max_len=$(FUZZ_MAX_LEN_recorder_input_fuzzer);; esac; \
	  ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=16 $(BUILD)/fuzz/fuzz/$$f -max_total_time=$(FUZZ_SECONDS) -timeout=30 -max_len=$$max_len \
	    -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix=$(BUILD)/fuzz/findings/$$f- \
	    $(BUILD)/fuzz/corpus/$$f $$seeds > $(BUILD)/fuzz/$$f.log 2>&1 & pids="$$pids $$!"; \
	done; status=0; for p in $$pids; do wait $$p || status=1; done; \
	for f in $(FUZZERS); do echo "$$f: $$(grep -E '^(stat::number_of_executed_units|Done)' $(BUILD)/fuzz/$$f.log | tr '\n' ' ')"; done; \
	if [ $$status -ne 0 ]; then tail -n 40 $(BUILD)/fuzz/*.log; echo "a fuzzer failed: see $(BUILD)/fuzz/findings"; fi; \
	exit $$status

bench: setup
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DSTRIPCHART_BENCH=ON -DSTRIPCHART_TESTS=OFF \
	  -DSTRIPCHART_EXAMPLES=ON -DSTRIPCHART_TOOLS=ON -DSTRIPCHART_WERROR=ON
	cmake --build $(BUILD)/bench -j$(JOBS) --target stripchart_bench stripchart_latency_bench recorder_bench stripchart_recorder
	@if cmake --build $(BUILD)/bench --target help | grep -x '\.\.\. live_bench' >/dev/null; then \
	  cmake --build $(BUILD)/bench -j$(JOBS) --target live_bench; fi
	echo "load average $$(cut -d' ' -f1-3 /proc/loadavg) at the start of the run" > $(BUILD)/bench/bench_output.txt
	bash -o pipefail -c '$(BUILD)/bench/bench/stripchart_bench | tee -a $(BUILD)/bench/bench_output.txt'
	bash -o pipefail -c '$(BUILD)/bench/bench/stripchart_latency_bench | tee -a $(BUILD)/bench/bench_output.txt'
	bash -o pipefail -c '$(BUILD)/bench/recorder/recorder_bench | tee -a $(BUILD)/bench/bench_output.txt'
	@if [ -x $(BUILD)/bench/bench/live_bench ]; then \
	  bash -o pipefail -c '$(BUILD)/bench/bench/live_bench | tee -a $(BUILD)/bench/bench_output.txt'; \
	  else echo "live_bench not built: the live view needs cpp-httplib and nlohmann-json"; fi
	bash -o pipefail -c '$(MAKE) --no-print-directory python-bench | tee -a $(BUILD)/bench/bench_output.txt'
	echo "load average $$(cut -d' ' -f1-3 /proc/loadavg) at the end of the run" >> $(BUILD)/bench/bench_output.txt
	@echo; echo "The README's performance table, from this run (bench/readme_table.py $(BUILD)/bench/bench_output.txt):"
	@python3 bench/readme_table.py $(BUILD)/bench/bench_output.txt

# The Python package, built offline from this tree with Debian's python3 (not
# whatever python3 comes first on PATH). Debian's pip refuses to install beside
# the system's packages (PEP 668); a user install (~/.local) leaves them alone.
PYTHON := /usr/bin/python3
PIP := $(PYTHON) -m pip install --no-build-isolation --no-index --disable-pip-version-check --root-user-action=ignore
python: setup
	$(PIP) --user --break-system-packages ./python

# Built into the build tree for the tests and the benchmark; nothing installed.
python-build: setup
	STRIPCHART_WERROR=1 STRIPCHART_JOBS=$(JOBS) $(PIP) --no-deps --upgrade --quiet --target $(abspath $(BUILD))/python ./python

python-test: python-build
	cd python && PYTHONPATH=$(abspath $(BUILD))/python STRIPCHART_JOBS=$(JOBS) $(PYTHON) -m pytest -q -p no:cacheprovider tests

python-bench: python-build
	PYTHONPATH=$(abspath $(BUILD))/python STRIPCHART_JOBS=$(JOBS) $(PYTHON) python/bench/bench_record.py

# Installed from a build of its own; what it installed (CMake's manifest, the
# DESTDIR, and the directories that were not there before) is kept there for
# make uninstall.
PREFIX ?= /usr/local
SHARED ?= ON
# A user's build warns and goes on; .ci/run builds these with WERROR=ON too.
WERROR ?= OFF
INSTALL_BUILD := $(BUILD)/install
install:
	@$(MAKE) --no-print-directory apt-install APT_PACKAGES="$(INSTALL_PACKAGES)"
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  -DBUILD_SHARED_LIBS=$(SHARED) -DSTRIPCHART_PYTHON=ON -DSTRIPCHART_TESTS=OFF -DSTRIPCHART_BENCH=OFF \
	  -DSTRIPCHART_EXAMPLES=ON -DSTRIPCHART_TOOLS=ON -DSTRIPCHART_RECORDER=ON -DSTRIPCHART_WERROR=$(WERROR)
	cmake --build $(INSTALL_BUILD) -j$(JOBS)
	rm -rf $(INSTALL_BUILD)/stage
	DESTDIR=$(abspath $(INSTALL_BUILD))/stage cmake --install $(INSTALL_BUILD) > /dev/null
	@cd $(INSTALL_BUILD)/stage && find . -mindepth 1 -type d | sed 's|^\.||' | while read -r d; do \
	  [ -d "$(DESTDIR)$$d" ] || echo "$(DESTDIR)$$d"; done > ../created-dirs.new; \
	if [ -f ../created-dirs ] && [ "$$(cat ../install-destdir)" = "$(DESTDIR)" ]; then \
	  cat ../created-dirs >> ../created-dirs.new; fi; \
	sort -u ../created-dirs.new > ../created-dirs && rm ../created-dirs.new
	rm -rf $(INSTALL_BUILD)/stage
	DESTDIR="$(DESTDIR)" cmake --install $(INSTALL_BUILD)
	@printf '%s' "$(DESTDIR)" > $(INSTALL_BUILD)/install-destdir
	@libdir=$(PREFIX)/$$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' $(INSTALL_BUILD)/CMakeCache.txt); \
	if [ "$(SHARED)" = ON ] && [ -z "$(DESTDIR)" ]; then \
	  if [ "$$(id -u)" -eq 0 ]; then echo "ldconfig"; ldconfig; fi; \
	  if ! ldconfig -p | grep -qF "=> $$libdir/libstripchart.so.1"; then \
	    echo "Note: the loader does not search $$libdir: add it to /etc/ld.so.conf.d/ and run ldconfig, or set LD_LIBRARY_PATH"; \
	  fi; \
	fi

uninstall:
	@test -f $(INSTALL_BUILD)/install_manifest.txt || { echo "make install has not installed from $(INSTALL_BUILD)"; exit 1; }
	@echo "Removing the $$(grep -c "" $(INSTALL_BUILD)/install_manifest.txt) files of $(INSTALL_BUILD)/install_manifest.txt"
	@destdir=$$(cat $(INSTALL_BUILD)/install-destdir); \
	  sed "s|^|$$destdir|" $(INSTALL_BUILD)/install_manifest.txt | xargs -d '\n' rm -f
	@sort -r $(INSTALL_BUILD)/created-dirs | while read -r d; do \
	  rm -rf "$$d/__pycache__"; rmdir "$$d" 2>/dev/null || [ ! -d "$$d" ] || echo "kept $$d: not empty"; done
	@if [ "$$(id -u)" -eq 0 ] && [ ! -s $(INSTALL_BUILD)/install-destdir ] && \
	  grep -q 'libstripchart\.so' $(INSTALL_BUILD)/install_manifest.txt; then echo ldconfig; ldconfig; fi
	rm -f $(INSTALL_BUILD)/install_manifest.txt $(INSTALL_BUILD)/created-dirs $(INSTALL_BUILD)/install-destdir

# The Debian packages, from a Release build into /usr with Debian's build flags
# (hardening included); dpkg-shlibdeps works out what they depend on.
DEB_BUILD := $(BUILD)/deb-build
DEB_FLAGS = $(shell DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)
# No -g: there are no debug-symbol packages to take the symbols.
DEB_CFLAGS = $(filter-out -g,$(shell DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS)) $(DEB_FLAGS)
DEB_CXXFLAGS = $(filter-out -g,$(shell DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)) $(DEB_FLAGS)
DEB_LDFLAGS = $(shell DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
deb:
	@$(MAKE) --no-print-directory apt-install APT_PACKAGES="$(DEB_PACKAGES)"
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON \
	  -DSTRIPCHART_DEB=ON -DSTRIPCHART_PYTHON=ON -DSTRIPCHART_TESTS=OFF -DSTRIPCHART_BENCH=OFF \
	  -DSTRIPCHART_EXAMPLES=ON -DSTRIPCHART_TOOLS=ON -DSTRIPCHART_RECORDER=ON \
	  "-DCMAKE_C_FLAGS=$(DEB_CFLAGS)" "-DCMAKE_CXX_FLAGS=$(DEB_CXXFLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$(DEB_LDFLAGS)" "-DCMAKE_SHARED_LINKER_FLAGS=$(DEB_LDFLAGS)" \
	  "-DCMAKE_MODULE_LINKER_FLAGS=$(DEB_LDFLAGS)" -DSTRIPCHART_WERROR=$(WERROR)
	cmake --build $(DEB_BUILD) -j$(JOBS)
	rm -f $(BUILD)/deb/*.deb
	cd $(DEB_BUILD) && cpack -G DEB -B $(abspath $(BUILD))/deb
	@ls -l $(BUILD)/deb/*.deb

clean:
	rm -rf $(BUILD) out python/build python/src/stripchart.egg-info
