#include "platform/host/run/overlay_members.h"

#include <stdio.h>
#include <string.h>

#include "platform/work_buffer.h"

void MemberName(uint16_t member, char name[kMemberNameLength + 1]) {
  memcpy(name, kOverlayMemberNames[member], kMemberNameLength + 1);
  for (int end = kMemberNameLength - 1; end >= 0 && name[end] == ' '; --end) {
    name[end] = 0;
  }
}

const char* MemberFault(uint16_t member, DirectoryEntry* entry, char* reason, size_t size) {
  if (!FindDirectoryEntry(kOverlayMemberNames[member], entry)) {
    return "missing from the directory";
  }
  if (!MemberFitsWorkBuffer(*entry)) {
    snprintf(reason, size, "%u paragraphs, outside 1 to %u", EntryParagraphs(*entry),
             kWorkBufferSize / 16U);
    return reason;
  }
  return nullptr;
}
