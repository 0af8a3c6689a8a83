#include "platform/host/whole_transfers.h"

bool ReadWhole(HostFile file, uint64_t offset, uint8_t* bytes, uint32_t count, const char** why) {
  for (uint32_t have = 0; have < count;) {
    uint32_t moved = 0;
    if (!HostReadAt(file, offset + have, bytes + have, count - have, &moved, why)) {
      return false;
    }
    if (moved == 0) {
      *why = "it ends before the bytes asked for";
      return false;
    }
    have += moved;
  }
  return true;
}

bool WriteWhole(HostFile file, uint64_t offset, const uint8_t* bytes, uint32_t count,
                const char** why) {
  for (uint32_t done = 0; done < count;) {
    uint32_t moved = 0;
    if (!HostWriteAt(file, offset + done, bytes + done, count - done, &moved, why)) {
      return false;
    }
    if (moved == 0) {
      *why = "no room to write";
      return false;
    }
    done += moved;
  }
  return true;
}
