/*
 * Turns a Windows error code into a short text: codes of like meaning share one fixed phrase, and
 * a code not listed is shown by its number.
 */
#include "platform/windows/system_reason.h"

#include <stdio.h>

const char* SystemReason(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_SHARING_VIOLATION:
      return "open in another program";
    case ERROR_LOCK_VIOLATION:
      return "Resource temporarily unavailable";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return "Broken pipe";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    default: {
      // One buffer serves all unlisted codes, so the next such call overwrites the text. The
      // longest takes 14 characters, ten digits and the end, 25 bytes.
      static char text[32];
      snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(error));
      return text;
    }
  }
}
