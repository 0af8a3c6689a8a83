/*
 * Builds FAT diskette images and inspects them, mostly by running mtools, mkfs.fat and fsck.fat as
 * shell commands. An image is formatted first, then filled, and only then may its parameter block
 * be blanked. Files pass through a scratch folder named after the image, which is removed whether
 * the copy succeeds or not, so two calls on one image must not overlap. Most functions report
 * failure as false, and a failed tool's output goes to standard error.
 */
#include "tests/diskette_images.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/fat12_reader.h"

namespace fs = std::filesystem;

void PrintTo(const DisketteFormat& format, std::ostream* out) { *out << format.name; }

// A trailing true marks a format whose parameter block MakeFilledDiskette blanks. The table lives
// until the program ends, so references to its entries stay valid. For 1_68M, 80 tracks of 2 sides
// and 21 sectors make 3360 sectors, or 1680K.
const std::vector<DisketteFormat>& DisketteFormats() {
  // Both tools, each for the sizes it formats as DOS did; the 1.68M DMF
  // format has 21 sectors a track, 2K clusters and one sector of root
  // directory.
  static const std::vector<DisketteFormat> formats = {
      {"160K", "mformat -C -i IMAGE -f 160 ::"},
      {"180K", "mformat -C -i IMAGE -f 180 ::"},
      {"320K", "mformat -C -i IMAGE -f 320 ::"},
      {"360K", "mkfs.fat -C IMAGE 360"},
      {"720K", "mkfs.fat -C IMAGE 720"},
      {"1_2M", "mformat -C -i IMAGE -f 1200 ::"},
      {"1_44M", "mkfs.fat -C IMAGE 1440"},
      {"1_68M", "mformat -C -i IMAGE -t 80 -h 2 -s 21 -c 4 -r 1 ::"},
      {"2_88M", "mkfs.fat -C IMAGE 2880"},
      {"160K_no_block", "mformat -C -i IMAGE -f 160 ::", true},
      {"180K_no_block", "mformat -C -i IMAGE -f 180 ::", true},
      {"320K_no_block", "mformat -C -i IMAGE -f 320 ::", true},
      {"360K_no_block", "mformat -C -i IMAGE -f 360 ::", true},
  };
  return formats;
}

const DisketteFormat& DisketteFormatNamed(const std::string& name) {
  for (const DisketteFormat& format : DisketteFormats()) {
    if (name == format.name) {
      return format;
    }
  }
  // A reference must name some entry, so an unknown name ends the program instead of returning.
  std::fprintf(stderr, "no diskette format %s\n", name.c_str());
  std::abort();
}

// Runs a tool that must succeed; says what it printed when it does not.
static bool Succeeds(const std::string& command) {
  std::string output;
  if (RunTool(command, &output) == 0) {
    return true;
  }
  std::fprintf(stderr, "failed: %s\n%s", command.c_str(), output.c_str());
  return false;
}

bool MakeDiskette(const fs::path& image, const DisketteFormat& format) {
  std::error_code ignored;
  // mkfs.fat -C refuses a file that exists. An image not there yet is no error.
  fs::remove(image, ignored);
  std::string command = format.command;
  // Each command in the table must hold the word IMAGE, five letters long; without it replace
  // would throw. The path goes in quoted, since a shell reads the command.
  size_t at = command.find("IMAGE");
  command.replace(at, 5, Quoted(image.string()));
  return Succeeds(command + " >/dev/null");
}

// A scratch folder beside the image for the files on their way in.
static fs::path PartsFolder(const fs::path& image) {
  fs::path parts = image.string() + ".parts";
  fs::create_directories(parts);
  return parts;
}

static std::string FillerName(int number) {
  char name[16];
  // Number 1 gives F0001.DAT, which fits DOS's eight and three characters.
  std::snprintf(name, sizeof name, "F%04d.DAT", number);
  return name;
}

