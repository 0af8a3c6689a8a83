// `make install`, as README gives it, staged into a scratch folder through
// DESTDIR: the program and its man page land under the prefix, and the
// program is stripped of its symbol table.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/console_texts.h"
#include "tests/host_runner.h"

namespace fs = std::filesystem;

namespace {

// Whether the ELF file holds a symbol table, as an unstripped build does.
bool HasSymbolTable(const fs::path& program) {
  return Shell("readelf -S --wide '" + program.string() + "' | grep -q ' \\.symtab '");
}

TEST(MakeInstall, InstallsAStrippedProgramAndItsManPage) {
  ScratchFolder stage;
  // Run as a user would, not as a step of the make that runs the tests.
  ASSERT_TRUE(Shell("cd '" QV_SOURCE_DIR "' && env -u MAKEFLAGS -u MAKELEVEL DESTDIR='" +
                    stage.path().string() + "' make install PREFIX=/usr/local >/dev/null"));
  fs::path program = stage.path() / "usr/local/bin/qvpatch";
  ASSERT_TRUE(fs::exists(program));
  EXPECT_TRUE(fs::exists(stage.path() / "usr/local/share/man/man1/qvpatch.1"));
  EXPECT_TRUE(HasSymbolTable(QV_SOURCE_DIR "/build/host/qvpatch")) << "the check can tell";
  EXPECT_FALSE(HasSymbolTable(program)) << "installed unstripped";

  ScratchFolder empty;
  Session session(empty.path(), false, ("'" + program.string() + "'").c_str());
  session.CloseInput();
  EXPECT_EQ(session.Wait(), 1) << "the installed program runs";
  EXPECT_EQ(session.Output().substr(0, kBanner.size()), kBanner);
}

}  // namespace
