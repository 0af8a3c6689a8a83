# QVPATCH.EXE: the core sources, unchanged, with the DOS platform, built
# with the machine's own g++ as 16-bit real-mode code (386 or later).

DOS := $(BUILD)/dos
DOS_CXX ?= g++
DOS_CXXFLAGS := -std=c++17 -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti \
  -fno-threadsafe-statics -fno-pic -fno-pie -fno-asynchronous-unwind-tables -fno-unwind-tables \
  -fno-stack-protector -fcf-protection=none -mgeneral-regs-only -ffunction-sections \
  -fdata-sections -fno-tree-loop-distribute-patterns -Wall -Wextra -Werror \
  -I . -isystem platform/dos/include $(DOS_TUNING)
DOS_TUNING ?=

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
	$(DOS_CXX) -m16 -march=i386 -c $< -o $@

$(DOS)/QVPATCH.elf: $(DOS_OBJECTS) platform/dos/qvpatch_exe.ld
	ld -m elf_i386 -T platform/dos/qvpatch_exe.ld --gc-sections --orphan-handling=error --no-warn-rwx-segments \
	  -nostdlib -o $@ $(DOS_OBJECTS)

$(DOS)/QVPATCH.EXE: $(DOS)/QVPATCH.elf tools/check-mz-header
	objcopy -O binary $< $@
	@tools/check-mz-header $@ || { rm -f $@; exit 1; }
