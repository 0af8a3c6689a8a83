// The names: a file name as the directory holds it, as DOS compares and
// shows it, and its entry in the root directory.
#include "platform/host/ascii_text.h"
#include "platform/host/fat12/fat12_layout.h"

bool DirectoryName(const char* name, uint8_t* entryName) {
  for (uint32_t i = 0; i < kNameBytes; ++i) {
    entryName[i] = ' ';
  }
  uint32_t at = 0;
  uint32_t limit = 8;
  for (const char* c = name; *c != 0; ++c) {
    if (*c == '.' && limit == 8 && at > 0) {
      at = 8;
      limit = kNameBytes;
    } else if (*c == '.' || *c == ' ' || at == limit) {
      return false;
    } else {
      entryName[at++] = static_cast<uint8_t>(UpperAscii(*c));
    }
  }
  return at > 0;
}

uint8_t NameByte(const uint8_t* entryName, uint32_t i) {
  uint8_t c = i == 0 && entryName[0] == kStandsForE5 ? uint8_t{kDeleted} : entryName[i];
  return static_cast<uint8_t>(UpperAscii(static_cast<char>(c)));
}

bool SameName(const uint8_t* entry, const uint8_t* entryName) {
  for (uint32_t i = 0; i < kNameBytes; ++i) {
    if (NameByte(entry, i) != entryName[i]) {
      return false;
    }
  }
  return true;
}

ImageResult FindEntry(const Fat12Volume& volume, const uint8_t* entryName, uint32_t* entryOffset,
                      uint8_t* entry) {
  const uint32_t kPerSector = kSectorBytes / kFat12EntryBytes;
  uint8_t sector[kSectorBytes];
  for (uint32_t first = 0; first < volume.rootEntries; first += kPerSector) {
    uint32_t count =
        volume.rootEntries - first < kPerSector ? volume.rootEntries - first : kPerSector;
    uint32_t offset = volume.rootOffset + first * kFat12EntryBytes;
    const uint8_t* entries = sector;
    ImageResult read =
        ReadRoot(volume, first * kFat12EntryBytes, count * kFat12EntryBytes, sector, &entries);
    if (read.what != kImageDone) {
      return read;
    }
    // cppcheck takes count for 0 once a read has given entries through a pointer.
    // cppcheck-suppress knownConditionTrueFalse
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* at = entries + i * kFat12EntryBytes;
      if (at[kNameAt] == kEndOfDirectory) {
        return kNoSuchFile;
      }
      if (at[kNameAt] == kDeleted || (at[kAttributeAt] & (kVolumeLabel | kSubdirectory)) != 0 ||
          !SameName(at + kNameAt, entryName)) {
        continue;
      }
      *entryOffset = offset + i * kFat12EntryBytes;
      for (uint32_t b = 0; b < kFat12EntryBytes; ++b) {
        entry[b] = at[b];
      }
      return kDone;
    }
  }
  return kNoSuchFile;
}

ImageResult Fat12FindInRoot(const Fat12Volume& volume, const char* name) {
  uint8_t entryName[kNameBytes];
  uint8_t entry[kFat12EntryBytes];
  uint32_t entryOffset = 0;
  if (!DirectoryName(name, entryName)) {
    return kNoSuchFile;
  }
  return FindEntry(volume, entryName, &entryOffset, entry);
}

void AppendEntryName(char* text, uint32_t size, const uint8_t* entryName) {
  char shown[kNameBytes + 2];
  uint32_t at = 0;
  for (uint32_t i = 0; i < kNameBytes; ++i) {
    uint8_t c = NameByte(entryName, i);
    if (i == 8 && entryName[8] != ' ') {
      shown[at++] = '.';
    }
    if (c != ' ') {
      shown[at++] = c < 0x20 || c >= 0x7F ? '?' : static_cast<char>(c);
    }
  }
  shown[at] = 0;
  AppendText(text, size, shown);
}
