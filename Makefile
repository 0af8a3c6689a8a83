# The front door: `make` builds, `make test` installs what is missing and
# runs every test, `make demo` runs the utility on a generated diskette set.
# Packages are installed by `make deps` and `make test-deps` alone.

BUILD := build
HOST := $(BUILD)/host
# Every build and test run uses this many jobs: all the cores, or JOBS=N.
JOBS := $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

.PHONY: all host dos windows web npm-deps size bench bench-dos bench-dos-inputs test test-deps faults fuzz \
  fuzz-build fuzz-smoke run-fuzzer fuzz-images fuzz-images-build run-image-fuzzer fuzz-undo \
  fuzz-undo-build demo demo-folder \
  install dist dist-packages format format-check core-headers platform-layers lint lint-c89 release \
  deps clean

all: host dos windows web

# The tools that make diskette images: mkfs.fat lives in /usr/sbin, which an
# ordinary user's PATH leaves out.
MKFS_FAT := $(firstword $(shell command -v mkfs.fat 2>/dev/null) $(wildcard /usr/sbin/mkfs.fat /sbin/mkfs.fat) mkfs.fat)
MCOPY := mcopy
# What make demo says when one is missing: the tool, and its Debian package.
NEED_TOOL = command -v $(1) >/dev/null 2>&1 || { echo "make: $(notdir $(1)) not found: it comes with \
  Debian's package $(2), which make deps installs" >&2; exit 1; }

# The core's sources, listed once for every build.
CORE := $(shell grep -v '^\#' core_sources.list)

include dos.mk

dos: $(DOS)/QVPATCH.EXE $(DOS)/qvpatch.img

# qvpatch.exe: the same CMake targets as the Linux program, cross-built with
# MinGW-w64 (the toolchain file says how); the compiler and zip come with the
# build packages (make deps).
WINDOWS := $(BUILD)/windows

