// Writes the undo fuzzer's seeds into a folder: undo files of each kind of
// record, written as a run writes them.
//   make_undo_fuzz_seeds FOLDER

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/fuzz/undo_fuzz_input.h"
#include "tools/files_and_shell.h"

namespace {

std::string Line(const UndoDiskette& diskette, const UndoRecord& record) {
  static char text[4 * 4096];
  FormatUndoRecord(diskette, record, text, sizeof text);
  return text;
}

void Write(const std::string& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_undo_fuzz_seeds FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  mkdir(folder.c_str(), 0777);
  TakeRunFactsForUndo();
  char first[512];
  FormatUndoFirstLine("qvpatch 1.1", "on 2026-12-25 at 20:40:40 local time", first, sizeof first);
  UndoDiskette image = {"install.img", kUndoImage, 1474560, {true, 0x3A1F09C2, "NO NAME    "}, 0, 0,
                        false};
  UndoDiskette device = {"/dev/sdb", kUndoDevice, 368640, {false, 0, ""}, 0, 0, false};
  UndoDiskette set = {"set \"one\"\\\x01", kUndoFolder, 0, {false, 0, ""}, 0, 0, false};
  UndoDiskette drive = {"A:", kUndoFolder, 0, {true, 0x5150A001, "QUORVANE   "}, 0, 0, true};
  UndoRecord data = {};
  data.target = 1;
  data.offset = 690;
  data.count = 9;
  const uint8_t kReplacement[] = {0x86, 0x84, 0x8B, 0x88, 0x8A, 0x89, 0x85, 0x87, 0x8C};
  for (uint32_t i = 0; i < 9; ++i) {
    data.oldBytes[i] = static_cast<uint8_t>(i * 37);
    data.newBytes[i] = kReplacement[i];
  }
  UndoRecord entry = data;
  entry.part = kUndoEntry;
  entry.offset = 9760;
  entry.count = 4;
  entry.oldAttribute = 0x01;
  entry.newAttribute = 0x21;
  UndoRecord cut = data;
  cut.target = 4;
  cut.count = 6;
  UndoRecord inFolder = data;
  inFolder.fileSize = 3000;
  inFolder.hasOldTime = true;
  inFolder.oldTime = {981173106, 123456700};
  UndoRecord time = inFolder;
  time.part = kUndoTime;
  time.newTime = {1799099965, 539184620};
  Write(folder + "/image", first + Line(image, data) + Line(image, entry) + Line(image, cut));
  Write(folder + "/device", first + Line(device, cut) + Line(device, entry));
  Write(folder + "/folder", first + Line(set, inFolder) + Line(set, time));
  Write(folder + "/drive", first + Line(drive, inFolder) + Line(drive, time));
  Write(folder + "/both", first + Line(set, inFolder) + Line(image, data) + Line(set, time));
  return 0;
}
