// The floor a patch run is measured against in make bench: the same durable
// work done with the fewest calls, and nothing checked.
//   floor_reference IMAGE:NAME,...:OFFSET=HEX,... ...
//   floor_reference --folder FILE:OFFSET=HEX,... ...
// For each FAT12 image: open it, read its boot sector, its first FAT, its
// root directory and the clusters of each named file (one read for each
// run of clusters that lie one after the other), write each HEX at its
// OFFSET in the image, flush it once, close it. For each file of a folder:
// open it, read it whole, write each HEX at its OFFSET, flush it, close it.
// The writes are the ones a run made, taken from its images or files before
// and after.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "floor_reference: %s\n", what.c_str());
  std::exit(1);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1) {
    parts.push_back(text.substr(from, at - from));
  }
  parts.push_back(text.substr(from));
  return parts;
}

struct Write {
  uint64_t offset;
  std::vector<uint8_t> bytes;
};

std::vector<Write> ParseWrites(const std::string& list) {
  std::vector<Write> writes;
  for (const std::string& item : Split(list, ',')) {
    if (item.empty()) {
      continue;
    }
    size_t equals = item.find('=');
    if (equals == std::string::npos || (item.size() - equals - 1) % 2 != 0) {
      Fail("not OFFSET=HEX: " + item);
    }
    Write write{std::strtoull(item.c_str(), nullptr, 10), {}};
    for (size_t at = equals + 1; at < item.size(); at += 2) {
      write.bytes.push_back(
          static_cast<uint8_t>(std::strtoul(item.substr(at, 2).c_str(), nullptr, 16)));
    }
    writes.push_back(write);
  }
  return writes;
}

void ReadAt(int fd, uint64_t offset, uint8_t* bytes, size_t count) {
  if (pread(fd, bytes, count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count)) {
    Fail("short read");
  }
}

void WriteAndFlush(int fd, const std::vector<Write>& writes) {
  for (const Write& write : writes) {
    if (pwrite(fd, write.bytes.data(), write.bytes.size(), static_cast<off_t>(write.offset)) !=
        static_cast<ssize_t>(write.bytes.size())) {
      Fail("short write");
    }
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    Fail("flush or close failed");
  }
}

uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// The 8.3 name as the directory holds it: "QV      COM".
std::string EntryName(const std::string& name) {
  std::string entry(11, ' ');
  size_t dot = name.find('.');
  entry.replace(0, std::min<size_t>(8, name.substr(0, dot).size()), name.substr(0, dot));
  if (dot != std::string::npos) {
    entry.replace(8, name.size() - dot - 1, name.substr(dot + 1));
  }
  return entry;
}

void PatchImage(const std::string& item) {
  std::vector<std::string> parts = Split(item, ':');
  if (parts.size() != 3) {
    Fail("not IMAGE:NAMES:WRITES: " + item);
  }
  int fd = open(parts[0].c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    Fail("cannot open " + parts[0]);
  }
  uint8_t boot[512];
  ReadAt(fd, 0, boot, sizeof boot);
  uint32_t sector = Get16(boot + 11);
  uint32_t perCluster = boot[13];
  uint32_t fatOffset = Get16(boot + 14) * sector;
  uint32_t fatBytes = Get16(boot + 22) * sector;
  uint32_t rootOffset = fatOffset + boot[16] * fatBytes;
  uint32_t rootBytes = Get16(boot + 17) * 32u;
  uint32_t dataOffset = rootOffset + (rootBytes + sector - 1) / sector * sector;
  uint32_t clusterBytes = perCluster * sector;
  std::vector<uint8_t> fat(fatBytes);
  ReadAt(fd, fatOffset, fat.data(), fat.size());
  std::vector<uint8_t> root(rootBytes);
  ReadAt(fd, rootOffset, root.data(), root.size());
  std::vector<uint8_t> data;
  for (const std::string& name : Split(parts[1], ',')) {
    std::string wanted = EntryName(name);
    for (uint32_t at = 0; at < rootBytes; at += 32) {
      if (std::memcmp(root.data() + at, wanted.data(), 11) != 0) {
        continue;
      }
      uint32_t left = root[at + 28] | root[at + 29] << 8 | root[at + 30] << 16 |
                      static_cast<uint32_t>(root[at + 31]) << 24;
      uint32_t cluster = Get16(root.data() + at + 26);
      auto next = [&](uint32_t of) {
        uint32_t pair = Get16(fat.data() + of + of / 2);
        return of & 1 ? pair >> 4 : pair & 0xFFF;
      };
      while (left > 0 && cluster >= 2 && cluster < 0xFF0) {
        uint32_t first = cluster;
        uint32_t count = 1;
        uint32_t after = next(cluster);
        while (after == cluster + 1 && count * clusterBytes < left) {
          cluster = after;
          ++count;
          after = next(cluster);
        }
        uint32_t bytes = std::min(count * clusterBytes, left);
        data.resize(bytes);
        ReadAt(fd, dataOffset + (first - 2) * uint64_t{clusterBytes}, data.data(), bytes);
        left -= bytes;
        cluster = after;
      }
      break;
    }
  }
  WriteAndFlush(fd, ParseWrites(parts[2]));
}

void PatchFile(const std::string& item) {
  size_t colon = item.rfind(':');
  if (colon == std::string::npos) {
    Fail("not FILE:WRITES: " + item);
  }
  std::string path = item.substr(0, colon);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    Fail("cannot open " + path);
  }
  static uint8_t whole[65536];
  if (pread(fd, whole, sizeof whole, 0) < 0) {
    Fail("cannot read " + path);
  }
  WriteAndFlush(fd, ParseWrites(item.substr(colon + 1)));
}

}  // namespace

int main(int argc, char** argv) {
  bool folder = argc > 1 && std::strcmp(argv[1], "--folder") == 0;
  for (int i = folder ? 2 : 1; i < argc; ++i) {
    if (folder) {
      PatchFile(argv[i]);
    } else {
      PatchImage(argv[i]);
    }
  }
  return 0;
}
