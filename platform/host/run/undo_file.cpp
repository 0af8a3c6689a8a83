#include "platform/host/run/undo_file.h"

#include <stdio.h>
#include <string.h>

#include "platform/host/diagnostics.h"
#include "platform/host/host_os.h"

namespace {

const char kFirstLineStart[] = "qvpatch undo file, format 1, ";

// The boot sector's extended block: its mark, the serial number and label.
constexpr uint32_t kBootSectorBytes = 512;
constexpr uint32_t kExtendedMarkAt = 38;
constexpr uint8_t kExtendedMark = 0x29;
constexpr uint32_t kSerialAt = 39;
constexpr uint32_t kLabelAt = 43;
constexpr uint32_t kLabelBytes = 11;

// A directory entry's time and date of last write, 16 bits each.
constexpr uint32_t kEntryStampAt = 22;
constexpr uint32_t kEntryBytes = 32;

// A record holds at most this many bytes of a write; a longer change takes
// several records. Changed bytes closer than kJoinGap are one record.
constexpr uint32_t kMostRecordBytes = 512;
constexpr uint32_t kJoinGap = 8;

// The longest line: a path of which every byte is escaped, the bytes twice
// in hexadecimal, the other fields.
constexpr uint32_t kMostLineBytes = 4 * kHostPathMax + 4 * kMostRecordBytes + 512;

uint32_t Crc32(const char* bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) {
    crc ^= static_cast<uint8_t>(bytes[i]);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

// A line being built; full once a piece does not fit.
struct Line {
  char text[kMostLineBytes];
  size_t used;
  bool full;
};

void Add(Line* line, const char* text, size_t count) {
  if (line->full || line->used + count >= sizeof line->text) {
    line->full = true;
    return;
  }
  memcpy(line->text + line->used, text, count);
  line->used += count;
  line->text[line->used] = 0;
}

void AddText(Line* line, const char* text) { Add(line, text, strlen(text)); }

void AddQuoted(Line* line, const char* text, size_t count) {
  AddText(line, "\"");
  for (size_t i = 0; i < count; ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    char piece[8];
    if (c == '"' || c == '\\') {
      snprintf(piece, sizeof piece, "\\%c", c);
    } else if (c < 0x20 || c > 0x7E) {
      snprintf(piece, sizeof piece, "\\x%02x", c);
    } else {
      snprintf(piece, sizeof piece, "%c", c);
    }
    AddText(line, piece);
  }
  AddText(line, "\"");
}

void AddHex(Line* line, const uint8_t* bytes, uint32_t count) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < count; ++i) {
    char pair[2] = {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15]};
    Add(line, pair, 2);
  }
}

void AddNumber(Line* line, const char* key, uint64_t number) {
  char piece[48];
  snprintf(piece, sizeof piece, " %s=%llu", key, static_cast<unsigned long long>(number));
  AddText(line, piece);
}

// "YYYY-MM-DD HH:MM:SS" of DOS's packed time and date.
void StampText(uint16_t time, uint16_t date, char* text, size_t size) {
  unsigned at = time;
  unsigned on = date;
  snprintf(text, size, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (on >> 9), (on >> 5) & 15u,
           on & 31u, at >> 11, (at >> 5) & 63u, (at & 31u) * 2u);
}

// What the undo file knows of each DISKETTE written: taken once, at its
// first record.
struct KnownDiskette {
  char path[kHostPathMax];
  UndoDisketteKind kind;
  uint64_t size;
  UndoVolumeName volume;
};

constexpr uint16_t kMostDiskettes = 16;

struct Writer {
  bool open;
  HostFile file;
  uint64_t written;
  KnownDiskette known[kMostDiskettes];
  uint16_t knownCount;
  uint8_t old[65536];  // the most one write request moves
};

Writer gWriter;

bool Append(const Line& line, const char** why) {
  if (line.full) {
    *why = "a record too long for the undo file";
    return false;
  }
  for (size_t done = 0; done < line.used;) {
    uint32_t moved = 0;
    if (!HostWriteAt(gWriter.file, gWriter.written,
                     reinterpret_cast<const uint8_t*>(line.text) + done,
                     static_cast<uint32_t>(line.used - done), &moved, why)) {
      return false;
    }
    if (moved == 0) {
      *why = "no room to write";
      return false;
    }
    done += moved;
    gWriter.written += moved;
  }
  return true;
}

