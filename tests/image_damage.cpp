#include "tests/image_damage.h"

#include <algorithm>
#include <filesystem>

#include "tests/diskette_images.h"
#include "tests/host_runner.h"

namespace fs = std::filesystem;

size_t FindRootEntry(const Bytes& image, const std::string& name) {
  BlockLayout layout = ReadBlockLayout(image.data());
  return FindRootEntryAt(image.data(), layout.rootOffset, layout.rootEntries, name,
                         kAttributeLabel);
}

uint16_t FatEntry(const Bytes& image, uint16_t cluster) {
  return FatEntryAt(image.data() + ReadBlockLayout(image.data()).fatOffset, cluster);
}

void SetFatEntry(Bytes& image, uint16_t cluster, uint16_t value) {
  SetFatEntryAt(image.data() + ReadBlockLayout(image.data()).fatOffset, cluster, value);
}

bool MakeRefusalFixture(RefusalFixture* fixture) {
  ScratchFolder scratch;
  fs::path image = scratch.path() / "diskette.img";
  if (!MakeStandardDiskette(image, "360K")) {
    return false;
  }
  for (const DisketteFile& target : MakeStandardSet(kStandardDisketteSeed)) {
    if (!ClustersOf(image, target.name, &fixture->chains[target.name])) {
      return false;
    }
  }
  fixture->image = ReadFile(image);
  // The damage below links chains to the last cluster as a free one.
  return FatEntry(fixture->image, RefusalFixture::kClusterCount + 1) == 0;
}

static void Link(RefusalFixture& f, const char* file, size_t index, uint16_t value) {
  SetFatEntry(f.image, f.Chain(file).at(index), value);
}

// A 16-bit field of the boot sector.
static std::function<void(RefusalFixture&)> BootField(size_t at, uint16_t value) {
  return [=](RefusalFixture& f) { Put16(f.image, at, value); };
}

// A refusal of a volume of another kind, made by mkfs.fat.
static std::function<void(RefusalFixture&)> FormattedAs(const char* options, uint32_t kilobytes) {
  return [=](RefusalFixture& f) {
    ScratchFolder scratch;
    fs::path other = scratch.path() / "other.img";
    RunTool(std::string("mkfs.fat -C ") + options + " " + Quoted(other) + " " +
            std::to_string(kilobytes));
    f.image = ReadFile(other);  // empty if mkfs.fat failed
  };
}

// A disk of 4M whose first sector mpartition made a partition table, with
// one FAT partition in it.
static void Partitioned(RefusalFixture& f) {
  ScratchFolder scratch;
  fs::path disk = scratch.path() / "disk.img";
  fs::path settings = scratch.path() / "mtoolsrc";
  WriteFile(disk, Bytes(4 << 20, 0));
  std::string drive = "drive p: file=\"" + disk.string() + "\" partition=1\n";
  WriteFile(settings, Bytes(drive.begin(), drive.end()));
  std::string tool = "MTOOLSRC='" + settings.string() + "' mpartition ";
  RunTool(tool + "-I p: && " + tool + "-c -t 8 -h 16 -s 32 p:");
  f.image = ReadFile(disk);
}

