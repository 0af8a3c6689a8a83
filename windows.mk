# qvpatch.exe: the core sources, unchanged, with the shared host code and the
# Windows platform, cross-built with MinGW-w64 as a static x86-64 console
# program that needs no DLL beyond those of Windows itself.

WINDOWS := $(BUILD)/windows
WINDOWS_CXX ?= x86_64-w64-mingw32-g++
WINDOWS_CXXFLAGS := -std=c++17 -O2 -fno-exceptions -fno-rtti -fno-threadsafe-statics \
  -fno-asynchronous-unwind-tables -Wall -Wextra -Werror -I .
WINDOWS_LDFLAGS := -static -static-libgcc -static-libstdc++

WINDOWS_SOURCES := $(wildcard driver/*.cpp fileio/*.cpp patch/*.cpp) platform/flat_work_buffer.cpp \
  $(wildcard platform/host/*.cpp platform/windows/*.cpp)
WINDOWS_OBJECTS := $(patsubst %.cpp,$(WINDOWS)/obj/%.o,$(WINDOWS_SOURCES))
WINDOWS_HEADERS := $(wildcard driver/*.h fileio/*.h patch/*.h platform/*.h platform/host/*.h \
  platform/windows/*.h)

$(WINDOWS)/obj/%.o: %.cpp $(WINDOWS_HEADERS) windows.mk
	@mkdir -p $(dir $@)
	@echo "  WIN CXX $<"
	@$(WINDOWS_CXX) $(WINDOWS_CXXFLAGS) -c $< -o $@

$(WINDOWS)/qvpatch.exe: $(WINDOWS_OBJECTS)
	@echo "  WIN LD $@"
	@$(WINDOWS_CXX) $(WINDOWS_CXXFLAGS) $(WINDOWS_LDFLAGS) -o $@ $(WINDOWS_OBJECTS) -lshell32
	@x86_64-w64-mingw32-strip $@

# The distribution for Windows: the program and a short README with CRLF
# line ends.
$(WINDOWS)/README.TXT: doc/README-WINDOWS.TXT
	@mkdir -p $(dir $@)
	@sed 's/$$/\r/' $< > $@

$(WINDOWS)/qvpatch-windows.zip: $(WINDOWS)/qvpatch.exe $(WINDOWS)/README.TXT
	@echo "  ZIP $@"
	@rm -f $@
	@cd $(WINDOWS) && zip -q -X qvpatch-windows.zip qvpatch.exe README.TXT