// Eight one-cluster files (512 bytes fill the smallest cluster, and no
// cluster is smaller), of which four are deleted again: four holes at the
// front of the free space, which mtools fills first.
static bool MakeHoles(const fs::path& image, const fs::path& parts, int* fillers) {
  std::string put = "mcopy -i " + Quoted(image.string());
  std::string remove = "mdel -i " + Quoted(image.string());
  for (int i = 0; i < 8; ++i) {
    // The count runs on from call to call, so fillers for a later file get new names and do not
    // replace those still on the image.
    std::string name = FillerName(++*fillers);
    WriteFile(parts / name, RandomBytes(512, static_cast<uint32_t>(*fillers)));
    put += " " + Quoted((parts / name).string());
    // The first call deletes F0001, F0003, F0005 and F0007; the fillers kept between them stop the
    // holes from joining into one.
    if (i % 2 == 0) {
      remove += " ::/FILL/" + name;
    }
  }
  return Succeeds(put + " ::/FILL/") && Succeeds(remove);
}

bool PutFiles(const fs::path& image, const std::vector<DisketteFile>& files, bool fragmented) {
  fs::path parts = PartsFolder(image);
  // The folder must exist before MakeHoles copies its fillers there.
  bool ok = !fragmented || Succeeds("mmd -i " + Quoted(image.string()) + " ::/FILL");
  int fillers = 0;
  for (const DisketteFile& file : files) {
    if (!ok) {
      break;
    }
    // Fresh holes come before each file, since the file before may have used up the last ones.
    ok = !fragmented || MakeHoles(image, parts, &fillers);
    WriteFile(parts / file.name, file.bytes);
    ok = ok && Succeeds("mcopy -i " + Quoted(image.string()) + " " +
                        Quoted((parts / file.name).string()) + " " + Quoted("::/" + file.name));
  }
  std::error_code ignored;
  fs::remove_all(parts, ignored);
  return ok;
}

// The parameter block and the extended block after it.
static constexpr uint32_t kBlockStart = 11;
// The end is exclusive: bytes 11 to 61 are blanked, while the jump and system name before them and
// the boot code from 62 on stay.
static constexpr uint32_t kBlockEnd = 62;

// bootSector may be null, and is left untouched for a format that keeps its parameter block.
bool MakeFilledDiskette(const fs::path& image, const DisketteFormat& format,
                        const std::vector<DisketteFile>& files, bool fragmented,
                        Bytes* bootSector) {
  if (!MakeDiskette(image, format) || !PutFiles(image, files, fragmented)) {
    return false;
  }
  if (!format.withoutParameterBlock) {
    return true;
  }
  Bytes bytes = ReadFile(image);
  if (bootSector != nullptr) {
    // Taken before the blanking, so that PutBootSector can put the parameter block back.
    bootSector->assign(bytes.begin(), bytes.begin() + 512);
  }
  std::fill(bytes.begin() + kBlockStart, bytes.begin() + kBlockEnd, 0);
  return WriteFile(image, bytes);
}

bool PutBootSector(const fs::path& image, const Bytes& bootSector) {
  // Opening for both reading and writing keeps the rest of the image; for writing alone it would
  // be emptied first. A missing image is not created, and the result is false.
  std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
  file.write(reinterpret_cast<const char*>(bootSector.data()),
             static_cast<std::streamsize>(bootSector.size()));
  return static_cast<bool>(file);
}

bool ReplaceFile(const fs::path& image, const std::string& name, const Bytes& bytes) {
  fs::path parts = PartsFolder(image);
  bool ok = WriteFile(parts / name, bytes) &&
            Succeeds("mcopy -o -i " + Quoted(image.string()) + " " +
                     Quoted((parts / name).string()) + " " + Quoted("::/" + name));
  std::error_code ignored;
  fs::remove_all(parts, ignored);
  return ok;
}

// Copies the old file out with its time, gives that time to the new file, then copies the new one
// in with it. The file at with therefore changes its own time. A failed step stops the rest and
// can leave the .time file behind.
std::string OverwriteKeepingEntryCommand(const fs::path& image, const std::string& name,
                                         const fs::path& with) {
  fs::path stamp = with.string() + ".time";
  return "mcopy -n -m -i " + Quoted(image.string()) + " " + Quoted("::/" + name) + " " +
         Quoted(stamp.string()) + " && touch -r " + Quoted(stamp.string()) + " " +
         Quoted(with.string()) + " && mcopy -o -m -i " + Quoted(image.string()) + " " +
         Quoted(with.string()) + " " + Quoted("::/" + name) + " && rm -f " + Quoted(stamp.string());
}

