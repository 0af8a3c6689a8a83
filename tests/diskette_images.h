// Diskette images for the tests, made only by the real tools: mkfs.fat or
// mtools' mformat formats them, mcopy fills them and reads files back,
// mattrib sets attributes, mshowfat tells a file's clusters and fsck.fat -n
// judges the result. Nothing here knows how the program reads an image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tools/files_and_shell.h"
#include "tools/target_set.h"

struct DisketteFormat {
  const char* name;  // for test names: "160K", "1_44M", "360K_no_block", ...
  // The formatting command, with IMAGE standing for the image's path.
  const char* command;
  // An old 5.25-inch diskette: once filled, its boot sector's parameter
  // block is wiped, as DOS 1 wrote it. Only the media byte at the start of
  // the FAT and the image's size still tell its format.
  bool withoutParameterBlock = false;
};

// Failures show a format by its name, rather than the bytes of the struct.
void PrintTo(const DisketteFormat& format, std::ostream* out);

// Every format a diskette image occurs in, and the four old ones without their block.
const std::vector<DisketteFormat>& DisketteFormats();
const DisketteFormat& DisketteFormatNamed(const std::string& name);

// Formats a new image of format at path.
bool MakeDiskette(const std::filesystem::path& image, const DisketteFormat& format);

// Copies files into the image's root directory, in order. With fragmented,
// before each file a row of one-cluster files is put into a subdirectory
// and every other one deleted, so that the file's chain jumps over the
// ones left, at least four times.
bool PutFiles(const std::filesystem::path& image, const std::vector<DisketteFile>& files,
              bool fragmented = false);

// A new image of format holding files. For a format without a parameter
// block the block is wiped last, and when bootSector is given it receives
// the boot sector as it was, for PutBootSector.
bool MakeFilledDiskette(const std::filesystem::path& image, const DisketteFormat& format,
                        const std::vector<DisketteFile>& files, bool fragmented = false,
                        Bytes* bootSector = nullptr);

// Overwrites the image's first 512 bytes (a wiped block put back, so that
// fsck.fat can judge the rest).
bool PutBootSector(const std::filesystem::path& image, const Bytes& bootSector);

// mcopy -o's replacement of a file of the root directory by bytes: the old
// file's clusters are freed and the new one takes the first free ones.
bool ReplaceFile(const std::filesystem::path& image, const std::string& name, const Bytes& bytes);

// The same with mcopy -o -m and bytes of the file's own size, given the
// time the entry has: a program that takes no lock rewrites the file and
// leaves its entry and chain as they were. The command line that does it,
// to run in a shell, and the step that does it here.
std::string OverwriteKeepingEntryCommand(const std::filesystem::path& image,
                                         const std::string& name,
                                         const std::filesystem::path& with);
bool OverwriteKeepingEntry(const std::filesystem::path& image, const std::string& name,
                           const Bytes& bytes);

// The bytes of a file of the image's root directory, as mcopy reads them.
bool ReadBack(const std::filesystem::path& image, const std::string& name, Bytes* bytes);

// mattrib's change ("+r", "-a", "+h", ...) to a file of the root directory.
bool SetAttribute(const std::filesystem::path& image, const std::string& name,
                  const std::string& change);

// An image's bytes with the time and date of last write of every root
// directory entry cleared: two runs a few seconds apart stamp them apart.
Bytes WithoutStamps(Bytes image);

// The file's clusters in chain order, as mshowfat gives them.
bool ClustersOf(const std::filesystem::path& image, const std::string& name,
                std::vector<uint16_t>* clusters);

// fsck.fat -n's verdict: true when it finds nothing to repair; report holds
// what it said.
bool FsckClean(const std::filesystem::path& image, std::string* report = nullptr);

// The three diskettes of a set in the stages' order, and the targets each
// holds.
struct SetDiskette {
  const char* image;
  std::vector<std::string> names;
};
extern const SetDiskette kSetDiskettes[3];

// The standard diskette of a format: the standard set of seed
// kStandardDisketteSeed, fragmented, made as MakeFilledDiskette does.
constexpr uint32_t kStandardDisketteSeed = 11;
bool MakeStandardDiskette(const std::filesystem::path& image, const std::string& format);
