// The three distributions that `make dist` leaves in build/dist, checked as
// each ecosystem's tools see them: the Debian package by lintian and by
// installing it into a throw-away root, the FreeDOS package by its listing
// and its description, the Windows zip by what it holds. The DOS program
// inside the FreeDOS package is run under DOSBox by the DOS program's tests.

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>

#include "tests/diskette_images.h"
#include "tests/host_runner.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = QV_SOURCE_DIR;
const fs::path kDist = kSource / "build" / "dist";

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    lines.push_back(line);
  }
  return lines;
}

std::string WithCrLf(const std::string& text) {
  std::string crlf;
  for (char c : text) {
    crlf += c == '\n' ? "\r\n" : std::string(1, c);
  }
  return crlf;
}

// The version the built program reports, which names the Debian package.
std::string ProgramVersion() {
  std::string shown;
  EXPECT_EQ(RunTool(Quoted(QvpatchPath()) + " --version", &shown), 0);
  return Lines(shown).at(0).substr(std::string("qvpatch ").size());
}

// A file of a zip archive, as unzip gives it.
std::string Member(const fs::path& zip, const std::string& name) {
  std::string bytes;
  EXPECT_EQ(RunTool("unzip -p " + Quoted(zip) + " '" + name + "'", &bytes), 0) << name;
  return bytes;
}

class Packages : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(deb)) << deb << " is not built: run make dist"; }
  const fs::path deb = kDist / ("qvpatch_" + ProgramVersion() + "_amd64.deb");
};

// lintian finds no error and no warning. Its one override (the program is
// linked statically) hides an error that lintian does report without it, so
// the check can tell.
TEST_F(Packages, LintianReportsNoErrorAndNoWarning) {
  std::string report;
  EXPECT_EQ(RunTool("lintian --fail-on error,warning " + Quoted(deb), &report), 0) << report;
  for (const std::string& line : Lines(report)) {
    EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
  }
  std::string unfiltered;
  RunTool("lintian --no-override " + Quoted(deb), &unfiltered);
  EXPECT_NE(unfiltered.find("E: qvpatch: statically-linked-binary"), std::string::npos)
      << unfiltered;
  RunTool("lintian --show-overrides " + Quoted(deb), &report);
  std::cout << report;
}