$(WINDOWS)/Makefile: CMakeLists.txt cmake/mingw-w64.cmake
	cmake -S . -B $(WINDOWS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS=OFF >/dev/null

windows: $(WINDOWS)/Makefile
	@cmake --build $(WINDOWS) -j $(JOBS) --target qvpatch $(QUIET)
	@$(MAKE) --no-print-directory $(WINDOWS)/qvpatch-windows.zip

# The distribution for Windows: the program, a short README and the license,
# the texts with CRLF line ends.
$(WINDOWS)/README.TXT: doc/README-WINDOWS.TXT
	@sed 's/$$/\r/' $< > $@

$(WINDOWS)/LICENSE.TXT: LICENSE
	@sed 's/$$/\r/' $< > $@

$(WINDOWS)/qvpatch-windows.zip: $(WINDOWS)/qvpatch.exe $(WINDOWS)/README.TXT $(WINDOWS)/LICENSE.TXT
	@echo "  ZIP $@"
	@rm -f $@
	@cd $(WINDOWS) && zip -q -X qvpatch-windows.zip qvpatch.exe README.TXT LICENSE.TXT

# The page: the same CMake targets as the Linux program, built to
# WebAssembly by Debian's emscripten over the page's own operating system
# (platform/web/), then the page's files beside them in build/web. The
# compiler's own scripts find Debian's JavaScript modules through NODE_PATH,
# which a Node.js from elsewhere does not search by itself.
WEB := $(BUILD)/web
EMSCRIPTEN := $(BUILD)/emscripten
WEB_ENV := NODE_PATH=/usr/share/nodejs$${NODE_PATH:+:$$NODE_PATH}
WEB_PAGE := platform/web/page/index.html platform/web/page/page.js
WEB_FILES := index.html page.js qvpatch.js

$(EMSCRIPTEN)/Makefile: CMakeLists.txt
	$(WEB_ENV) emcmake cmake -S . -B $(EMSCRIPTEN) -DCMAKE_BUILD_TYPE=MinSizeRel -DQV_TESTS=OFF >/dev/null

web: $(EMSCRIPTEN)/Makefile
	@$(WEB_ENV) cmake --build $(EMSCRIPTEN) -j $(JOBS) --target qvpatch $(QUIET)
	@mkdir -p $(WEB) && cp -p -u $(WEB_PAGE) $(WEB)/
	@$(MAKE) --no-print-directory $(WEB)/qvpatch.js

# The program inside the script that loads it, its WebAssembly as base64: a
# page opened from a file may run a script beside it, but a browser may
# refuse it the fetch of another file.
$(WEB)/qvpatch.js: $(EMSCRIPTEN)/qvpatch.js $(EMSCRIPTEN)/qvpatch.wasm
	@{ cat $(EMSCRIPTEN)/qvpatch.js && printf "\nvar qvpatchWasm = '" && \
	  base64 -w 0 $(EMSCRIPTEN)/qvpatch.wasm && echo "';"; } > $@.new && mv $@.new $@

# playwright-core, puppeteer-core (for Firefox) and emulators (DOSBox-X),
# pinned by the lock file, for the page's tests, its benchmark and the DOS
# program's tests under DOSBox-X: installed in the build tree, never in the
# sources.
NPM := $(BUILD)/npm

$(NPM)/node_modules/.package-lock.json: tools/web/package.json tools/web/package-lock.json
	@mkdir -p $(NPM) && cp tools/web/package.json tools/web/package-lock.json $(NPM)/
	@cd $(NPM) && npm ci --no-audit --no-fund --loglevel=error >/dev/null

npm-deps: $(NPM)/node_modules/.package-lock.json

# The tests of the DOS and Windows programs find them where this build puts them.
$(HOST)/Makefile: CMakeLists.txt tests/CMakeLists.txt
	cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQV_DOS_PROGRAM=$(CURDIR)/$(DOS)/QVPATCH.EXE -DQV_WINDOWS_BUILD=$(CURDIR)/$(WINDOWS) \
	  -DQV_WEB_PAGE=$(CURDIR)/$(WEB) -DQV_WEB_ZIP=$(CURDIR)/$(DIST)/qvpatch-web.zip \
	  -DQV_NODE_MODULES=$(CURDIR)/$(NPM)/node_modules >/dev/null

QUIET := -- -s --no-print-directory

host: $(HOST)/Makefile
	cmake --build $(HOST) -j $(JOBS) $(QUIET)

deps:
	@tools/install-deps build

test-deps:
	@tools/install-deps test

ASAN := $(BUILD)/asan

$(ASAN)/Makefile: CMakeLists.txt tests/CMakeLists.txt
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON >/dev/null

# The packages first, then the programs (and the page), their tests and their
# distributions, and the page tests' browser driver, then every test, then
# every test of the Linux host code again with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any finding fails the run (the DOS and
# Windows programs and the page are not sanitized, so their tests and the
# install check run once), then the fuzzer; the lint comes last, so that a
# formatting slip does not hide the tests' results. After each test run, the
# tests skipped are named with the reason each gave.
test: test-deps
	@$(MAKE) --no-print-directory all dist npm-deps $(ASAN)/Makefile
	cd $(HOST) && ctest --output-on-failure -j $(JOBS); status=$$?; \
	  $(CURDIR)/tools/skipped-tests .; exit $$status
	cmake --build $(ASAN) -j $(JOBS) $(QUIET)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS) -LE 'dosbox|windows|install|web'; status=$$?; \
	  $(CURDIR)/tools/skipped-tests .; exit $$status
	@$(MAKE) --no-print-directory fuzz-smoke
	@$(MAKE) --no-print-directory lint

# The fault walks as tables: every file service call of a run, failed or cut
# short in turn, with the reaction each needs and what the program did; then
# every request of a run over a diskette image made of the operating system.
faults: host
	@$(HOST)/fault_report; core=$$?; echo; $(HOST)/image_fault_report && exit $$core

# The overlay fuzzer: a bounded run in `make test`, a longer one here.
FUZZ := $(BUILD)/fuzz
FUZZ_SECONDS ?= 600

$(FUZZ)/Makefile: CMakeLists.txt
	cmake -S . -B $(FUZZ) -DQV_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

fuzz-build: $(FUZZ)/Makefile host
	@cmake --build $(FUZZ) -j $(JOBS) --target overlay_fuzzer $(QUIET)
	@rm -rf $(FUZZ)/seeds && $(HOST)/make_fuzz_seeds $(FUZZ)/seeds && mkdir -p $(FUZZ)/corpus

fuzz-smoke: fuzz-build
	@$(MAKE) --no-print-directory run-fuzzer FUZZ_SECONDS=60
	@$(MAKE) --no-print-directory fuzz-images FUZZ_SECONDS=50 IMAGE_RUN_SECONDS=20
	@$(MAKE) --no-print-directory fuzz-undo FUZZ_SECONDS=10