bool OverwriteKeepingEntry(const fs::path& image, const std::string& name, const Bytes& bytes) {
  fs::path parts = PartsFolder(image);
  bool ok = WriteFile(parts / name, bytes) &&
            Succeeds(OverwriteKeepingEntryCommand(image, name, parts / name));
  std::error_code ignored;
  fs::remove_all(parts, ignored);
  return ok;
}

// bytes is set only when the copy succeeds.
bool ReadBack(const fs::path& image, const std::string& name, Bytes* bytes) {
  fs::path parts = PartsFolder(image);
  fs::path copy = parts / "copy";
  bool ok = Succeeds("mcopy -n -i " + Quoted(image.string()) + " ::/" + Quoted(name) + " " +
                     Quoted(copy.string()));
  if (ok) {
    *bytes = ReadFile(copy);
  }
  std::error_code ignored;
  fs::remove_all(parts, ignored);
  return ok;
}

// change reaches the shell unquoted, in mattrib's own form, such as +r for read-only.
bool SetAttribute(const fs::path& image, const std::string& name, const std::string& change) {
  return Succeeds("mattrib -i " + Quoted(image.string()) + " " + change + " ::/" + Quoted(name));
}

bool ClustersOf(const fs::path& image, const std::string& name, std::vector<uint16_t>* clusters) {
  std::string output;
  if (RunTool("mshowfat -i " + Quoted(image.string()) + " ::/" + Quoted(name), &output) != 0) {
    return false;
  }
  // "::/NAME <2-5> <9> <12-13>": runs of clusters in chain order.
  clusters->clear();
  size_t at = 0;
  while ((at = output.find('<', at)) != std::string::npos) {
    unsigned first = 0, last = 0;
    // Two fields are a run and one is a single cluster: <2-5> <9> gives 2, 3, 4, 5, 9.
    int fields = std::sscanf(output.c_str() + at, "<%u-%u>", &first, &last);
    if (fields < 1) {
      return false;
    }
    if (fields == 1) {
      last = first;
    }
    for (unsigned cluster = first; cluster <= last; ++cluster) {
      clusters->push_back(static_cast<uint16_t>(cluster));
    }
    // Steps past this bracket, or the search would find it again forever.
    ++at;
  }
  // An empty file has no clusters and so counts as a failure here.
  return !clusters->empty();
}

// With -n the check changes nothing on the image. report may be null, and otherwise gets the
// output even when the check passes.
bool FsckClean(const fs::path& image, std::string* report) {
  std::string output;
  // fsck.fat lives in sbin, which a user's PATH may lack.
  int status =
      RunTool("PATH=\"$PATH:/usr/sbin:/sbin\" fsck.fat -n " + Quoted(image.string()), &output);
  if (report != nullptr) {
    *report = output;
  }
  return status == 0;
}

// The fixed seed gives the same file contents at each call.
bool MakeStandardDiskette(const fs::path& image, const std::string& format) {
  return MakeFilledDiskette(image, DisketteFormatNamed(format),
                            MakeStandardSet(kStandardDisketteSeed), /*fragmented=*/true);
}

// Works on its own copy and clears the time and date of each root directory entry, so images made
// at different moments can be compared. Entries in subfolders such as FILL keep theirs. The loop
// stops before an entry that would pass the image's end.
Bytes WithoutStamps(Bytes image) {
  BlockLayout layout = ReadBlockLayout(image.data());
  for (uint32_t entry = 0;
       entry < layout.rootEntries && layout.rootOffset + kEntryBytes * (entry + 1) <= image.size();
       ++entry) {
    std::fill_n(image.begin() + layout.rootOffset + kEntryBytes * entry + kEntryTime, 4, 0);
  }
  return image;
}

const SetDiskette kSetDiskettes[3] = {
    {"startup.img", {"QV.COM"}},
    {"install.img", {"TESK.COM", "VORGA.EXE", "DUMEL.EXE"}},
    {"runtime.img", {"QVMEX.OVL"}},
};