// Unpacked into a root of its own, the package's program runs and reports the
// package's version and license, its man page renders with man -l, and its
// documents are where Debian keeps them.
TEST_F(Packages, TheDebianPackageInstallsAWorkingProgramAndManPage) {
  ScratchFolder root;
  ASSERT_TRUE(Shell("dpkg-deb -x " + Quoted(deb) + " " + Quoted(root.path())));
  std::string shown;
  EXPECT_EQ(RunTool(Quoted(root.path() / "usr/bin/qvpatch") + " --version", &shown), 0);
  EXPECT_EQ(shown.rfind("qvpatch " + ProgramVersion() + "\n", 0), 0U) << shown;
  EXPECT_NE(shown.find("MIT license"), std::string::npos) << shown;

  fs::path page = root.path() / "usr/share/man/man1/qvpatch.1.gz";
  ASSERT_TRUE(fs::exists(page));
  EXPECT_EQ(RunTool("MANWIDTH=80 man -P cat -l " + Quoted(page), &shown), 0) << shown;
  EXPECT_NE(shown.find("qvpatch - patch the diskettes"), std::string::npos) << shown;

  fs::path doc = root.path() / "usr/share/doc/qvpatch";
  std::string copyright = Text(ReadFile(doc / "copyright"));
  EXPECT_EQ(copyright.rfind(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
            0U);
  EXPECT_NE(copyright.find("\nLicense: Expat\n Permission is hereby granted"), std::string::npos)
      << copyright;
  // Every file the packaged README names is in the package.
  std::string readme;
  ASSERT_EQ(RunTool("zcat " + Quoted(doc / "README.md.gz"), &readme), 0);
  EXPECT_EQ(readme.find("](doc/"), std::string::npos) << readme;
  EXPECT_EQ(readme.find("doc/qvpatch.1"), std::string::npos) << readme;
  EXPECT_NE(readme.find("`maintainers.md.gz`, beside this file"), std::string::npos) << readme;
  EXPECT_TRUE(fs::exists(doc / "maintainers.md.gz"));
  std::string description;
  EXPECT_EQ(RunTool("dpkg-deb -f " + Quoted(deb) + " Description", &description), 0);
  EXPECT_NE(description.find("drive"), std::string::npos) << description;

  std::string field;
  EXPECT_EQ(RunTool("dpkg-deb -f " + Quoted(deb) + " Version", &field), 0);
  EXPECT_EQ(field, ProgramVersion() + "\n");
}

// README's `sudo apt install ./build/dist/qvpatch_*_amd64.deb`, typed in the
// source tree with apt's --simulate in place of sudo: apt takes the file
// README names and finds every dependency. With the package installed
// already, at this version, apt says so instead; either answer is sound.
TEST_F(Packages, AptTakesThePackageAsReadmeInstallsIt) {
  std::string readme = Text(ReadFile(kSource / "README.md"));
  std::smatch typed;
  ASSERT_TRUE(std::regex_search(readme, typed, std::regex("\n +sudo (apt install \\./\\S+)\n")));
  std::string shown;
  EXPECT_EQ(RunTool("cd " + Quoted(kSource) + " && " + typed[1].str() + " --simulate", &shown), 0)
      << typed[1] << "\n"
      << shown;
  std::string version = ProgramVersion();
  // "Inst qvpatch (1.1 ...", or "Inst qvpatch [1.0] (1.1 ..." over another version.
  bool installs =
      std::regex_search(shown, std::regex("(^|\\n)Inst qvpatch (\\[\\S*\\] )?\\(" + version + " "));
  bool installed =
      shown.find("qvpatch is already the newest version (" + version + ")") != std::string::npos;
  EXPECT_TRUE(installs || installed) << shown;
}

// A name FreeDOS takes: each part of the path 8.3, in upper case.
bool IsUpperCaseEightThree(const std::string& path) {
  static const std::regex part("[A-Z0-9_~!#$%&-]{1,8}(\\.[A-Z0-9_~!#$%&-]{1,3})?");
  std::istringstream parts(path);
  std::string name;
  bool any = false;
  while (std::getline(parts, name, '/')) {
    if (!std::regex_match(name, part)) {
      return false;
    }
    any = true;
  }
  return any && path.back() != '/';
}

TEST(FreeDosNames, TheCheckTellsEightThreeUpperCaseNames) {
  EXPECT_TRUE(IsUpperCaseEightThree("SOURCE/QVPATCH/SOURCES.ZIP"));
  EXPECT_FALSE(IsUpperCaseEightThree("BIN/qvpatch.exe"));
  EXPECT_FALSE(IsUpperCaseEightThree("SOURCE/QVPATCH/QVPATCH-1.1.ZIP"));
  EXPECT_FALSE(IsUpperCaseEightThree("APPINFO/QVPATCH.LSMX"));
  EXPECT_FALSE(IsUpperCaseEightThree("DOC/"));
}

// The listing: the expected files alone, every name 8.3 and upper case, every
// entry deflated; the LSM with the fields FreeDOS packages carry; the
// program, the texts with CRLF line ends, and the sources as one archive.
TEST_F(Packages, TheFreeDosPackageHoldsItsTreeIn83NamesDeflated) {
  fs::path zip = kDist / "QVPATCH.ZIP";
  std::string names;
  ASSERT_EQ(RunTool("unzip -Z1 " + Quoted(zip), &names), 0);
  const std::vector<std::string> expected = {
      "APPINFO/QVPATCH.LSM",        "BIN/QVPATCH.EXE",
      "DOC/QVPATCH/LICENSE.TXT",    "DOC/QVPATCH/README.TXT",
      "SOURCE/QVPATCH/SOURCES.ZIP",
  };
  EXPECT_EQ(Lines(names), expected);
  for (const std::string& name : Lines(names)) {
    EXPECT_TRUE(IsUpperCaseEightThree(name)) << name;
  }
  std::string methods;
  ASSERT_EQ(
      RunTool("unzip -Z -v " + Quoted(zip) + " | sed -n 's/^  compression method: *//p'", &methods),
      0);
  EXPECT_EQ(Lines(methods), std::vector<std::string>(expected.size(), "deflated")) << methods;

  std::string lsm = Member(zip, "APPINFO/QVPATCH.LSM");
  EXPECT_EQ(lsm.rfind("Begin3\r\n", 0), 0U) << lsm;
  EXPECT_NE(lsm.find("\r\nVersion:        " + ProgramVersion() + "\r\n"), std::string::npos) << lsm;
  for (const char* field : {"Title", "Entered-date", "Description", "Keywords", "Author",
                            "Maintained-by", "Platforms", "Copying-policy"}) {
    EXPECT_TRUE(std::regex_search(lsm, std::regex(std::string("\r\n") + field + ": +[^ \r]")))
        << field << " missing or empty";
  }
  EXPECT_NE(lsm.find("\r\nEnd\r\n"), std::string::npos) << lsm;

  EXPECT_EQ(Member(zip, "BIN/QVPATCH.EXE"), Text(ReadFile(kSource / "build/dos/QVPATCH.EXE")));
  EXPECT_EQ(Member(zip, "DOC/QVPATCH/LICENSE.TXT"), WithCrLf(Text(ReadFile(kSource / "LICENSE"))));
  EXPECT_EQ(Member(zip, "DOC/QVPATCH/README.TXT"),
            WithCrLf(Text(ReadFile(kSource / "doc/README.TXT"))));
  ScratchFolder scratch;
  fs::path archive = scratch.path() / "SOURCES.ZIP";
  ASSERT_TRUE(
      Shell("unzip -p " + Quoted(zip) + " SOURCE/QVPATCH/SOURCES.ZIP > " + Quoted(archive)));
  std::string sources;
  ASSERT_EQ(RunTool("unzip -Z1 " + Quoted(scratch.path() / "SOURCES.ZIP"), &sources), 0);
  for (const char* name : {"LICENSE", "core_sources.list", "driver/patch_run.cpp", "dos.mk"}) {
    EXPECT_NE(sources.find("qvpatch-" + ProgramVersion() + "/" + name + "\n"), std::string::npos)
        << name;
  }
  std::string listing;
  RunTool("unzip -v " + Quoted(zip), &listing);
  std::cout << listing;
}

// The Windows zip in build/dist is the one make builds, and holds the license
// beside the program and its README.
TEST_F(Packages, TheWindowsZipHoldsTheLicense) {
  fs::path zip = kDist / "qvpatch-windows.zip";
  EXPECT_EQ(ReadFile(zip), ReadFile(kSource / "build/windows/qvpatch-windows.zip"));
  std::string names;
  ASSERT_EQ(RunTool("unzip -Z1 " + Quoted(zip), &names), 0);
  EXPECT_EQ(Lines(names), (std::vector<std::string>{"qvpatch.exe", "README.TXT", "LICENSE.TXT"}));
  EXPECT_EQ(Member(zip, "LICENSE.TXT"), WithCrLf(Text(ReadFile(kSource / "LICENSE"))));
}

}  // namespace