const std::vector<ImageRefusal>& ImageRefusals() {
  static const std::vector<ImageRefusal> refusals = {
      {"chain_loops", [](RefusalFixture& f) { Link(f, "QV.COM", 30, f.Chain("QV.COM")[10]); },
       "QV.COM", "cluster chain loops"},
      // Past the size a chain must still be sound: a loop there is damage.
      {"chain_loops_after_the_size",
       [](RefusalFixture& f) {
         Link(f, "TESK.COM", f.Chain("TESK.COM").size() - 1, f.Chain("TESK.COM")[0]);
       },
       "TESK.COM", "cluster chain loops"},
      {"chain_into_free_cluster",
       [](RefusalFixture& f) { Link(f, "VORGA.EXE", 1, RefusalFixture::kClusterCount + 1); },
       "VORGA.EXE", "cluster chain runs into a free cluster"},
      {"chain_past_the_volume",
       [](RefusalFixture& f) { Link(f, "QVMEX.OVL", 0, RefusalFixture::kClusterCount + 2); },
       "QVMEX.OVL", "cluster chain leaves the volume"},
      {"chain_into_bad_cluster", [](RefusalFixture& f) { Link(f, "QV.COM", 3, 0xFF7); }, "QV.COM",
       "cluster chain runs into a bad cluster"},
      {"chain_into_reserved_value", [](RefusalFixture& f) { Link(f, "QV.COM", 3, 0xFF0); },
       "QV.COM", "cluster chain runs into a reserved cluster"},
      {"chain_too_short", [](RefusalFixture& f) { Link(f, "DUMEL.EXE", 0, 0xFFF); }, "DUMEL.EXE",
       "cluster chain too short for the file's size"},
      {"chain_one_cluster_short",
       [](RefusalFixture& f) { Link(f, "DUMEL.EXE", f.Chain("DUMEL.EXE").size() - 2, 0xFFF); },
       "DUMEL.EXE", "cluster chain too short for the file's size"},
      // Cluster 1's FAT entry reads as an end of chain: a link there is refused.
      {"chain_into_cluster_1", [](RefusalFixture& f) { Link(f, "VORGA.EXE", 1, 1); }, "VORGA.EXE",
       "cluster chain runs into a reserved cluster"},
      {"size_past_the_volume",
       [](RefusalFixture& f) {
         size_t at = f.Entry("TESK.COM") + 28;
         Put16(f.image, at, 0xFFFF);
         Put16(f.image, at + 2, 0xFFFF);
       },
       "TESK.COM", "cluster chain too short for the file's size"},
      {"start_cluster_zero", [](RefusalFixture& f) { Put16(f.image, f.Entry("TESK.COM") + 26, 0); },
       "TESK.COM", "cluster chain too short for the file's size"},
      {"start_cluster_past_the_volume",
       [](RefusalFixture& f) { Put16(f.image, f.Entry("TESK.COM") + 26, 0xFEF); }, "TESK.COM",
       "cluster chain leaves the volume"},
      {"read_only", [](RefusalFixture& f) { f.image[f.Entry("VORGA.EXE") + 11] |= 0x01; },
       "VORGA.EXE", "read-only"},
      {"truncated_image", [](RefusalFixture& f) { f.image.resize(f.image.size() - 512); }, nullptr,
       "shorter than its volume"},
      {"empty_image", [](RefusalFixture& f) { f.image.clear(); }, nullptr,
       "not a FAT12 diskette image"},
      {"random_bytes", [](RefusalFixture& f) { f.image = RandomBytes(368640, 5); }, nullptr,
       "not a FAT12 diskette image"},
      {"fat16_volume", FormattedAs("-F 16 -s 1", 2400), nullptr, "a FAT16 volume, not a diskette"},
      // The cluster count alone decides: 4084 is FAT12's most (here with
      // too short a FAT for them), 4085 FAT16's fewest.
      {"clusters_4084", BootField(19, 12 + 4084 * 2), nullptr, "FAT too short for its clusters"},
      {"clusters_4085", BootField(19, 12 + 4085 * 2), nullptr, "a FAT16 volume, not a diskette"},
      {"partitioned_disk", Partitioned, nullptr, "a partitioned disk, not a diskette"},
      {"fat32_volume", FormattedAs("-F 32 -s 1", 34000), nullptr, "a FAT32 volume, not a diskette"},
      {"sectors_of_1024_bytes", BootField(11, 1024), nullptr, "bytes per sector not 512"},
      {"three_sectors_a_cluster", [](RefusalFixture& f) { f.image[13] = 3; }, nullptr,
       "sectors per cluster not a power of two"},
      {"no_sectors_a_cluster", [](RefusalFixture& f) { f.image[13] = 0; }, nullptr,
       "sectors per cluster not a power of two"},
      {"no_reserved_sector", BootField(14, 0), nullptr, "no reserved sector"},
      {"three_fats", [](RefusalFixture& f) { f.image[16] = 3; }, nullptr, "FAT count not 1 or 2"},
      {"no_fat", [](RefusalFixture& f) { f.image[16] = 0; }, nullptr, "FAT count not 1 or 2"},
      {"no_root_entries", BootField(17, 0), nullptr, "no root directory entries"},
      {"no_total_sectors", BootField(19, 0), nullptr, "total sectors 0"},
      {"media_byte_00", [](RefusalFixture& f) { f.image[21] = 0; }, nullptr,
       "media byte not F0 or F8"},
      {"fat_too_short", BootField(22, 1), nullptr, "FAT too short for its clusters"},
      // Two sectors of FAT hold 682 entries: clusters 0 and 1, then 680 of
      // data. Past the FAT's check, 680 clusters of 2 sectors overrun the image.
      {"fat_full_with_680_clusters", BootField(19, 12 + 680 * 2), nullptr,
       "shorter than its volume"},
      {"fat_one_entry_short_for_681_clusters", BootField(19, 12 + 681 * 2), nullptr,
       "FAT too short for its clusters"},
      {"areas_fill_the_volume", BootField(19, 12), nullptr, "no room for data"},
      // 100 entries take 6.25 sectors: the root takes the seventh whole.
      {"root_of_100_entries_fills_the_volume",
       [](RefusalFixture& f) {
         Put16(f.image, 17, 100);
         Put16(f.image, 19, 12);
       },
       nullptr, "no room for data"},
      {"more_sectors_than_the_image", BootField(19, 722), nullptr, "shorter than its volume"},
      // Without a block, only the exact size and the media byte tell the format.
      {"no_block_and_another_media_byte",
       [](RefusalFixture& f) {
         std::fill(f.image.begin() + 11, f.image.begin() + 62, 0);
         f.image[512] = 0xF9;
       },
       nullptr, "not a FAT12 diskette image"},
      {"no_block_and_another_size",
       [](RefusalFixture& f) {
         std::fill(f.image.begin() + 11, f.image.begin() + 62, 0);
         f.image.resize(f.image.size() + 512);
       },
       nullptr, "not a FAT12 diskette image"},
  };
  return refusals;
}

