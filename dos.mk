# QVPATCH.EXE: the core sources with the DOS platform, built as 8086 code by
# bcc's passes. GNU cpp preprocesses first (bcc's own preprocessor misses a
# directive after a // comment in column 0), then unproto turns prototypes
# into old-style definitions, bcc-cc1 compiles as C, copt improves the
# assembly and as86 assembles it. ld86 links an a.out file, and
# tools/aout-to-mz puts the MZ header in front of it.

DOS := $(BUILD)/dos
BCC_LIB ?= /usr/lib/bcc
# bcc-cc1 does not know const. -undef and -nostdinc: none of the host
# compiler's macros or headers reach the 8086 compiler.
DOS_CPP := cpp -P -undef -nostdinc -x c -Dconst= -I . -I platform/dos/include
# -c: the caller saves registers; -f: the first argument travels in AX, as
# the assembly files expect. Measured with `make size`: 3,084 bytes against
# 3,352 with neither.
DOS_CC1 := $(BCC_LIB)/bcc-cc1 -0 -c -f
DOS_COPT_RULES := -c! -d$(BCC_LIB) rules.start rules.86 rules.end

# The work buffer's size, from the core's one definition of it: the macro's
# text, "((uint16_t)60000)", without casts and suffixes, worked out once
# here so that the tools take a plain number.
WORK_BUFFER_HEADER ?= platform/work_buffer.h
DOS_WORK_BUFFER_SIZE = $(shell size=$$(printf '\043include "$(WORK_BUFFER_HEADER)"\nkWorkBufferSize\n' | \
  $(DOS_CPP) - | tail -n 1 | sed -E 's/\((unsigned|u?int[0-9]*_t|u?int)\)//g; s/([0-9]+)[uUlL]+/\1/g') && \
  echo $$(($$size)))
DOS_STACK_SIZE := 8192

DOS_C_SOURCES := $(CORE) \
  platform/dos/dos_entry.c platform/dos/dos_services.c
# The run's reports are compiled away (platform/run_reports.h): no code
# answers them.
DOS_ASM_SOURCES := platform/dos/start.s platform/dos/dos_call.s platform/dos/work_buffer.s
# The start code first: the image begins with it.
DOS_OBJECTS := $(patsubst %.s,$(DOS)/obj/%.o,$(DOS_ASM_SOURCES)) \
  $(patsubst %,$(DOS)/obj/%.o,$(basename $(DOS_C_SOURCES)))
DOS_HEADERS := $(wildcard driver/*.h fileio/*.h patch/*.h platform/*.h platform/dos/*.h \
  platform/dos/include/*.h)

# Each pass leaves a file; one that is missing or empty stops the build,
# since some passes exit 0 after doing nothing. as86 -O assembles in as many
# passes as the jumps need to settle; without it some compiled files fail.
define DOS_COMPILE
	@mkdir -p $(dir $@)
	@echo "  BCC $<"
	@$(DOS_CPP) $< -o $(@:.o=.c) && test -s $(@:.o=.c)
	@$(BCC_LIB)/unproto $(@:.o=.c) $(@:.o=.u) && test -s $(@:.o=.u)
	@$(DOS_CC1) $(@:.o=.u) -o $(@:.o=.s0) && test -s $(@:.o=.s0)
	@$(BCC_LIB)/copt $(@:.o=.s0) -o $(@:.o=.s) $(DOS_COPT_RULES) >/dev/null && test -s $(@:.o=.s)
	@as86 -0 -O -u -w -o $@ $(@:.o=.s) && test -s $@
endef

$(DOS)/obj/%.o: %.cpp $(DOS_HEADERS) dos.mk
	$(DOS_COMPILE)

$(DOS)/obj/platform/dos/%.o: platform/dos/%.c $(DOS_HEADERS) dos.mk
	$(DOS_COMPILE)

$(DOS)/obj/platform/dos/%.o: platform/dos/%.s dos.mk
	@mkdir -p $(dir $@)
	@echo "  AS86 $<"
	@as86 -0 -o $@ $< && test -s $@

# The compiler's own helpers for 32-bit arithmetic, from its library.
$(DOS)/obj/bcc_helpers.a: $(BCC_LIB)/libc.a
	@mkdir -p $(DOS)/obj/helpers
	@cd $(DOS)/obj/helpers && rm -f *.o && \
	  ar x $< $$(ar t $< | grep -E '^__[il][a-z]+\.o$$')
	@rm -f $@ && ar rc $@ $(DOS)/obj/helpers/*.o

$(DOS)/QVPATCH.out: $(DOS_OBJECTS) $(DOS)/obj/bcc_helpers.a
	@echo "  LD86 $@"
	@ld86 -0 -T0 -s -o $@ $^ && test -s $@
	@ld86 -0 -T0 -M -o $(DOS)/obj/symbols.out $^ > $(DOS)/QVPATCH.map

$(DOS)/QVPATCH.EXE: $(DOS)/QVPATCH.out tools/aout-to-mz tools/check-mz-header tools/check-8086
	@tools/aout-to-mz $< $@ $(DOS_STACK_SIZE) '$(DOS_WORK_BUFFER_SIZE)' || { rm -f $@; exit 1; }
	@tools/check-mz-header $@ '$(DOS_WORK_BUFFER_SIZE)' || { rm -f $@; exit 1; }
	@tools/check-8086 $< $(DOS)/QVPATCH.map || { rm -f $@; exit 1; }

# The distribution diskette: the program and a short README, on a 1.44 MB
# FAT12 image.
$(DOS)/README.TXT: doc/README.TXT
	@sed 's/$$/\r/' $< > $@

$(DOS)/qvpatch.img: $(DOS)/QVPATCH.EXE $(DOS)/README.TXT
	@echo "  IMG $@"
	@rm -f $@
	@$(MKFS_FAT) -C -n QVPATCH $@ 1440 >/dev/null
	@$(MCOPY) -i $@ $(DOS)/QVPATCH.EXE $(DOS)/README.TXT ::/

# What the DOS program costs: its size on disk, its parts, and the memory
# DOS must grant it to load it.
size: $(DOS)/QVPATCH.EXE
	@tools/dos-size $(DOS)/QVPATCH.EXE $(DOS)/QVPATCH.out

# The instructions a clean run of the demo set executes, counted in an
# emulated CPU, against those of the same sources compiled as 386 code.
BENCH_DOS := $(BUILD)/bench-dos
bench-dos: test-deps
	@$(MAKE) --no-print-directory bench-dos-inputs
	@cmake --build $(HOST) -j $(JOBS) --target make_demo_set $(QUIET) >/dev/null
	@rm -rf $(BENCH_DOS) && $(HOST)/make_demo_set $(BENCH_DOS)
	@tools/dos-bench $(DOS)/QVPATCH.EXE $(BENCH_DOS)

bench-dos-inputs: $(DOS)/QVPATCH.EXE $(HOST)/Makefile
	@:
