# QVPATCH.EXE: the core sources, unchanged, with the DOS platform, built
# with the machine's own g++ as 16-bit real-mode code (386 or later).

DOS := $(BUILD)/dos
DOS_CXX ?= g++
# Measured with `make size`: each of these made the program smaller and
# none made it harder to read; -Oz gave the same bytes as -Os.
DOS_TUNING ?= -mregparm=3 -mpreferred-stack-boundary=2 -fomit-frame-pointer -flto
DOS_CXXFLAGS := -std=c++17 -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti \
  -fno-threadsafe-statics -fno-pic -fno-pie -fno-asynchronous-unwind-tables -fno-unwind-tables \
  -fno-stack-protector -fcf-protection=none -mgeneral-regs-only -ffunction-sections \
  -fdata-sections -fno-tree-loop-distribute-patterns -Wall -Wextra -Werror \
  -I . -isystem platform/dos/include $(DOS_TUNING)

DOS_SOURCES := $(wildcard driver/*.cpp fileio/*.cpp patch/*.cpp) \
  platform/dos/dos_services.cpp platform/dos/work_buffer.cpp platform/dos/runtime.cpp
DOS_OBJECTS := $(patsubst %.cpp,$(DOS)/obj/%.o,$(DOS_SOURCES)) $(DOS)/obj/platform/dos/start.o
DOS_HEADERS := $(wildcard driver/*.h fileio/*.h patch/*.h platform/*.h platform/dos/*.h)

$(DOS)/obj/%.o: %.cpp $(DOS_HEADERS) dos.mk
	@mkdir -p $(dir $@)
	@echo "  DOS CXX $<"
	@$(DOS_CXX) $(DOS_CXXFLAGS) -c $< -o $@

$(DOS)/obj/platform/dos/start.o: platform/dos/start.S dos.mk
	@mkdir -p $(dir $@)
	@$(DOS_CXX) -m16 -march=i386 -c $< -o $@

$(DOS)/QVPATCH.elf: $(DOS_OBJECTS) platform/dos/qvpatch_exe.ld
	@echo "  DOS LD $@"
	@$(DOS_CXX) $(DOS_CXXFLAGS) -nostdlib -nostartfiles -static -Wl,-T,platform/dos/qvpatch_exe.ld \
	  -Wl,--gc-sections -Wl,--orphan-handling=error -Wl,--no-warn-rwx-segments -Wl,--build-id=none -o $@ $(DOS_OBJECTS)

$(DOS)/QVPATCH.EXE: $(DOS)/QVPATCH.elf tools/check-mz-header
	@objcopy -O binary $< $@
	@tools/check-mz-header $@ || { rm -f $@; exit 1; }

# The distribution diskette: the program and a short README, on a 1.44 MB
# FAT12 image.
$(DOS)/README.TXT: doc/README.TXT
	@sed 's/$$/\r/' $< > $@

$(DOS)/qvpatch.img: $(DOS)/QVPATCH.EXE $(DOS)/README.TXT
	@echo "  IMG $@"
	@tools/install-deps build
	@rm -f $@
	@mkfs.fat -C -n QVPATCH $@ 1440 >/dev/null
	@mcopy -i $@ $(DOS)/QVPATCH.EXE $(DOS)/README.TXT ::/

# What the DOS program costs: its size on disk, its sections, and the memory
# DOS must grant it to load it.
size: $(DOS)/QVPATCH.EXE
	@tools/dos-size $(DOS)/QVPATCH.EXE $(DOS)/QVPATCH.elf

# The instructions a clean run of the demo set executes, counted in an
# emulated CPU, against those of the former 386 build.
BENCH_DOS := $(BUILD)/bench-dos
bench-dos: $(DOS)/QVPATCH.EXE $(HOST)/Makefile
	@cmake --build $(HOST) -j $(JOBS) --target make_demo_set $(QUIET) >/dev/null
	@rm -rf $(BENCH_DOS) && $(HOST)/make_demo_set $(BENCH_DOS)
	@tools/dos-bench $(DOS)/QVPATCH.EXE $(BENCH_DOS)
