#include "platform/host/undo/undo_format.h"

#include <stdio.h>
#include <string.h>

const char kUndoFirstLineStart[] = "qvpatch undo file, format 2, ";

uint32_t UndoLineCrc(const char* bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) {
    crc ^= static_cast<uint8_t>(bytes[i]);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

namespace {

char gTargets[kUndoTargetCount][16];
const char* gTargetDiskettes[kUndoTargetCount];
uint8_t gReplacement[kUndoMostSiteBytes];
uint32_t gReplacementLength = 0;

constexpr uint32_t kLabelBytes = 11;
constexpr uint8_t kArchive = 0x20;

// The longest line: a path of which every byte is escaped, the other fields.
constexpr uint32_t kMostLineBytes = 4 * kHostPathMax + 512;

// A line being built; full once a piece does not fit.
struct Line {
  char* text;
  size_t size;
  size_t used;
  bool full;
};

void Add(Line* line, const char* text, size_t count) {
  if (line->full || line->used + count >= line->size) {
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

void AddHex(Line* line, const char* key, const uint8_t* bytes, uint32_t count) {
  static const char kDigits[] = "0123456789abcdef";
  AddText(line, " ");
  AddText(line, key);
  AddText(line, "=");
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

void AddTime(Line* line, const char* key, const HostFileTime& time) {
  char piece[64];
  snprintf(piece, sizeof piece, " %s=%lld.%09u", key, static_cast<long long>(time.seconds),
           time.nanoseconds);
  AddText(line, piece);
}

// "YYYY-MM-DD HH:MM:SS" of DOS's packed time and date, as 4 bytes.
void StampText(const uint8_t* stamp, char* text, size_t size) {
  unsigned at = static_cast<unsigned>(stamp[0] | stamp[1] << 8);
  unsigned on = static_cast<unsigned>(stamp[2] | stamp[3] << 8);
  snprintf(text, size, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (on >> 9), (on >> 5) & 15u,
           on & 31u, at >> 11, (at >> 5) & 63u, (at & 31u) * 2u);
}

void AddDiskette(Line* line, const UndoDiskette& diskette) {
  static const char* const kKinds[] = {"folder", "image", "device"};
  AddText(line, "write diskette=");
  AddQuoted(line, diskette.path, strlen(diskette.path));
  AddText(line, " kind=");
  AddText(line, kKinds[diskette.kind]);
  if (diskette.kind != kUndoFolder) {
    AddNumber(line, "size", diskette.size);
  } else if (!diskette.drive) {
    return;
  }
  char serial[16] = "none";
  if (diskette.volume.named) {
    snprintf(serial, sizeof serial, "%04X-%04X", diskette.volume.serial >> 16,
             diskette.volume.serial & 0xFFFFu);
  }
  AddText(line, " serial=");
  AddText(line, serial);
  AddText(line, " label=");
  if (diskette.volume.named) {
    AddQuoted(line, diskette.volume.label, kLabelBytes);
  } else {
    AddText(line, "none");
  }
}

}  // namespace

void TakeUndoTargets(const char* const* names, uint8_t count) {
  for (uint8_t i = 0; i < kUndoTargetCount; ++i) {
    snprintf(gTargets[i], sizeof gTargets[i], "%s", i < count ? names[i] : "");
  }
}

void TakeUndoReplacement(const uint8_t* bytes, uint32_t count) {
  gReplacementLength = count < kUndoMostSiteBytes ? count : kUndoMostSiteBytes;
  memcpy(gReplacement, bytes, gReplacementLength);
}

uint8_t UndoTargetNumber(const char* name) {
  for (uint8_t i = 0; i < kUndoTargetCount; ++i) {
    if (gTargets[i][0] != 0 && strcmp(gTargets[i], name) == 0) {
      return i;
    }
  }
  return kUndoTargetCount;
}

const char* UndoTargetName(uint8_t target) {
  return target < kUndoTargetCount ? gTargets[target] : "";
}

void TakeUndoTargetDiskettes(const char* const* diskettes, uint8_t count) {
  for (uint8_t i = 0; i < kUndoTargetCount; ++i) {
    gTargetDiskettes[i] = i < count ? diskettes[i] : "diskette";
  }
}

const char* UndoTargetDiskette(uint8_t target) {
  return target < kUndoTargetCount && gTargetDiskettes[target] != nullptr ? gTargetDiskettes[target]
                                                                          : "diskette";
}

bool UndoSiteStart(uint64_t at, uint8_t value, uint64_t* start) {
  for (uint32_t i = 0; i < gReplacementLength; ++i) {
    if (at >= i && gReplacement[i] == value) {
      *start = at - i;
      return true;
    }
  }
  return false;
}

bool IsReplacementPart(const uint8_t* bytes, uint32_t count) {
  return count > 0 && count <= gReplacementLength && memcmp(bytes, gReplacement, count) == 0;
}

uint32_t UndoReplacementLength() { return gReplacementLength; }

bool FormatUndoRecord(const UndoDiskette& diskette, const UndoRecord& record, char* text,
                      size_t size) {
  Line line = {text, size, 0, false};
  AddDiskette(&line, diskette);
  static const char* const kParts[] = {"data", "entry", "time"};
  AddText(&line, " target=");
  AddText(&line, UndoTargetName(record.target));
  AddText(&line, " part=");
  AddText(&line, kParts[record.part]);
  if (record.part == kUndoTime) {
    AddTime(&line, "old-time", record.oldTime);
    AddTime(&line, "new-time", record.newTime);
  } else {
    if (diskette.kind == kUndoFolder) {
      AddNumber(&line, "file-size", record.fileSize);
    }
    AddNumber(&line, "offset", record.offset);
    AddHex(&line, "old", record.oldBytes, record.count);
    AddHex(&line, "new", record.newBytes, record.count);
  }
  if (record.part == kUndoEntry) {
    AddHex(&line, "old-attribute", &record.oldAttribute, 1);
    AddHex(&line, "new-attribute", &record.newAttribute, 1);
    char stamp[32];
    StampText(record.oldBytes, stamp, sizeof stamp);
    AddText(&line, " old-stamp=");
    AddQuoted(&line, stamp, strlen(stamp));
  }
  if (record.part == kUndoData && record.hasOldTime) {
    AddTime(&line, "old-time", record.oldTime);
  }
  char crc[24];
  snprintf(crc, sizeof crc, " crc=%08x\n", UndoLineCrc(line.text, line.used));
  AddText(&line, crc);
  return !line.full;
}

void FormatUndoFirstLine(const char* version, const char* when, char* text, size_t size) {
  snprintf(text, size,
           "%swritten by %s %s: what each write replaced, one line per patch site or "
           "directory entry; qvpatch --undo=FILE puts it back, the last first\n",
           kUndoFirstLineStart, version, when);
}

// Reading.

namespace {

constexpr uint32_t kMostRecords = 4096;
constexpr uint16_t kMostDiskettes = 16;

UndoRecord gRecords[kMostRecords];
uint32_t gRecordCount = 0;
UndoDiskette gDiskettes[kMostDiskettes];
uint16_t gDisketteCount = 0;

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

// A quoted value from at (past its opening quote) to its closing quote.
const char* ReadQuoted(const char** from, const char* end, Field* field) {
  const char* at = *from;
  for (;;) {
    if (at == end) {
      return "a quoted text without its closing quote";
    }
    char c = *at++;
    if (c == '"') {
      break;
    }
    if (static_cast<uint8_t>(c) < 0x20 || static_cast<uint8_t>(c) > 0x7E) {
      return "a quoted text with a byte that is not printable ASCII, which stands escaped";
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
  *from = at;
  return nullptr;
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
      const char* problem = ReadQuoted(&at, end, field);
      if (problem != nullptr) {
        return problem;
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

const Field& FieldNamed(const char* key) {
  for (uint32_t i = 0; i < gFieldCount; ++i) {
    if (strcmp(gFields[i].key, key) == 0) {
      return gFields[i];
    }
  }
  return gFields[0];  // FieldsInOrder made sure it is there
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

// "XXXX-XXXX" and a quoted label, or none and none.
bool ReadVolume(const Field& serialField, const Field& labelField, Fat12VolumeName* volume) {
  *volume = {false, 0, ""};
  if (!serialField.quoted && strcmp(serialField.value, "none") == 0) {
    return !labelField.quoted && strcmp(labelField.value, "none") == 0;
  }
  if (serialField.quoted || serialField.length != 9 || serialField.value[4] != '-' ||
      !labelField.quoted || labelField.length != kLabelBytes) {
    return false;
  }
  for (size_t i = 0; i < 9; ++i) {
    char c = serialField.value[i];
    int digit = c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= '0' && c <= '9' ? c - '0' : -1;
    if (i != 4 && digit < 0) {
      return false;
    }
    volume->serial = i == 4 ? volume->serial : volume->serial << 4 | static_cast<uint32_t>(digit);
  }
  volume->named = true;
  memcpy(volume->label, labelField.value, kLabelBytes);
  volume->label[kLabelBytes] = 0;
  return true;
}

// Hexadecimal of at most most bytes.
bool ReadHex(const Field& field, uint8_t* bytes, uint32_t most, uint32_t* count) {
  if (field.quoted || field.length % 2 != 0 || field.length / 2 > most) {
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
  *count = static_cast<uint32_t>(field.length / 2);
  return true;
}

// "SECONDS.NNNNNNNNN".
bool ReadTime(const Field& field, HostFileTime* time) {
  const char* dot = strchr(field.value, '.');
  if (field.quoted || dot == nullptr || strlen(dot + 1) != 9) {
    return false;
  }
  static Field part;
  part.quoted = false;
  part.length = static_cast<size_t>(dot - field.value);
  memcpy(part.value, field.value, part.length);
  part.value[part.length] = 0;
  uint64_t seconds = 0;
  uint64_t nanoseconds = 0;
  if (!ReadNumber(part, INT64_MAX, &seconds)) {
    return false;
  }
  part.length = 9;
  memcpy(part.value, dot + 1, 10);
  if (!ReadNumber(part, 999999999, &nanoseconds)) {
    return false;
  }
  *time = {static_cast<int64_t>(seconds), static_cast<uint32_t>(nanoseconds)};
  return true;
}

// The fields of each kind of record, in the order they are written.
struct FieldList {
  UndoDisketteKind kind;  // kUndoImage stands for a device too
  UndoPart part;
  bool drive;                          // a folder's with its volume
  const char* names[kMostFields + 1];  // ended by a null
};

const FieldList kFieldLists[] = {
    {kUndoFolder,
     kUndoData,
     false,
     {"diskette", "kind", "target", "part", "file-size", "offset", "old", "new", "old-time",
      "crc"}},
    {kUndoFolder,
     kUndoTime,
     false,
     {"diskette", "kind", "target", "part", "old-time", "new-time", "crc"}},
    {kUndoFolder,
     kUndoData,
     true,
     {"diskette", "kind", "serial", "label", "target", "part", "file-size", "offset", "old", "new",
      "old-time", "crc"}},
    {kUndoFolder,
     kUndoTime,
     true,
     {"diskette", "kind", "serial", "label", "target", "part", "old-time", "new-time", "crc"}},
    {kUndoImage,
     kUndoData,
     false,
     {"diskette", "kind", "size", "serial", "label", "target", "part", "offset", "old", "new",
      "crc"}},
    {kUndoImage,
     kUndoEntry,
     false,
     {"diskette", "kind", "size", "serial", "label", "target", "part", "offset", "old", "new",
      "old-attribute", "new-attribute", "old-stamp", "crc"}},
};

// Whether the fields are those of a record of kind and part, in order;
// *drive tells whether they are a removable drive's, with its volume.
bool FieldsInOrder(UndoDisketteKind kind, UndoPart part, bool* drive) {
  for (const FieldList& list : kFieldLists) {
    if (list.kind != (kind == kUndoDevice ? kUndoImage : kind) || list.part != part) {
      continue;
    }
    uint32_t field = 0;
    while (field < gFieldCount && list.names[field] != nullptr &&
           strcmp(gFields[field].key, list.names[field]) == 0) {
      ++field;
    }
    if (list.names[field] == nullptr && field == gFieldCount) {
      *drive = list.drive;
      return true;
    }
  }
  return false;
}

const char* ReadKindAndPart(UndoDisketteKind* kind, UndoPart* part, bool* drive) {
  static const char* const kKinds[] = {"folder", "image", "device"};
  static const char* const kParts[] = {"data", "entry", "time"};
  const Field* kindField = gFieldCount > 1 ? &gFields[1] : nullptr;
  const Field* partField = nullptr;
  for (uint32_t i = 0; i < gFieldCount; ++i) {
    partField = strcmp(gFields[i].key, "part") == 0 ? &gFields[i] : partField;
  }
  if (kindField == nullptr || strcmp(kindField->key, "kind") != 0 || partField == nullptr) {
    return "its fields are not those of a record, in their order";
  }
  uint32_t k = 0;
  while (k < 3 && strcmp(kindField->value, kKinds[k]) != 0) {
    ++k;
  }
  uint32_t p = 0;
  while (p < 3 && strcmp(partField->value, kParts[p]) != 0) {
    ++p;
  }
  if (k == 3 || kindField->quoted) {
    return "kind= is neither folder, image nor device";
  }
  if (p == 3 || partField->quoted) {
    return "part= is neither data, entry nor time";
  }
  *kind = static_cast<UndoDisketteKind>(k);
  *part = static_cast<UndoPart>(p);
  if (!FieldsInOrder(*kind, *part, drive)) {
    return *kind == kUndoFolder && *part == kUndoEntry
               ? "part=entry on a folder: a folder's file has no entry a run writes"
           : *kind != kUndoFolder && *part == kUndoTime
               ? "part=time on an image: an image's file has its time in its entry"
               : "its fields are not those of a record of its kind, in their order";
  }
  return nullptr;
}

const char* ReadDiskette(UndoDisketteKind kind, bool drive, UndoDiskette* diskette) {
  const Field& path = FieldNamed("diskette");
  if (!path.quoted || path.length == 0 || path.length >= sizeof diskette->path ||
      memchr(path.value, 0, path.length) != nullptr) {
    return "diskette= is not a quoted path";
  }
  memcpy(diskette->path, path.value, path.length + 1);
  diskette->kind = kind;
  diskette->drive = drive;
  if ((kind != kUndoFolder && !ReadNumber(FieldNamed("size"), UINT64_MAX, &diskette->size)) ||
      ((kind != kUndoFolder || drive) &&
       !ReadVolume(FieldNamed("serial"), FieldNamed("label"), &diskette->volume))) {
    return "size=, serial= or label= is not one";
  }
  return nullptr;
}

// A data record: one site, its new bytes the replacement or a leading part
// of it, inside the file's recorded length.
const char* ReadData(const UndoDiskette& diskette, UndoRecord* record) {
  uint32_t oldCount = 0;
  if (!ReadNumber(FieldNamed("offset"), UINT32_MAX, &record->offset)) {
    return "offset= is not a place in a file";
  }
  if (!ReadHex(FieldNamed("old"), record->oldBytes, kUndoMostSiteBytes, &oldCount) ||
      !ReadHex(FieldNamed("new"), record->newBytes, kUndoMostSiteBytes, &record->count)) {
    return "old= or new= is not the hexadecimal of a patch site's bytes";
  }
  if (oldCount != record->count || !IsReplacementPart(record->newBytes, record->count)) {
    return "new= is not the replacement a run writes, or a leading part of it, with as many "
           "old= bytes";
  }
  if (diskette.kind == kUndoFolder) {
    if (!ReadNumber(FieldNamed("file-size"), UINT32_MAX, &record->fileSize) ||
        !ReadTime(FieldNamed("old-time"), &record->oldTime)) {
      return "file-size= or old-time= is not one";
    }
    record->hasOldTime = true;
    if (record->offset + record->count > record->fileSize) {
      return "its bytes lie past the file's end";
    }
  }
  return nullptr;
}

// An entry record: the time and date, and the attribute given the archive
// bit, as a run's close leaves them.
const char* ReadEntry(UndoRecord* record) {
  uint32_t oldCount = 0;
  uint32_t one = 0;
  if (!ReadNumber(FieldNamed("offset"), UINT32_MAX, &record->offset)) {
    return "offset= is not a place in an image";
  }
  if (!ReadHex(FieldNamed("old"), record->oldBytes, 4, &oldCount) ||
      !ReadHex(FieldNamed("new"), record->newBytes, 4, &record->count) || oldCount != 4 ||
      record->count != 4) {
    return "old= or new= is not an entry's time and date (4 bytes)";
  }
  if (!ReadHex(FieldNamed("old-attribute"), &record->oldAttribute, 1, &one) || one != 1 ||
      !ReadHex(FieldNamed("new-attribute"), &record->newAttribute, 1, &one) || one != 1 ||
      record->newAttribute != (record->oldAttribute | kArchive)) {
    return "new-attribute= is not old-attribute= with the archive bit, as a run sets it";
  }
  char stamp[32];
  StampText(record->oldBytes, stamp, sizeof stamp);
  const Field& oldStamp = FieldNamed("old-stamp");
  if (!oldStamp.quoted || strcmp(oldStamp.value, stamp) != 0) {
    return "old-stamp= is not the time and date of old=";
  }
  return nullptr;
}

const char* ReadTimeRecord(UndoRecord* record) {
  if (!ReadTime(FieldNamed("old-time"), &record->oldTime) ||
      !ReadTime(FieldNamed("new-time"), &record->newTime)) {
    return "old-time= or new-time= is not one";
  }
  record->hasOldTime = true;
  return nullptr;
}

// One recorded DISKETTE for each path and volume: a drive holds another
// diskette after a prompt, which its records name. A path is of one kind.
const char* AddDisketteOf(const UndoDiskette& diskette, uint8_t target, uint32_t lineNumber,
                          uint16_t* index) {
  for (*index = 0; *index < gDisketteCount; ++*index) {
    const UndoDiskette& earlier = gDiskettes[*index];
    if (strcmp(earlier.path, diskette.path) == 0 && earlier.kind != diskette.kind) {
      return "its diskette is not of the kind of the one of the same name in an earlier line";
    }
    if (SameRecordedDiskette(earlier, diskette, target)) {
      return nullptr;
    }
  }
  if (gDisketteCount == kMostDiskettes) {
    return "too many diskettes";
  }
  gDiskettes[gDisketteCount] = diskette;
  gDiskettes[gDisketteCount].firstTarget = target;
  gDiskettes[gDisketteCount++].firstLine = lineNumber;
  return nullptr;
}

const char* ReadFields(UndoRecord* record) {
  static UndoDiskette diskette;
  diskette = {};
  UndoDisketteKind kind = kUndoFolder;
  bool drive = false;
  const char* problem = ReadKindAndPart(&kind, &record->part, &drive);
  if (problem == nullptr) {
    problem = ReadDiskette(kind, drive, &diskette);
  }
  if (problem != nullptr) {
    return problem;
  }
  const Field& target = FieldNamed("target");
  record->target = target.quoted ? kUndoTargetCount : UndoTargetNumber(target.value);
  if (record->target == kUndoTargetCount) {
    return "target= is none of the five files a run patches";
  }
  problem = record->part == kUndoData    ? ReadData(diskette, record)
            : record->part == kUndoEntry ? ReadEntry(record)
                                         : ReadTimeRecord(record);
  return problem != nullptr
             ? problem
             : AddDisketteOf(diskette, record->target, record->line, &record->diskette);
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
  snprintf(crc, sizeof crc, "%08x", UndoLineCrc(text, static_cast<size_t>(crcAt - text)));
  if (memcmp(crc, crcAt + 5, 8) != 0) {
    return "damaged: its bytes do not match its check sum";
  }
  const char* problem = SplitFields(text + sizeof kStart - 1, text + length);
  if (problem != nullptr) {
    return problem;
  }
  if (gRecordCount == kMostRecords) {
    return "too many records";
  }
  UndoRecord* record = &gRecords[gRecordCount];
  *record = {};
  record->line = lineNumber;
  problem = ReadFields(record);
  gRecordCount += problem == nullptr ? 1 : 0;
  return problem;
}

const char* ReadFirstLine(const char* at, size_t count) {
  static const char kOlder[] = "qvpatch undo file, format 1, ";
  if (count >= sizeof kOlder - 1 && memcmp(at, kOlder, sizeof kOlder - 1) == 0) {
    return "an undo file of an older qvpatch (format 1), which this one does not read";
  }
  if (count < strlen(kUndoFirstLineStart) ||
      memcmp(at, kUndoFirstLineStart, strlen(kUndoFirstLineStart)) != 0) {
    return "not an undo file of qvpatch (its first line is not \"qvpatch undo file, format 2, "
           "...\")";
  }
  return nullptr;
}

}  // namespace

bool ReadUndoText(const char* text, size_t length, uint32_t* line, const char** why) {
  gRecordCount = 0;
  gDisketteCount = 0;
  if (length == 0) {
    // A run stopped between making the file and writing its first line
    // wrote nothing else: nothing to undo.
    return true;
  }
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
      *why = ReadFirstLine(at, count);
    } else {
      *why =
          count >= kMostLineBytes ? "a line too long for a record" : ReadRecord(at, count, number);
    }
    if (*why != nullptr) {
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

void DescribeVolume(const Fat12VolumeName& volume, char* text, size_t size) {
  if (!volume.named) {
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

bool SameVolume(const Fat12VolumeName& a, const Fat12VolumeName& b) {
  return a.named == b.named &&
         (!a.named || (a.serial == b.serial && memcmp(a.label, b.label, kLabelBytes) == 0));
}

bool SameRecordedDiskette(const UndoDiskette& known, const UndoDiskette& diskette, uint8_t target) {
  if (strcmp(known.path, diskette.path) != 0 || known.kind != diskette.kind ||
      known.drive != diskette.drive) {
    return false;
  }
  bool sameStage = strcmp(UndoTargetDiskette(known.firstTarget), UndoTargetDiskette(target)) == 0;
  if (diskette.kind == kUndoFolder) {
    return !diskette.drive || (SameVolume(known.volume, diskette.volume) && sameStage);
  }
  return known.size == diskette.size && SameVolume(known.volume, diskette.volume) &&
         (diskette.volume.named || sameStage);
}

bool UndoDisketteInDrive(const UndoDiskette& diskette) {
  return diskette.kind == kUndoDevice || diskette.drive;
}
