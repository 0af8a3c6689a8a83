// A FAT12 diskette image, read and written in place through its own file.
//
// The layer never calls the operating system: it sees the image only through
// the read-at and write-at it is given, so every host uses the same code.
// Every number taken from the image is checked before it places or sizes a
// transfer; a crafted image is input like any other.
#pragma once

#include <stdint.h>

// What a call on an image came to, and why when it did not succeed.
enum ImageOutcome : uint8_t {
  kImageDone,
  kImageNoSuchFile,  // the name is not in the root directory: look on the next diskette
  kImageNotFat12,    // no FAT12 volume's parameter block: why names the field out of range
  kImageRefused,     // a volume or file the layer will not take: why says what it is
  kImageFailed,      // the image could not be read or written: why is the host's reason
};

struct ImageResult {
  ImageOutcome what;
  const char* why;  // "" when done
};

// The words a diagnostic puts before result.why: "not a FAT12 diskette
// image: " for kImageNotFat12, "" for every other outcome.
const char* ImageReasonLead(const ImageResult& result);

// The image file as the layer sees it: it only reads (the host writes where
// Fat12Locate places the bytes). Each read moves all count bytes or fails
// with kImageFailed; a read past the image's end fails.
struct ImageAccess {
  void* context;
  ImageResult (*readAt)(void* context, uint64_t offset, uint8_t* bytes, uint32_t count);
  uint64_t size;  // the image file's length in bytes
};

// The most clusters a FAT12 volume can have.
constexpr uint16_t kFat12MaxClusters = 4084;

// The length of a directory entry, and where in it a close's stamp lies
// (Fat12StampedEntry): the attribute byte, and the time and date, 4 bytes.
constexpr uint32_t kFat12EntryBytes = 32;
constexpr uint32_t kFat12AttributeAt = 11;
constexpr uint32_t kFat12StampAt = 22;
constexpr uint32_t kFat12StampBytes = 4;

// A volume's serial number and label, from the boot sector's extended block
// (marked 0x29 at offset 38); named is false where the sector holds none.
struct Fat12VolumeName {
  bool named;
  uint32_t serial;
  char label[12];  // 11 bytes as the sector holds them, and a NUL
};

// The part of the first FAT that holds entries for clusters 0 to the last
// a FAT12 volume can have.
constexpr uint32_t kFat12FatBytesUsed = (kFat12MaxClusters + 2) * 3 / 2 + 1;

// The longest root directory a mount keeps whole (512 entries); a longer
// one is read a sector at a time.
constexpr uint32_t kFat12HeldRootBytes = 512 * kFat12EntryBytes;

// What a mount keeps of its volume's tables, so that the lookups of a stage
// read the first FAT and the root directory in one request each, and not
// once more for every file and every sector: their bytes as last read from
// the image. The host that holds the mount owns it (Fat12HoldTables); the
// check before a write reads both again (Fat12StillAsOpened).
struct Fat12Tables {
  bool fatRead;
  uint32_t rootKept;  // bytes of the root kept, from its start: all of it, or none
  uint8_t fat[kFat12FatBytesUsed];
  uint8_t root[kFat12HeldRootBytes];
};

// The geometry of a volume, from its parameter block or, on a diskette
// written before the block existed, from the image's size and media byte.
struct Fat12Volume {
  ImageAccess image;
  Fat12Tables* tables;  // none (null) after Fat12Mount: every lookup reads the image
  uint8_t sectorsPerCluster;
  uint32_t fatOffset;   // first FAT, in bytes from the image's start
  uint32_t fatBytes;    // length of one FAT
  uint32_t rootOffset;  // root directory
  uint16_t rootEntries;
  uint32_t dataOffset;    // cluster 2
  uint16_t clusterCount;  // clusters 2 .. clusterCount + 1 exist
  uint32_t volumeBytes;   // the volume's whole length
  Fat12VolumeName name;
};

// One open file of a volume: its root directory entry and its chain,
// checked when it was opened. clusters holds the chain's first clusters,
// as many as the size needs (none for an empty file); a sound chain that
// goes on past them is accepted, and its spare clusters are never used.
struct Fat12File {
  uint32_t entryOffset;             // the 32-byte directory entry, from the image's start
  uint8_t entry[kFat12EntryBytes];  // its bytes as they were at the open
  uint32_t size;                    // from the entry
  uint16_t clusterCount;
  uint16_t clusters[kFat12MaxClusters];
};

// DOS's packed time and date of last write.
struct DosTimestamp {
  uint16_t time;  // hours << 11 | minutes << 5 | seconds / 2
  uint16_t date;  // (year - 1980) << 9 | month << 5 | day
};