// The DISKETTE a write goes to, as given: an image's path, or the folder
// a folder's file was found in.
void DisketteOfPlace(const UndoWriteTarget& target, char* diskette, size_t size) {
  snprintf(diskette, size, "%s", target.place);
  size_t separator = strlen(kHostPathSeparator);
  for (size_t at = strlen(diskette); !target.inImage && at >= separator; --at) {
    if (memcmp(diskette + at - separator, kHostPathSeparator, separator) == 0) {
      diskette[at - separator] = 0;
      break;
    }
  }
}

// What the record's DISKETTE is: the first record of it looks.
const KnownDiskette* DisketteOf(const UndoWriteTarget& target, const char** why) {
  static char diskette[kHostPathMax];
  DisketteOfPlace(target, diskette, sizeof diskette);
  for (uint16_t i = 0; i < gWriter.knownCount; ++i) {
    if (strcmp(gWriter.known[i].path, diskette) == 0) {
      return &gWriter.known[i];
    }
  }
  if (gWriter.knownCount == kMostDiskettes) {
    *why = "too many diskettes for the undo file";
    return nullptr;
  }
  KnownDiskette* known = &gWriter.known[gWriter.knownCount];
  *known = {};
  snprintf(known->path, sizeof known->path, "%s", diskette);
  known->kind = kUndoFolder;
  if (target.inImage) {
    HostPathFacts facts;
    if (!HostFileFacts(target.file, &facts, why)) {
      return nullptr;
    }
    known->kind = facts.kind == kHostBlockDevice ? kUndoDevice : kUndoImage;
    known->size = facts.size;
    uint8_t boot[kBootSectorBytes];
    uint32_t moved = 0;
    if (!HostReadAt(target.file, 0, boot, sizeof boot, &moved, why)) {
      return nullptr;
    }
    if (moved == sizeof boot) {
      known->volume = VolumeNameOf(boot);
    }
  }
  ++gWriter.knownCount;
  return known;
}

bool AppendRecord(const KnownDiskette& diskette, const UndoWriteTarget& file, bool entry,
                  uint64_t fileSize, uint64_t offset, const uint8_t* old, const uint8_t* bytes,
                  uint32_t count, const HostFileTime* oldTime, const char** why) {
  static Line line;
  line.used = 0;
  line.full = false;
  line.text[0] = 0;
  AddText(&line, "write diskette=");
  AddQuoted(&line, diskette.path, strlen(diskette.path));
  static const char* const kKinds[] = {"folder", "image", "device"};
  AddText(&line, " kind=");
  AddText(&line, kKinds[diskette.kind]);
  if (diskette.kind != kUndoFolder) {
    AddNumber(&line, "size", diskette.size);
    char serial[16] = "none";
    if (diskette.volume.hasSerial) {
      snprintf(serial, sizeof serial, "%04X-%04X", diskette.volume.serial >> 16,
               diskette.volume.serial & 0xFFFFu);
    }
    AddText(&line, " serial=");
    AddText(&line, serial);
    AddText(&line, " label=");
    if (diskette.volume.hasLabel) {
      AddQuoted(&line, diskette.volume.label, kLabelBytes);
    } else {
      AddText(&line, "none");
    }
  }
  AddText(&line, " target=");
  AddText(&line, file.name);
  AddText(&line, entry ? " part=entry" : " part=data");
  if (diskette.kind == kUndoFolder) {
    AddNumber(&line, "file-size", fileSize);
  }
  AddNumber(&line, "offset", offset);
  AddText(&line, " old=");
  AddHex(&line, old, count);
  AddText(&line, " new=");
  AddHex(&line, bytes, count);
  // An entry's record that touches its time and date tells them whole, as
  // the medium holds them before the write, however few of their bytes
  // the write changes.
  uint64_t stampAt = static_cast<uint64_t>(file.entryOffset) + kEntryStampAt;
  uint8_t stamp[4];
  uint32_t moved = 0;
  if (entry && offset < stampAt + sizeof stamp && offset + count > stampAt) {
    if (!HostReadAt(file.file, stampAt, stamp, sizeof stamp, &moved, why)) {
      return false;
    }
    if (moved != sizeof stamp) {
      *why = "the image ends in a directory entry";
      return false;
    }
    char text[32];
    StampText(static_cast<uint16_t>(stamp[0] | stamp[1] << 8),
              static_cast<uint16_t>(stamp[2] | stamp[3] << 8), text, sizeof text);
    AddText(&line, " old-stamp=");
    AddQuoted(&line, text, strlen(text));
  }
  if (oldTime != nullptr) {
    char text[48];
    snprintf(text, sizeof text, " old-time=%lld.%09u", static_cast<long long>(oldTime->seconds),
             oldTime->nanoseconds);
    AddText(&line, text);
  }
  char crc[24];
  snprintf(crc, sizeof crc, " crc=%08x\n", Crc32(line.text, line.used));
  AddText(&line, crc);
  return Append(line, why);
}

}  // namespace