fuzz: fuzz-build
	@$(MAKE) --no-print-directory run-fuzzer

run-fuzzer:
	@echo "Fuzzing the overlay path for $(FUZZ_SECONDS) s"
	@$(FUZZ)/overlay_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=70000 -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ)/ $(FUZZ)/corpus $(FUZZ)/seeds 2>$(FUZZ)/fuzz.log || \
	  { tail -40 $(FUZZ)/fuzz.log; exit 1; }
	@grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' $(FUZZ)/fuzz.log

# The FAT12 image fuzzers, over standard diskettes that the tools make when
# each starts, damaged by the input; seeded with the refusal fixtures of the
# layer's tests. The fast one drives the layer's calls directly and runs for
# most of FUZZ_SECONDS; the whole-run one runs the host program's whole
# patch run over a diskette in memory, for IMAGE_RUN_SECONDS of it (a tenth
# unless given).
IMAGE_RUN_SECONDS ?= $(shell echo $$(( ($(FUZZ_SECONDS) + 9) / 10 )))
# At least a second: a time of 0 would not end.
IMAGE_LAYER_SECONDS = $(shell s=$$(( $(FUZZ_SECONDS) - $(IMAGE_RUN_SECONDS) )); echo $$(( s > 0 ? s : 1 )))

fuzz-images-build: $(FUZZ)/Makefile host
	@cmake --build $(FUZZ) -j $(JOBS) --target image_fuzzer image_run_fuzzer $(QUIET)
	@rm -rf $(FUZZ)/image-seeds $(FUZZ)/image-run-seeds && \
	  $(HOST)/make_image_fuzz_seeds $(FUZZ)/image-seeds $(FUZZ)/image-run-seeds && \
	  mkdir -p $(FUZZ)/image-corpus $(FUZZ)/image-run-corpus

fuzz-images: fuzz-images-build
	@$(MAKE) --no-print-directory run-image-fuzzer

# One fuzzer over a seed folder: FUZZER, SECONDS, its file names' stem.
define run-image-target
	@echo "Fuzzing $(4) for $(2) s"
	@$(FUZZ)/$(1) -max_total_time=$(2) -max_len=8192 -timeout=10 \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ)/$(3)- $(FUZZ)/$(3)-corpus \
	  $(FUZZ)/$(3)-seeds 2>$(FUZZ)/$(3)-fuzz.log || { tail -40 $(FUZZ)/$(3)-fuzz.log; exit 1; }
	@awk '/^stat::number_of_executed_units/ { print "executions:", $$2 } \
	  /^stat::average_exec_per_sec/ { print "executions per second:", $$2 } \
	  / cov: / { line = $$0 } \
	  END { sub(/.* cov: /, "", line); split(line, f, " "); \
	        print "coverage:", f[1], "edges,", f[3], "features" }' $(FUZZ)/$(3)-fuzz.log
endef

run-image-fuzzer:
	$(call run-image-target,image_fuzzer,$(IMAGE_LAYER_SECONDS),image,the FAT12 image layer)
	$(call run-image-target,image_run_fuzzer,$(IMAGE_RUN_SECONDS),image-run,the whole run over a FAT12 image)

# The undo file's reader, over any text, seeded with undo files of each
# kind of record.
fuzz-undo-build: $(FUZZ)/Makefile host
	@cmake --build $(FUZZ) -j $(JOBS) --target undo_fuzzer $(QUIET)
	@rm -rf $(FUZZ)/undo-seeds && $(HOST)/make_undo_fuzz_seeds $(FUZZ)/undo-seeds && \
	  mkdir -p $(FUZZ)/undo-corpus