// Checks that image holds a FAT12 volume whose every part lies inside it
// (an image longer than its volume is taken). The parameter block is checked
// field by field; a boot sector without one (its sector size field holds no
// sector size) is taken as a 160K, 180K, 320K or 360K diskette when the
// image has exactly that size and its FAT starts with that format's media
// byte. Fails with kImageNotFat12 and the field out of range, kImageRefused
// ("shorter than its volume", "a FAT16 volume, not a diskette", "a FAT32
// volume, not a diskette", "a partitioned disk, not a diskette") or the
// image's kImageFailed; volume is not set.
ImageResult Fat12Mount(const ImageAccess& image, Fat12Volume* volume);

// Keeps the volume's FAT and root directory in tables from its next lookup
// on, for as long as the volume is used; none is read yet.
void Fat12HoldTables(Fat12Volume* volume, Fat12Tables* tables);

// Drops what tables the volume keeps, so that its next lookup reads them
// from the image again: when another program may have changed them (after
// each key), or a write into them failed.
void Fat12ForgetTables(const Fat12Volume& volume);

// The used part of the volume's first FAT (the entries of clusters 0 to the
// last), in one request, through the tables it keeps: *fat then points at
// its *length bytes, kept for the lookups that follow; without tables, at a
// buffer of the layer's own, good until the next call.
ImageResult Fat12ReadUsedFat(const Fat12Volume& volume, const uint8_t** fat, uint32_t* length);

// The host wrote count bytes at offset of the image: where the volume's
// tables keep any of them, they are made what was written.
void Fat12Wrote(const Fat12Volume& volume, uint64_t offset, const uint8_t* bytes, uint32_t count);

// Finds name (an 8.3 name such as "QV.COM", any case) in the root directory
// and checks its chain, to its end, in the first FAT. Fails with
// kImageNoSuchFile when it is not there, kImageRefused when it is read-only
// or its chain is damaged (loops, runs into a free, bad or reserved
// cluster, leaves the volume, or is too short for the size) or shares one
// of its clusters with the chain of any other entry of the volume, in the
// root or in a subdirectory reached from it, where a write would land in
// that file too ("shares a cluster with FILL\INNER.DAT"); or the image's
// kImageFailed. Of two entries with the name the first counts, as on DOS.
// Reads only.
ImageResult Fat12Open(const Fat12Volume& volume, const char* name, Fat12File* file);

// Whether name (an 8.3 name, any case) is in the root directory, where
// Fat12Open would find it, its entry and chain not looked at: kImageDone
// when it is, kImageNoSuchFile when not, or the image's kImageFailed. Reads
// only.
ImageResult Fat12FindInRoot(const Fat12Volume& volume, const char* name);

// After Fat12Open found no name in the root directory: whether a file of
// that name lies in a subdirectory reached from it, where a run never
// looks; its path ("SUB\\QV.COM") is then stored in where (size bytes). The
// first found, breadth first, counts. Reads only; an image that cannot be
// read holds none.
bool Fat12FindInSubdirectory(const Fat12Volume& volume, const char* name, char* where,
                             uint32_t size);

// Whether the file's entry and chain are still what Fat12Open found: the
// name's first root entry at the same place and byte for byte the same, and
// the chain sound, through the same clusters for the size, read from the
// image anew (what tables the volume keeps are read again with them). A
// program that takes no lock may have replaced the file since, and its
// clusters may hold another file's bytes: a write must then not happen.
// Fails with kImageRefused ("its directory entry changed since it was
// read", "its cluster chain changed since it was read") or the image's
// kImageFailed. Reads only.
ImageResult Fat12StillAsOpened(const Fat12Volume& volume, const Fat12File& file);

// Moves up to count bytes from the file, from position on, into bytes, as
// one request. Stops at the file's end: *moved is then short, and 0 at or
// past the end. One image request for each run of clusters that lie one
// after the other. Fails (kImageFailed) only when the image cannot be read.
ImageResult Fat12Read(const Fat12Volume& volume, const Fat12File& file, uint32_t position,
                      uint8_t* bytes, uint16_t count, uint16_t* moved);

// Where the file's bytes from position lie in the image: *offset, and in
// *together how many of the next count of them lie there one after the
// other (through clusters that follow each other in the image). False at or
// past the file's end, or for a file the volume did not open. The layer
// writes nothing itself: the host writes the bytes it changed where this
// says they lie.
bool Fat12Locate(const Fat12Volume& volume, const Fat12File& file, uint32_t position,
                 uint32_t count, uint64_t* offset, uint32_t* together);

// What DOS makes of the entry of a file that was written when it is closed:
// the entry as opened, with the time and date of last write made stamp and
// the archive attribute set, into entry (kFat12EntryBytes). Nothing else of
// it changes.
void Fat12StampedEntry(const Fat12File& file, DosTimestamp stamp, uint8_t* entry);
