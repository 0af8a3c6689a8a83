// The checks that fail the DOS build. tools/check-8086, on any instruction
// an 8086 lacks: it must refuse each family of later instructions, pass the
// 8086 forms that look like them, and judge every module of the linked
// program. tools/check-mz-header, when the memory the header reserves does
// not hold the work buffer of the size the core states.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/work_buffer.h"
#include "tests/host_runner.h"

namespace fs = std::filesystem;

namespace {

const fs::path kTools = TOOLS_DIR;
const fs::path kDosBuild = DOS_BUILD_DIR;

bool ToolPasses(const std::string& tool, const std::string& arguments) {
  std::string command = Quoted(kTools / tool) + " " + arguments + " 2>/dev/null";
  return Shell(command);
}

bool CheckPasses(const std::string& arguments) { return ToolPasses("check-8086", arguments); }

bool CodePasses(const Bytes& code) {
  ScratchFolder scratch;
  WriteFile(scratch.path() / "code.bin", code);
  return CheckPasses(Quoted(scratch.path() / "code.bin"));
}

struct LaterInstruction {
  const char* what;
  Bytes bytes;
};

TEST(Check8086, RefusesEachInstructionAnEightyEightySixLacks) {
  const LaterInstruction cases[] = {
      {"operand-size prefix: mov eax, ecx", {0x66, 0x89, 0xC8}},
      {"address-size prefix: mov al, [eax]", {0x67, 0x8A, 0x00}},
      {"FS prefix: mov al, fs:[bx]", {0x64, 0x8A, 0x07}},
      {"mov fs, ax", {0x8E, 0xE0}},
      {"two-byte opcode: movzx ax, al", {0x0F, 0xB6, 0xC0}},
      {"push immediate", {0x6A, 0x01}},
      {"shift by an immediate: shl ax, 4", {0xC1, 0xE0, 0x04}},
      {"rotate a byte by an immediate: rol al, 2", {0xC0, 0xC0, 0x02}},
      {"pusha", {0x60}},
      {"enter", {0xC8, 0x04, 0x00, 0x00}},
      {"leave", {0xC9}},
      {"bound", {0x62, 0x07}},
      {"imul immediate", {0x6B, 0xC0, 0x03}},
      {"outsb", {0x6E}},
      {"a later instruction after a string prefix: rep movsd", {0xF3, 0x66, 0xA5}},
  };
  // Plain 8086 code around the instruction, so that it is found among others.
  const Bytes before = {0xB4, 0x09, 0xCD, 0x21};
  const Bytes after = {0x5D, 0xC3};
  for (const LaterInstruction& instruction : cases) {
    Bytes code = before;
    code.insert(code.end(), instruction.bytes.begin(), instruction.bytes.end());
    code.insert(code.end(), after.begin(), after.end());
    EXPECT_FALSE(CodePasses(code)) << instruction.what;
  }
}

TEST(Check8086, PassesTheEightyEightySixFormsThatLookLikeThem) {
  const Bytes code = {
      0xD1, 0xE0,              // shl ax, 1
      0xD3, 0xE8,              // shr ax, cl
      0x8E, 0xD8,              // mov ds, ax
      0x8E, 0x06, 0x34, 0x12,  // mov es, [1234h]
      0x8C, 0xC8,              // mov ax, cs
      0x26, 0x8A, 0x07,        // mov al, es:[bx]
      0xF2, 0xAE,              // repne scasb
      0xF3, 0xAA,              // rep stosb
      0xFF, 0x76, 0x04,        // push [bp+4]
      0xF7, 0x65, 0x02,        // mul word [di+2]
      0x1B, 0xC0,              // sbb ax, ax
      0xCD, 0x21,              // int 21h
      0xCB,                    // retf
  };
  EXPECT_TRUE(CodePasses(code));
}

// The linked program passes, and one later instruction in a module past the
// first fails it: the check reaches every module, not only the first.
TEST(Check8086, JudgesEveryModuleOfTheLinkedProgram) {
  const fs::path program = kDosBuild / "QVPATCH.out";
  const fs::path symbols = kDosBuild / "QVPATCH.map";
  ASSERT_TRUE(fs::exists(program) && fs::exists(symbols))
      << "the DOS program is not built: run make";
  std::string both = Quoted(program) + " " + Quoted(symbols);
  EXPECT_TRUE(CheckPasses(both));

  uint32_t address = 0;
  std::ifstream map(symbols);
  std::string line;
  while (std::getline(map, line)) {
    std::istringstream fields(line);
    std::string module, name, segment, hex;
    if (fields >> module >> name >> segment >> hex && name == "_StoreWorkByte") {
      address = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    }
  }
  ASSERT_NE(address, 0u) << "no _StoreWorkByte in " << symbols;
  ScratchFolder scratch;
  Bytes linked = ReadFile(program);
  const uint32_t kAoutHeader = 32;
  linked.at(kAoutHeader + address) = 0x66;
  WriteFile(scratch.path() / "changed.out", linked);
  EXPECT_FALSE(CheckPasses(Quoted(scratch.path() / "changed.out") + " " + Quoted(symbols)));
}

// The header reserves exactly the stack's end plus the work buffer: a size
// of the core's that grew, or shrank, by one paragraph fails the check.
TEST(MzHeaderCheck, HoldsTheReservedMemoryToTheWorkBuffersSize) {
  const fs::path program = kDosBuild / "QVPATCH.EXE";
  ASSERT_TRUE(fs::exists(program)) << "the DOS program is not built: run make";
  std::string exe = Quoted(program) + " ";
  const uint32_t size = kWorkBufferSize;
  EXPECT_TRUE(ToolPasses("check-mz-header", exe + std::to_string(size)));
  EXPECT_FALSE(ToolPasses("check-mz-header", exe + std::to_string(size + 16)));
  EXPECT_FALSE(ToolPasses("check-mz-header", exe + std::to_string(size - 16)));
}

}  // namespace