bool StartUndoFile(const char* path, const char* version) {
  const char* why = "";
  if (!HostCreateNew(path, &gWriter.file, &why)) {
    char reason[160];
    snprintf(reason, sizeof reason,
             "the undo file cannot be made: %s (an undo file is never "
             "written over: name a new one)",
             why);
    Diagnose(path, reason);
    return false;
  }
  gWriter.open = true;
  gWriter.written = 0;
  HostCalendar now = {};
  char when[48] = "at a time the system could not tell";
  if (HostLocalCalendar(&now)) {
    snprintf(when, sizeof when, "on %04u-%02u-%02u at %02u:%02u:%02u local time", now.year,
             now.month, now.day, now.hour, now.minute, now.second);
  }
  static Line line;
  line.used = 0;
  line.full = false;
  AddText(&line, kFirstLineStart);
  AddText(&line, "written by ");
  AddText(&line, version);
  AddText(&line, " ");
  AddText(&line, when);
  AddText(&line,
          ": what each write replaced, one line per write; qvpatch --undo=FILE puts "
          "it back, the last first\n");
  if (!Append(line, &why) || !HostFlush(gWriter.file, &why)) {
    char reason[160];
    snprintf(reason, sizeof reason, "the undo file cannot be written: %s", why);
    Diagnose(path, reason);
    HostClose(gWriter.file);
    gWriter.open = false;
    return false;
  }
  return true;
}

bool RecordBeforeWrite(const UndoWriteTarget& file, uint64_t offset, const uint8_t* bytes,
                       uint32_t count, const char** why) {
  if (!gWriter.open || count == 0) {
    return true;
  }
  const KnownDiskette* diskette = DisketteOf(file, why);
  if (diskette == nullptr) {
    return false;
  }
  // What the medium holds there now; past a folder's file's end, nothing.
  uint8_t* old = gWriter.old;
  uint32_t have = 0;
  while (have < count) {
    uint32_t moved = 0;
    if (!HostReadAt(file.file, offset + have, old + have, count - have, &moved, why)) {
      return false;
    }
    if (moved == 0) {
      break;
    }
    have += moved;
  }
  if (have < count) {
    *why = "the undo file cannot record a write past the file's end";
    return false;
  }
  uint64_t fileSize = 0;
  HostFileTime oldTime = {0, 0};
  const HostFileTime* time = nullptr;
  if (!file.inImage) {
    HostPathFacts facts;
    if (!HostFileFacts(file.file, &facts, why) || !HostModifiedTime(file.file, &oldTime, why)) {
      return false;
    }
    fileSize = facts.size;
    time = &oldTime;
  }
  bool entry = file.inImage && offset >= file.entryOffset &&
               offset + count <= static_cast<uint64_t>(file.entryOffset) + kEntryBytes;
  bool any = false;
  if (entry) {
    // An entry's write is recorded whole, its old stamp with it.
    any = memcmp(old, bytes, count) != 0;
    if (any && !AppendRecord(*diskette, file, true, 0, offset, old, bytes, count, nullptr, why)) {
      return false;
    }
  } else {
    for (uint32_t at = 0; at < count;) {
      if (old[at] == bytes[at]) {
        ++at;
        continue;
      }
      // From this changed byte to the last one before kJoinGap equal ones.
      uint32_t end = at + 1;
      for (uint32_t next = end;
           next < count && next - at < kMostRecordBytes && next - end < kJoinGap; ++next) {
        if (old[next] != bytes[next]) {
          end = next + 1;
        }
      }
      if (!AppendRecord(*diskette, file, false, fileSize, offset + at, old + at, bytes + at,
                        end - at, time, why)) {
        return false;
      }
      any = true;
      at = end;
    }
  }
  // A folder's file written back unchanged still takes a new time: a record
  // of no bytes keeps the old one.
  if (!any && !file.inImage &&
      !AppendRecord(*diskette, file, false, fileSize, offset, old, bytes, 0, time, why)) {
    return false;
  }
  if ((any || !file.inImage) && !HostFlush(gWriter.file, why)) {
    return false;
  }
  return true;
}