void PrintTo(const ImageRefusal& refusal, std::ostream* out) { *out << refusal.name; }

// The files that fill MANY: ".", ".." and these take its one cluster's 32
// entries, LATE.DAT the first of its second sector.
static std::string ManyName(int number) {
  return number == kManyLateFile ? "LATE.DAT" : "M" + std::to_string(10 + number) + ".DAT";
}

bool MakeCrossLinkFixture(RefusalFixture* fixture) {
  ScratchFolder scratch;
  fs::path image = scratch.path() / "diskette.img";
  fs::path inner = scratch.path() / "INNER.DAT";
  DisketteFile other{"OTHER.DAT", RandomBytes(3000, 12), {}};
  if (!MakeStandardDiskette(image, "360K") || !PutFiles(image, {other}) ||
      !WriteFile(inner, RandomBytes(2048, 13)) ||
      RunTool("mcopy -i '" + image.string() + "' '" + inner.string() + "' ::/FILL/") != 0 ||
      RunTool("mmd -i '" + image.string() + "' ::/MANY") != 0) {
    return false;
  }
  std::string many = "mcopy -i '" + image.string() + "'";
  for (int number = 0; number < kManyFiles; ++number) {
    fs::path part = scratch.path() / ManyName(number);
    WriteFile(part, RandomBytes(100, 30 + static_cast<uint32_t>(number)));
    many += " '" + part.string() + "'";
  }
  if (RunTool(many + " ::/MANY/") != 0) {
    return false;
  }
  std::vector<std::string> owners = {"OTHER.DAT", "FILL", "FILL/INNER.DAT", "MANY",
                                     "MANY/LATE.DAT"};
  for (const DisketteFile& target : MakeStandardSet(kStandardDisketteSeed)) {
    owners.push_back(target.name);
  }
  for (const std::string& owner : owners) {
    if (!ClustersOf(image, owner, &fixture->chains[owner])) {
      return false;
    }
  }
  fixture->image = ReadFile(image);
  return true;
}

// Points the entry of file at the first cluster of target's chain, or of
// the cluster that holds byte at of it.
static void StartIn(RefusalFixture& f, const char* file, const char* target, uint32_t at = 0) {
  Put16(f.image, f.Entry(file) + 26, f.Chain(target).at(at / 1024));
}

// The offset of the entry named name in the subdirectory directory.
static size_t FindEntryIn(const RefusalFixture& f, const char* directory, const char* name) {
  BlockLayout layout = ReadBlockLayout(f.image.data());
  for (uint16_t cluster : f.Chain(directory)) {
    uint32_t offset = layout.dataOffset + (cluster - 2u) * layout.clusterBytes;
    uint32_t at = FindRootEntryAt(f.image.data(), offset, layout.clusterBytes / kEntryBytes, name,
                                  kAttributeLabel);
    if (at != 0) {
      return at;
    }
  }
  return 0;
}

// Renames the root entry of name to dotName, as no tool would: an 8.3
// name, space-filled, that starts with a dot.
static void RenameEntry(RefusalFixture& f, const char* name, const char (&dotName)[12]) {
  std::copy(dotName, dotName + 11, f.image.begin() + static_cast<ptrdiff_t>(f.Entry(name)));
}

