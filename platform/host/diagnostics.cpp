#include "platform/host/diagnostics.h"

#include <string.h>

#include "platform/host/host_os.h"

namespace {

// The longest diagnostic written, with its line end.
constexpr uint32_t kMostLineBytes = 3 * kHostPathMax;

// A line being built, cut at its size, never in the middle of an escape:
// once a piece does not fit, nothing after it is added either, so that what
// is shown is the line's start and never a line with a hole in it.
struct Line {
  char bytes[kMostLineBytes];
  uint32_t used;
  bool full;
};

void Append(Line* line, const char* bytes, uint32_t count) {
  if (line->full || line->used + count >= kMostLineBytes) {
    line->full = true;
    return;
  }
  memcpy(line->bytes + line->used, bytes, count);
  line->used += count;
}

// The length of the UTF-8 character of a printable letter at text, or 0:
// a byte that starts no well-formed sequence, or one of the C1 controls.
uint32_t PrintableCharacterLength(const uint8_t* text) {
  uint8_t lead = text[0];
  uint32_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4) {
    return 0;
  }
  for (uint32_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) {
      return 0;
    }
  }
  bool overlong = (lead == 0xE0 && text[1] < 0xA0) || (lead == 0xF0 && text[1] < 0x90);
  bool surrogate = lead == 0xED && text[1] >= 0xA0;
  bool beyondUnicode = lead == 0xF4 && text[1] >= 0x90;
  bool c1Control = lead == 0xC2 && text[1] < 0xA0;
  return overlong || surrogate || beyondUnicode || c1Control ? 0 : length;
}

// The control bytes that C names, and the letters of their names.
const char kNamedControls[] = "\a\b\t\n\v\f\r";
const char kControlNames[] = "abtnvfr";

// text with each byte that is not printable escaped as `ls -b` does: a C
// escape where there is one, else three octal digits. A backslash stays as
// it is: on Windows it separates a path's folders, and on a diskette it
// separates a subdirectory from the file named in it.
void AppendEscaped(Line* line, const char* text) {
  const uint8_t* at = reinterpret_cast<const uint8_t*>(text);
  while (*at != 0) {
    uint8_t byte = *at;
    const char* named = strchr(kNamedControls, byte);
    if (byte >= 0x20 && byte < 0x7F) {
      Append(line, reinterpret_cast<const char*>(at), 1);
    } else if (byte >= 0x80 && PrintableCharacterLength(at) > 0) {
      uint32_t length = PrintableCharacterLength(at);
      Append(line, reinterpret_cast<const char*>(at), length);
      at += length - 1;
    } else if (named != nullptr) {
      char escape[2] = {'\\', kControlNames[named - kNamedControls]};
      Append(line, escape, 2);
    } else {
      char octal[4] = {'\\', static_cast<char>('0' + (byte >> 6)),
                       static_cast<char>('0' + ((byte >> 3) & 7)),
                       static_cast<char>('0' + (byte & 7))};
      Append(line, octal, 4);
    }
    ++at;
  }
}

// The last line's subject and reason. Written by Diagnose, which a signal
// handler may call while it is being read: a line torn so is only ever
// shown as the reason of a later line.
char gLastLine[kMostLineBytes];

}  // namespace

const char* LastDiagnostic() { return gLastLine; }

// Whether the console's last byte left a line open on the file that
// standard error writes to. Set outside any signal handler; taken by a
// diagnostic, which may be written in one.
static volatile bool gConsoleLineOpen = false;
// Whether it left one open on standard output.
static bool gOutputLineOpen = false;

// Whether standard error writes where standard output does, asked once: -1
// before that.
static int gErrorSharesOutput = -1;

void RecordConsoleOutput(const char* bytes, uint32_t count) {
  if (count == 0) {
    return;
  }
  gOutputLineOpen = bytes[count - 1] != '\n';
  if (gErrorSharesOutput < 0) {
    gErrorSharesOutput = HostErrorSharesOutput() ? 1 : 0;
  }
  gConsoleLineOpen = gErrorSharesOutput == 1 && bytes[count - 1] != '\n';
}

bool ConsoleLineOpen() { return gOutputLineOpen; }

static bool TakeOpenConsoleLine() {
  bool open = gConsoleLineOpen;
  gConsoleLineOpen = false;
  return open;
}

// One write, so that a line never mixes with another, not even with one
// written by a signal handler meanwhile.
void Diagnose(const char* subject, const char* reason) {
  Line line;
  line.used = 0;
  line.full = false;
  if (TakeOpenConsoleLine()) {
    Append(&line, "\n", 1);
  }
  Append(&line, "qvpatch: ", 9);
  AppendEscaped(&line, subject);
  Append(&line, ": ", 2);
  AppendEscaped(&line, reason);
  uint32_t from = line.bytes[0] == '\n' ? 10 : 9;  // after "qvpatch: "
  memcpy(gLastLine, line.bytes + from, line.used - from);
  gLastLine[line.used - from] = 0;
  line.bytes[line.used++] = '\n';
  HostWriteError(line.bytes, line.used);
}