// Reading.

namespace {

constexpr uint32_t kMostRecords = 4096;
constexpr uint32_t kMostRecordedBytes = 1u << 20;

UndoRecord gRecords[kMostRecords];
uint32_t gRecordCount = 0;
UndoDiskette gDiskettes[kMostDiskettes];
uint16_t gDisketteCount = 0;
uint8_t gRecorded[kMostRecordedBytes];
uint32_t gRecordedUsed = 0;

// One KEY=VALUE of a line, its value unquoted.
struct Field {
  char key[16];
  char value[kMostLineBytes];
  size_t length;
  bool quoted;
};

constexpr uint32_t kMostFields = 16;
Field gFields[kMostFields];
uint32_t gFieldCount = 0;

int HexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Splits the line after "write " into its fields.
const char* SplitFields(const char* at, const char* end) {
  gFieldCount = 0;
  while (at < end) {
    if (gFieldCount == kMostFields) {
      return "too many fields";
    }
    Field* field = &gFields[gFieldCount++];
    size_t keyLength = 0;
    while (at < end && *at != '=' && *at != ' ') {
      if (keyLength + 1 >= sizeof field->key) {
        return "a field's name too long";
      }
      field->key[keyLength++] = *at++;
    }
    field->key[keyLength] = 0;
    if (at == end || *at != '=' || keyLength == 0) {
      return "a field without its \"=\"";
    }
    ++at;
    field->length = 0;
    field->quoted = at < end && *at == '"';
    if (field->quoted) {
      ++at;
      for (;;) {
        if (at == end) {
          return "a quoted text without its closing quote";
        }
        char c = *at++;
        if (c == '"') {
          break;
        }
        size_t left = static_cast<size_t>(end - at);
        if (c == '\\') {
          if (left >= 1 && (at[0] == '"' || at[0] == '\\')) {
            c = *at++;
          } else if (left >= 3 && at[0] == 'x' && HexDigit(at[1]) >= 0 && HexDigit(at[2]) >= 0) {
            c = static_cast<char>(HexDigit(at[1]) << 4 | HexDigit(at[2]));
            at += 3;
          } else {
            return "a quoted text with an unknown escape";
          }
        }
        field->value[field->length++] = c;
      }
    } else {
      while (at < end && *at != ' ') {
        field->value[field->length++] = *at++;
      }
    }
    field->value[field->length] = 0;
    if (at < end) {
      if (*at != ' ' || at + 1 == end) {
        return "fields not parted by one space";
      }
      ++at;
    }
  }
  return nullptr;
}

const Field* FieldNamed(const char* key) {
  for (uint32_t i = 0; i < gFieldCount; ++i) {
    if (strcmp(gFields[i].key, key) == 0) {
      return &gFields[i];
    }
  }
  return nullptr;
}

bool ReadNumber(const Field& field, uint64_t most, uint64_t* number) {
  if (field.quoted || field.length == 0 || field.length > 20) {
    return false;
  }
  uint64_t value = 0;
  for (size_t i = 0; i < field.length; ++i) {
    char c = field.value[i];
    if (c < '0' || c > '9' || value > (most - static_cast<uint64_t>(c - '0')) / 10) {
      return false;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  *number = value;
  return true;
}

// "XXXX-XXXX" or none.
bool ReadSerial(const Field& field, UndoVolumeName* volume) {
  if (!field.quoted && strcmp(field.value, "none") == 0) {
    volume->hasSerial = false;
    return true;
  }
  if (field.quoted || field.length != 9 || field.value[4] != '-') {
    return false;
  }
  uint32_t serial = 0;
  for (size_t i = 0; i < 9; ++i) {
    if (i == 4) {
      continue;
    }
    char c = field.value[i];
    int digit = c >= 'A' && c <= 'F' ? c - 'A' + 10 : HexDigit(c);
    if (digit < 0) {
      return false;
    }
    serial = serial << 4 | static_cast<uint32_t>(digit);
  }
  volume->hasSerial = true;
  volume->serial = serial;
  return true;
}

bool ReadLabel(const Field& field, UndoVolumeName* volume) {
  if (!field.quoted) {
    volume->hasLabel = false;
    return strcmp(field.value, "none") == 0;
  }
  if (field.length != kLabelBytes) {
    return false;
  }
  volume->hasLabel = true;
  memcpy(volume->label, field.value, kLabelBytes);
  volume->label[kLabelBytes] = 0;
  return true;
}

bool ReadHex(const Field& field, uint8_t* bytes) {
  if (field.quoted || field.length % 2 != 0) {
    return false;
  }
  for (size_t i = 0; i < field.length; i += 2) {
    int high = HexDigit(field.value[i]);
    int low = HexDigit(field.value[i + 1]);
    if (high < 0 || low < 0) {
      return false;
    }
    bytes[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// "SECONDS.NNNNNNNNN".
bool ReadTime(const Field& field, HostFileTime* time) {
  const char* dot = strchr(field.value, '.');
  if (field.quoted || dot == nullptr || strlen(dot + 1) != 9) {
    return false;
  }
  Field whole = field;
  whole.length = static_cast<size_t>(dot - field.value);
  whole.value[whole.length] = 0;
  Field part = field;
  part.length = 9;
  memmove(part.value, dot + 1, 10);
  uint64_t seconds = 0;
  uint64_t nanoseconds = 0;
  if (!ReadNumber(whole, INT64_MAX, &seconds) || !ReadNumber(part, 999999999, &nanoseconds)) {
    return false;
  }
  *time = {static_cast<int64_t>(seconds), static_cast<uint32_t>(nanoseconds)};
  return true;
}

// The fields of a record, in the order they are written.
const char* const kFolderFields[] = {"diskette", "kind", "target", "part",     "file-size",
                                     "offset",   "old",  "new",    "old-time", "crc"};
const char* const kImageFields[] = {"diskette", "kind",   "size", "serial", "label",     "target",
                                    "part",     "offset", "old",  "new",    "old-stamp", "crc"};

// Whether the fields are those of a record of kind, in order; old-stamp
// is the only one that may be missing.
bool FieldsInOrder(UndoDisketteKind kind) {
  const char* const* names = kind == kUndoFolder ? kFolderFields : kImageFields;
  uint32_t count = kind == kUndoFolder ? sizeof kFolderFields / sizeof kFolderFields[0]
                                       : sizeof kImageFields / sizeof kImageFields[0];
  uint32_t field = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (field < gFieldCount && strcmp(gFields[field].key, names[i]) == 0) {
      ++field;
    } else if (strcmp(names[i], "old-stamp") != 0) {
      return false;
    }
  }
  return field == gFieldCount;
}

const char* ReadRecord(const char* text, size_t length, uint32_t lineNumber) {
  static const char kStart[] = "write ";
  // " crc=" and eight digits end the line.
  const char* crcAt = length >= 13 ? text + length - 13 : text;
  if (length < sizeof kStart || memcmp(text, kStart, sizeof kStart - 1) != 0) {
    return "not a record (a record starts with \"write \")";
  }
  if (length < 13 || memcmp(crcAt, " crc=", 5) != 0) {
    return "damaged: it does not end in its check sum (crc=)";
  }
  char crc[16];
  snprintf(crc, sizeof crc, "%08x", Crc32(text, static_cast<size_t>(crcAt - text)));
  if (memcmp(crc, crcAt + 5, 8) != 0) {
    return "damaged: its bytes do not match its check sum";
  }
  const char* problem = SplitFields(text + sizeof kStart - 1, text + length);
  if (problem != nullptr) {
    return problem;
  }
  const Field* kind = FieldNamed("kind");
  if (kind == nullptr) {
    return "no kind=";
  }
  UndoDiskette diskette = {};
  if (strcmp(kind->value, "folder") == 0) {
    diskette.kind = kUndoFolder;
  } else if (strcmp(kind->value, "image") == 0) {
    diskette.kind = kUndoImage;
  } else if (strcmp(kind->value, "device") == 0) {
    diskette.kind = kUndoDevice;
  } else {
    return "kind= is neither folder, image nor device";
  }
  if (!FieldsInOrder(diskette.kind)) {
    return "its fields are not those of a record of its kind, in their order";
  }
  const Field& path = *FieldNamed("diskette");
  if (!path.quoted || path.length == 0 || path.length >= sizeof diskette.path ||
      memchr(path.value, 0, path.length) != nullptr) {
    return "diskette= is not a quoted path";
  }
  memcpy(diskette.path, path.value, path.length + 1);
  if (diskette.kind != kUndoFolder &&
      (!ReadNumber(*FieldNamed("size"), UINT64_MAX, &diskette.size) ||
       !ReadSerial(*FieldNamed("serial"), &diskette.volume) ||
       !ReadLabel(*FieldNamed("label"), &diskette.volume))) {
    return "size=, serial= or label= is not one";
  }
  UndoRecord record = {};
  record.line = lineNumber;
  const Field& target = *FieldNamed("target");
  if (target.quoted || target.length == 0 || target.length >= sizeof record.target) {
    return "target= is not a file's name";
  }
  memcpy(record.target, target.value, target.length + 1);
  const Field& part = *FieldNamed("part");
  if (strcmp(part.value, "data") == 0 && !part.quoted) {
    record.part = kUndoData;
  } else if (strcmp(part.value, "entry") == 0 && !part.quoted && diskette.kind != kUndoFolder) {
    record.part = kUndoEntry;
  } else {
    return "part= is neither data nor, on an image, entry";
  }
  if (!ReadNumber(*FieldNamed("offset"), UINT32_MAX, &record.offset)) {
    return "offset= is not a number of the file";
  }
  if (diskette.kind == kUndoFolder &&
      (!ReadNumber(*FieldNamed("file-size"), UINT32_MAX, &record.fileSize) ||
       !ReadTime(*FieldNamed("old-time"), &record.oldTime))) {
    return "file-size= or old-time= is not one";
  }
  record.hasOldTime = diskette.kind == kUndoFolder;
  const Field& old = *FieldNamed("old");
  const Field& written = *FieldNamed("new");
  size_t count = old.length / 2;
  if (old.length != written.length || count > kMostRecordBytes ||
      (count == 0 && diskette.kind != kUndoFolder)) {
    return "old= and new= are not as many bytes";
  }
  if (gRecordedUsed + 2 * count > sizeof gRecorded) {
    return "too many bytes for an undo file";
  }
  uint8_t* bytes = gRecorded + gRecordedUsed;
  if (!ReadHex(old, bytes) || !ReadHex(written, bytes + count)) {
    return "old= or new= is not hexadecimal";
  }
  if (diskette.kind == kUndoFolder && record.offset + count > record.fileSize) {
    return "its bytes lie past the file's end";
  }
  if (diskette.kind != kUndoFolder && record.offset + count > diskette.size) {
    return "its bytes lie past the image's end";
  }
  gRecordedUsed += static_cast<uint32_t>(2 * count);
  record.count = static_cast<uint32_t>(count);
  record.oldBytes = bytes;
  record.newBytes = bytes + count;
  // One DISKETTE, one volume: its records agree on it.
  uint16_t index = 0;
  while (index < gDisketteCount && strcmp(gDiskettes[index].path, diskette.path) != 0) {
    ++index;
  }
  if (index == gDisketteCount) {
    if (gDisketteCount == kMostDiskettes) {
      return "too many diskettes";
    }
    diskette.firstLine = lineNumber;
    gDiskettes[gDisketteCount++] = diskette;
  } else {
    const UndoDiskette& first = gDiskettes[index];
    if (first.kind != diskette.kind || first.size != diskette.size ||
        !SameVolume(first.volume, diskette.volume)) {
      return "its diskette is not the one of the same name in an earlier line";
    }
  }
  if (gRecordCount == kMostRecords) {
    return "too many records";
  }
  record.diskette = index;
  gRecords[gRecordCount++] = record;
  return nullptr;
}

}  // namespace

bool ReadUndoText(const char* text, size_t length, uint32_t* line, const char** why) {
  gRecordCount = 0;
  gDisketteCount = 0;
  gRecordedUsed = 0;
  const char* at = text;
  const char* end = text + length;
  for (uint32_t number = 1; at < end || number == 1; ++number) {
    *line = number;
    const char* lineEnd = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)));
    if (lineEnd == nullptr) {
      *why = number == 1 ? "not an undo file of qvpatch (empty, or no line end)"
                         : "cut short: the line has no end (a run cut while it wrote this line "
                           "never made the write it tells of: remove the line to undo the rest)";
      return false;
    }
    size_t count = static_cast<size_t>(lineEnd - at);
    if (count > 0 && at[count - 1] == '\r') {
      --count;  // a line end a Windows editor left
    }
    if (number == 1) {
      if (count < sizeof kFirstLineStart - 1 ||
          memcmp(at, kFirstLineStart, sizeof kFirstLineStart - 1) != 0) {
        *why =
            "not an undo file of qvpatch (its first line is not \"qvpatch undo file, format "
            "1, ...\")";
        return false;
      }
    } else if (count >= kMostLineBytes) {
      *why = "a line too long for a record";
      return false;
    } else if ((*why = ReadRecord(at, count, number)) != nullptr) {
      return false;
    }
    at = lineEnd + 1;
  }
  return true;
}

uint32_t UndoRecordCount() { return gRecordCount; }

const UndoRecord& UndoRecordAt(uint32_t index) { return gRecords[index]; }

uint16_t UndoDisketteCount() { return gDisketteCount; }

const UndoDiskette& UndoDisketteAt(uint16_t index) { return gDiskettes[index]; }

UndoVolumeName VolumeNameOf(const uint8_t* boot) {
  UndoVolumeName volume = {false, 0, false, ""};
  if (boot[kExtendedMarkAt] == kExtendedMark) {
    volume.hasSerial = true;
    volume.serial = static_cast<uint32_t>(boot[kSerialAt]) |
                    static_cast<uint32_t>(boot[kSerialAt + 1]) << 8 |
                    static_cast<uint32_t>(boot[kSerialAt + 2]) << 16 |
                    static_cast<uint32_t>(boot[kSerialAt + 3]) << 24;
    volume.hasLabel = true;
    memcpy(volume.label, boot + kLabelAt, kLabelBytes);
    volume.label[kLabelBytes] = 0;
  }
  return volume;
}

void DescribeVolume(const UndoVolumeName& volume, char* text, size_t size) {
  if (!volume.hasSerial) {
    snprintf(text, size, "no serial number or label");
    return;
  }
  char label[kLabelBytes + 1];
  size_t length = kLabelBytes;
  memcpy(label, volume.label, sizeof label);
  while (length > 0 && label[length - 1] == ' ') {
    --length;
  }
  label[length] = 0;
  snprintf(text, size, "serial %04X-%04X, label \"%s\"", volume.serial >> 16,
           volume.serial & 0xFFFFu, label);
}

bool SameVolume(const UndoVolumeName& a, const UndoVolumeName& b) {
  return a.hasSerial == b.hasSerial && (!a.hasSerial || a.serial == b.serial) &&
         a.hasLabel == b.hasLabel && (!a.hasLabel || memcmp(a.label, b.label, kLabelBytes) == 0);
}