const std::vector<CrossLink>& CrossLinks() {
  // QV.COM's anchored site, ten bytes before its anchor at 0x9321.
  constexpr uint32_t kQvSite = 0x9321 - 10;
  static const std::vector<CrossLink> links = {
      {"other_file_starts_in_the_patch_site",
       [](RefusalFixture& f) { StartIn(f, "OTHER.DAT", "QV.COM", kQvSite); }, "QV.COM",
       "shares a cluster with OTHER.DAT"},
      // Its two clusters become its first and VORGA.EXE's last.
      {"subdirectory_file_merges_into_the_chain",
       [](RefusalFixture& f) { Link(f, "FILL/INNER.DAT", 0, f.Chain("VORGA.EXE").back()); },
       "VORGA.EXE", "shares a cluster with FILL\\INNER.DAT"},
      {"subdirectory_runs_into_the_chain",
       [](RefusalFixture& f) {
         Link(f, "FILL", f.Chain("FILL").size() - 1, f.Chain("DUMEL.EXE")[1]);
       },
       "DUMEL.EXE", "shares a cluster with the directory FILL"},
      // OTHER.DAT, its entry moved before FILL's, runs into FILL, and FILL
      // is still read: INNER.DAT in it starts in QV.COM's second cluster.
      {"subdirectory_reached_by_another_chain",
       [](RefusalFixture& f) {
         std::swap_ranges(f.image.begin() + static_cast<ptrdiff_t>(f.Entry("FILL")),
                          f.image.begin() + static_cast<ptrdiff_t>(f.Entry("FILL") + kEntryBytes),
                          f.image.begin() + static_cast<ptrdiff_t>(f.Entry("OTHER.DAT")));
         Link(f, "OTHER.DAT", f.Chain("OTHER.DAT").size() - 1, f.Chain("FILL")[0]);
         // Its size then covers the longer chain, which fsck.fat would cut short.
         size_t size = (f.Chain("OTHER.DAT").size() + f.Chain("FILL").size()) * 1024;
         Put16(f.image, f.Entry("OTHER.DAT") + 28, static_cast<uint32_t>(size));
         Put16(f.image, f.Entry("OTHER.DAT") + 30, static_cast<uint32_t>(size >> 16));
         Put16(f.image, FindEntryIn(f, "FILL", "INNER.DAT") + 26, f.Chain("QV.COM")[1]);
       },
       "QV.COM", "shares a cluster with FILL\\INNER.DAT"},
      // A name that starts with a dot is a file's or directory's like any
      // other; only a subdirectory's "." and ".." are passed over.
      {"dot_named_file_starts_in_the_patch_site",
       [](RefusalFixture& f) {
         StartIn(f, "OTHER.DAT", "QV.COM", kQvSite);
         RenameEntry(f, "OTHER.DAT", ".OTHER  DAT");
       },
       "QV.COM", "shares a cluster with .OTHER.DAT"},
      {"file_of_a_dot_named_subdirectory_starts_in_the_patch_site",
       [](RefusalFixture& f) {
         Put16(f.image, FindEntryIn(f, "FILL", "INNER.DAT") + 26,
               f.Chain("QV.COM").at(kQvSite / 1024));
         RenameEntry(f, "FILL", ".SUB       ");
       },
       "QV.COM", "shares a cluster with .SUB\\INNER.DAT"},
      // Two targets' entries on one chain: each one's open names the other.
      {"tesk_on_qv_opening_qv", [](RefusalFixture& f) { StartIn(f, "TESK.COM", "QV.COM"); },
       "QV.COM", "shares a cluster with TESK.COM"},
      {"tesk_on_qv_opening_tesk", [](RefusalFixture& f) { StartIn(f, "TESK.COM", "QV.COM"); },
       "TESK.COM", "shares a cluster with QV.COM"},
      {"dumel_on_vorga_opening_vorga",
       [](RefusalFixture& f) { StartIn(f, "DUMEL.EXE", "VORGA.EXE"); }, "VORGA.EXE",
       "shares a cluster with DUMEL.EXE"},
      // On diskettes of two sectors a cluster, an entry in a subdirectory
      // cluster's second sector counts as much as one in its first.
      {"file_in_a_subdirectory_clusters_second_sector",
       [](RefusalFixture& f) {
         Put16(f.image, FindEntryIn(f, "MANY", "LATE.DAT") + 26,
               f.Chain("QV.COM").at(kQvSite / 1024));
       },
       "QV.COM", "shares a cluster with MANY\\LATE.DAT"},
      // The volume's last cluster, free, becomes OTHER.DAT's first, and leads
      // into QV.COM's patch site.
      {"other_file_runs_from_the_last_cluster_into_the_chain",
       [](RefusalFixture& f) {
         BlockLayout layout = ReadBlockLayout(f.image.data());
         uint16_t last = static_cast<uint16_t>(
             (layout.totalSectors * layout.sectorBytes - layout.dataOffset) / layout.clusterBytes +
             1);
         Put16(f.image, f.Entry("OTHER.DAT") + 26, last);
         SetFatEntry(f.image, last, f.Chain("QV.COM").at(kQvSite / 1024));
       },
       "QV.COM", "shares a cluster with OTHER.DAT"},
      {"dumel_on_vorga_opening_dumel",
       [](RefusalFixture& f) { StartIn(f, "DUMEL.EXE", "VORGA.EXE"); }, "DUMEL.EXE",
       "shares a cluster with VORGA.EXE"},
  };
  return links;
}

void PrintTo(const CrossLink& link, std::ostream* out) { *out << link.name; }
