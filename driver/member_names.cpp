#include "driver/member_names.h"

#include "fileio/overlay_directory.h"

const char kMemberNameList[49] = "VELMOR  VELKIS  VELQUO2 VELNUD  VELORA  VELHUMP ";

// Null while the cursor stands before the list.
static const char* gMemberCursor = nullptr;

void ResetMemberNames() { gMemberCursor = nullptr; }

bool NextMemberName(const char** name) {
  if (gMemberCursor == nullptr) {
    gMemberCursor = kMemberNameList;
  } else if (*gMemberCursor != 0) {
    gMemberCursor += kMemberNameLength;
  }
  if (*gMemberCursor == 0) {
    return false;
  }
  *name = gMemberCursor;
  return true;
}