fuzz-undo: fuzz-undo-build
	$(call run-image-target,undo_fuzzer,$(FUZZ_SECONDS),undo,the undo file's reader)

# The demo: the generated set of the five target files on three 1.44M
# diskette images made by the real tools, patched in place by qvpatch, and
# the changes read back out of the images. demo-folder does the same run in
# a folder of the five files.
DEMO := $(BUILD)/demo
DEMO_TOOLS := cmake --build $(HOST) -j $(JOBS) --target qvpatch make_demo_set show_changes $(QUIET) >/dev/null
DEMO_FILES := QV.COM TESK.COM VORGA.EXE DUMEL.EXE QVMEX.OVL

demo: $(HOST)/Makefile
	@$(call NEED_TOOL,$(MKFS_FAT),dosfstools)
	@$(call NEED_TOOL,$(MCOPY),mtools)
	@$(DEMO_TOOLS)
	@rm -rf $(DEMO) && mkdir -p $(DEMO) && $(HOST)/make_demo_set $(DEMO)/set
	@cd $(DEMO) && for image in startup:QV.COM install:TESK.COM,VORGA.EXE,DUMEL.EXE \
	    runtime:QVMEX.OVL; do \
	  name=$${image%%:*}.img; files=$$(echo $${image#*:} | tr , ' '); \
	  $(MKFS_FAT) -C -F 12 $$name 1440 >/dev/null && (cd set && $(MCOPY) -i ../$$name $$files ::) || exit 1; \
	done
	@echo "Demo diskette images in $(DEMO): startup.img, install.img, runtime.img"
	@echo "Running: qvpatch runtime.img startup.img install.img   (strike a key at each prompt)"
	@cd $(DEMO) && ../host/qvpatch runtime.img startup.img install.img; status=$$?; echo; \
	  echo "qvpatch exit status: $$status"
	@mkdir -p $(DEMO)/after
	@cd $(DEMO) && $(MCOPY) -n -i startup.img ::QV.COM after/ && \
	  $(MCOPY) -n -i install.img ::TESK.COM ::VORGA.EXE ::DUMEL.EXE after/ && \
	  $(MCOPY) -n -i runtime.img ::QVMEX.OVL after/
	@echo "Changed bytes, per file, read back out of the images:"
	@$(HOST)/show_changes $(DEMO)/set/original $(DEMO)/after $(DEMO_FILES)

demo-folder: $(HOST)/Makefile
	@$(DEMO_TOOLS)
	@rm -rf $(DEMO) && $(HOST)/make_demo_set $(DEMO)
	@echo "Demo diskette set in $(DEMO) (originals in $(DEMO)/original); running qvpatch there."
	@echo "Strike a key at each of its three prompts."
	@cd $(DEMO) && ../host/qvpatch; status=$$?; echo; echo "qvpatch exit status: $$status"
	@echo "Changed bytes, per file:"
	@$(HOST)/show_changes $(DEMO)/original $(DEMO) $(DEMO_FILES)

# Speed and size figures; a benchmark prints, it never fails a build.
bench: host dos web npm-deps
	@tools/bench $(HOST)
	@echo
	@echo "Instructions of the DOS program's clean run (make bench-dos):"
	@$(MAKE) --no-print-directory bench-dos
	@echo
	@echo "Size of the DOS program (make size):"
	@$(MAKE) --no-print-directory size
	@echo
	@echo "The page (build/web):"
	@QV_NODE_MODULES=$(CURDIR)/$(NPM)/node_modules node tools/web/bench.mjs $(WEB) $(HOST)

# The binary stripped, and the man page; DESTDIR stages them elsewhere. Only
# the program is built for it, not the tests.
install: $(HOST)/Makefile
	@cmake --build $(HOST) -j $(JOBS) --target qvpatch $(QUIET)
	DESTDIR='$(DESTDIR)' cmake --install $(HOST) --prefix '$(PREFIX)' --strip

# The three distributions, each from what make built, into build/dist: the
# Debian package, the FreeDOS package and the Windows zip. Their version is
# the one the program reports. Only what they hold is built: the three
# programs and their texts, none of the tests.
DIST := $(BUILD)/dist

# Asked for beside host (make -j all dist), it waits for the host build, so
# that two builds never share one build tree at once.
DIST_AFTER_HOST := $(if $(filter all host,$(MAKECMDGOALS)),host)

dist: $(HOST)/Makefile $(DOS)/QVPATCH.EXE $(DOS)/README.TXT windows web $(DIST_AFTER_HOST)
	@cmake --build $(HOST) -j $(JOBS) --target qvpatch $(QUIET)
	@$(MAKE) --no-print-directory dist-packages \
	  VERSION="$$($(HOST)/qvpatch --version | sed -n '1s/^qvpatch //p')"

dist-packages: $(DIST)/qvpatch_$(VERSION)_amd64.deb $(DIST)/QVPATCH.ZIP $(DIST)/qvpatch-windows.zip \
  $(DIST)/qvpatch-web.zip

$(DIST)/qvpatch_$(VERSION)_amd64.deb: $(HOST)/qvpatch doc/qvpatch.1 README.md LICENSE \
  packaging/make-deb $(wildcard packaging/debian/*)
	@echo "  DEB $@"
	@rm -rf $(DIST)/debian $(DIST)/qvpatch_*_amd64.deb && mkdir -p $(DIST)
	@$(MAKE) --no-print-directory install DESTDIR=$(CURDIR)/$(DIST)/debian/qvpatch PREFIX=/usr >/dev/null
	@packaging/make-deb $(CURDIR)/$(DIST)/debian/qvpatch $(VERSION) $(CURDIR)/$@

# It carries the committed sources too, so any tracked file is its input.
$(DIST)/QVPATCH.ZIP: $(DOS)/QVPATCH.EXE $(DOS)/README.TXT LICENSE packaging/make-freedos-package \
  packaging/freedos/QVPATCH.LSM $(wildcard $(shell git ls-files 2>/dev/null))
	@echo "  ZIP $@"
	@packaging/make-freedos-package $(DIST)/freedos $(VERSION) $(DOS) $(CURDIR)/$@

$(DIST)/qvpatch-windows.zip: $(WINDOWS)/qvpatch-windows.zip
	@mkdir -p $(DIST) && cp $< $@

# The page's folder as it is served, with the license and a readme that
# says how.
$(DIST)/qvpatch-web.zip: $(addprefix $(WEB)/,$(WEB_FILES)) doc/README-WEB.TXT LICENSE
	@echo "  ZIP $@"
	@rm -rf $(DIST)/web $@ && mkdir -p $(DIST)/web/qvpatch-web
	@cp $(addprefix $(WEB)/,$(WEB_FILES)) $(DIST)/web/qvpatch-web/
	@cp doc/README-WEB.TXT $(DIST)/web/qvpatch-web/README.TXT
	@cp LICENSE $(DIST)/web/qvpatch-web/LICENSE.TXT
	@cd $(DIST)/web && zip -q -X -r ../qvpatch-web.zip qvpatch-web

SOURCES = $(shell git ls-files '*.cpp' '*.c' '*.h' 2>/dev/null)
# The DOS platform's C, for the same compiler as the core.
DOS_C = $(wildcard platform/dos/*.c)

format:
	clang-format -i $(SOURCES)

format-check:
	@clang-format --dry-run -Werror $(SOURCES)

# The core is freestanding: of the system's headers it may use only these two.
core-headers:
	@! grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' driver fileio patch | \
	  grep -vE '<(stdint|stddef)\.h>' || \
	  { echo "lint: the core may include no system header but <stdint.h> and <stddef.h>" >&2; exit 1; }

# Below the entry files the platform knows the core only through its seams:
# the DOS services, the WorkBuffer and the run's reports.
platform-layers:
	@files=$$(grep -rlE '#include "(driver|fileio|patch)/' platform | sort); \
	  expected="platform/dos/dos_entry.c platform/host/program/host_program.cpp"; \
	  [ "$$(echo $$files)" = "$$expected" ] || \
	  { echo "lint: only the entry files may include the core's headers; these do: $$files" >&2; exit 1; }

lint: format-check core-headers platform-layers lint-c89 release
	@cppcheck --quiet --error-exitcode=1 --enable=warning,style,performance,portability \
	  --inline-suppr --std=c++17 -I . $(CORE) platform/*.cpp platform/host/*.cpp platform/host/*/*.cpp platform/posix/*.cpp \
	  platform/windows/*.cpp platform/web/*.cpp $(DOS_C)

# The core and the DOS platform's C as the DOS compiler takes them: C89 after GNU cpp, with a 16-bit int
# and a 32-bit long. The rules it checks are in platform/common_subset.h.
C89 := $(BUILD)/c89
C89_FLAGS := -std=gnu89 -Wdeclaration-after-statement -Wtraditional-conversion -Wpedantic -Werror

lint-c89:
	@mkdir -p $(C89)
	@for source in $(CORE) $(DOS_C); do \
	  preprocessed=$(C89)/$$(echo $$source | tr / _).i; \
	  avr-gcc -x c -E -std=gnu89 -I . $$source -o $$preprocessed && \
	  avr-gcc -fsyntax-only $(C89_FLAGS) $$preprocessed || exit 1; \
	done

# The usual CMake build, with CMake's own Release flags (-O3), so that an
# optimiser's warning that only -O3 raises stops the lint, not a user.
RELEASE := $(BUILD)/release

release:
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS) $(QUIET)

clean:
	rm -rf $(BUILD)
