// Fuzzes the undo file's reader: whatever the text (its check sums made
// right, for an input of an even length), it is refused with a line and a
// reason, or every record it takes is one a run could have
// written (one of the five targets, the replacement or a part of it, a
// time and date with the archive bit), and the records written out again
// read back as the same.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/undo/undo_format.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/fuzz/undo_fuzz_input.h"

namespace {

void CheckRecord(const UndoRecord& record) {
  const UndoDiskette& diskette = UndoDisketteAt(record.diskette);
  Require(record.diskette < UndoDisketteCount(), "a record of a diskette not read");
  Require(record.target < kUndoTargetCount, "a target that is none of the five");
  if (record.part == kUndoData) {
    Require(IsReplacementPart(record.newBytes, record.count), "new bytes not the replacement");
    Require(diskette.kind != kUndoFolder || record.offset + record.count <= record.fileSize,
            "a folder's site past its file's end");
  } else if (record.part == kUndoEntry) {
    Require(diskette.kind != kUndoFolder, "an entry on a folder");
    Require(record.count == 4, "an entry's stamp not 4 bytes");
    Require(record.newAttribute == (record.oldAttribute | 0x20), "more than the archive bit");
  } else {
    Require(diskette.kind == kUndoFolder, "a time record on an image");
  }
}

bool SameRecord(const UndoRecord& a, const UndoRecord& b) {
  return a.line == b.line && a.diskette == b.diskette && a.target == b.target && a.part == b.part &&
         a.fileSize == b.fileSize && a.offset == b.offset && a.count == b.count &&
         std::memcmp(a.oldBytes, b.oldBytes, a.count) == 0 &&
         std::memcmp(a.newBytes, b.newBytes, a.count) == 0 && a.oldAttribute == b.oldAttribute &&
         a.newAttribute == b.newAttribute && a.oldTime.seconds == b.oldTime.seconds &&
         a.oldTime.nanoseconds == b.oldTime.nanoseconds && a.newTime.seconds == b.newTime.seconds &&
         a.newTime.nanoseconds == b.newTime.nanoseconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TakeRunFactsForUndo();
  uint32_t line = 0;
  const char* why = nullptr;
  // Inputs of an odd length keep their check sums as they are.
  std::string input(reinterpret_cast<const char*>(data), size);
  if (size % 2 == 0) {
    input = WithCrcsMadeRight(input);
  }
  if (!ReadUndoText(input.data(), input.size(), &line, &why)) {
    Require(line >= 1 && why != nullptr && why[0] != 0, "a refusal without its line and why");
    return 0;
  }
  std::vector<UndoRecord> read;
  std::string text = "qvpatch undo file, format 2, written again\n";
  static char record[5 * 4096];
  for (uint32_t i = 0; i < UndoRecordCount(); ++i) {
    const UndoRecord& taken = UndoRecordAt(i);
    CheckRecord(taken);
    read.push_back(taken);
    Require(FormatUndoRecord(UndoDisketteAt(taken.diskette), taken, record, sizeof record),
            "a record taken that cannot be written again");
    text += record;
  }
  Require(ReadUndoText(text.data(), text.size(), &line, &why), "a record written again refused");
  Require(UndoRecordCount() == read.size(), "not as many records written again");
  for (uint32_t i = 0; i < UndoRecordCount(); ++i) {
    UndoRecord again = UndoRecordAt(i);
    again.line = read[i].line;  // the lines of the text read first may differ
    Require(SameRecord(again, read[i]), "a record written again reads back otherwise");
  }
  return 0;
}
