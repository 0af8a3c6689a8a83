// The page's console and process: standard output and standard error reach
// the page byte for byte (web_library.js), every prompt is answered at once
// by a key that shows nothing, the local time is the browser's, and the end
// of the process hands its status to the page.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/host_os.h"

namespace {

// A prompt, as the console's last bytes before its key: as many as the
// longest stage prompt with its continue line, and more.
constexpr uint32_t kPromptBytes = 192;
constexpr uint32_t kMostPrompts = 8;

struct ShownText {
  char bytes[kPromptBytes];
  uint32_t length;
};

ShownText gSinceKey;  // the last bytes written since the last key
ShownText gAnswered[kMostPrompts];
uint32_t gAnsweredCount = 0;

void KeepShown(const char* bytes, uint32_t count) {
  if (count >= kPromptBytes) {
    memcpy(gSinceKey.bytes, bytes + count - kPromptBytes, kPromptBytes);
    gSinceKey.length = kPromptBytes;
    return;
  }
  uint32_t kept = gSinceKey.length + count > kPromptBytes ? kPromptBytes - count : gSinceKey.length;
  memmove(gSinceKey.bytes, gSinceKey.bytes + gSinceKey.length - kept, kept);
  memcpy(gSinceKey.bytes + kept, bytes, count);
  gSinceKey.length = kept + count;
}

bool AnsweredBefore(const ShownText& prompt) {
  for (uint32_t i = 0; i < gAnsweredCount; ++i) {
    if (gAnswered[i].length == prompt.length &&
        memcmp(gAnswered[i].bytes, prompt.bytes, prompt.length) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The local time as the browser tells it: year, month, day, hour, minute
// and second (web_library.js).
extern "C" void WebLocalTime(int32_t* fields);

// Every write reaches the page at once, so that the console's bytes and
// the diagnostics arrive in the order the run wrote them.
bool HostStartProcess() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  return true;
}

bool HostWriteOutput(const char* bytes, uint32_t count, const char** why) {
  KeepShown(bytes, count);
  if (fwrite(bytes, 1, count, stdout) != count) {
    *why = "write error";
    return false;
  }
  return true;
}

void HostWriteError(const char* bytes, uint32_t count) { fwrite(bytes, 1, count, stderr); }

// The page shows the two apart: the console in one place, the account in another.
bool HostErrorSharesOutput() { return false; }

void HostEnterKeyMode() {}
void HostLeaveKeyMode() {}

// The run goes on with nobody at the keyboard: each prompt is answered once.
// A prompt shown again would be answered by the same diskettes with the same
// outcome for ever, so there the keys end, as at the end of piped keys.
HostKeyOutcome HostReadKey(uint32_t, HostKey* key, const char**) {
  if (AnsweredBefore(gSinceKey) || gAnsweredCount == kMostPrompts) {
    return kHostKeysEnded;
  }
  gAnswered[gAnsweredCount++] = gSinceKey;
  gSinceKey.length = 0;
  key->length = 0;
  key->atConsole = true;
  return kHostKeyStruck;
}

// The page's own words: nobody types its keys, and a prompt shown again
// means the images chosen lack the diskette it asks for, which the user
// can choose and then patch again.
const char kHostPromptAgainAdvice[] = "choose that diskette's image too, then Patch again";
const char kHostKeysName[] = "the images chosen";
const char kHostEndOfKeys[] = "none held what was asked for";

bool HostEchoKey(const HostKey& key, const char** why) {
  return HostWriteOutput(key.echo, key.length, why);
}

// Nothing interrupts a run in a page: it runs to its end in one go.
void HostHoldInterrupts() {}
void HostReleaseInterrupts() {}

bool HostLocalCalendar(HostCalendar* now) {
  int32_t fields[6];
  WebLocalTime(fields);
  if (fields[0] < 0 || fields[0] > UINT16_MAX) {
    return false;
  }
  *now = {static_cast<uint16_t>(fields[0]), static_cast<uint8_t>(fields[1]),
          static_cast<uint8_t>(fields[2]),  static_cast<uint8_t>(fields[3]),
          static_cast<uint8_t>(fields[4]),  static_cast<uint8_t>(fields[5])};
  return true;
}

void HostEndProcess(int status) { exit(status); }
