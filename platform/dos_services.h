// The operating-system services the utility uses, one free function each.
//
// Which implementation is linked decides where the utility runs: the real
// interrupt 21h calls for DOS, the host's calls for Linux, or the scripted
// DOS of the tests. The core never knows which one it has.
//
// A file service returns false on failure (the carry flag on DOS); its
// outputs are then not set, and no error code is ever passed on. A read or
// write hands back the count it moved; the caller decides what a count other
// than the one asked means.
#ifndef QV_PLATFORM_DOS_SERVICES_H
#define QV_PLATFORM_DOS_SERVICES_H

#include "platform/common_subset.h"

// The current default drive: 0 for A, 1 for B and so on. Cannot fail.
uint8_t DosCurrentDrive();

// Writes the bytes of text before its '$' terminator to standard output.
void DosPrintString(const char* text);

// Waits for one key from standard input and echoes it. The key is not
// examined. At the end of keys redirected from a file, where no key can
// come, the run ends there (errorlevel 1 on DOS, status 1 on the hosts).
void DosReadKeyWithEcho();

// Opens a NUL-terminated "X:NAME" path for reading and writing together.
bool DosOpenReadWrite(const char* path, uint16_t* handle);

// Methods of DosMoveFilePointer.
#define kFromStart ((uint8_t)0)
#define kFromEnd ((uint8_t)2)

// Moves the file pointer by offset (a 32-bit quantity) and hands back the new
// position from the start of the file.
bool DosMoveFilePointer(uint16_t handle, ByteArg method, uint32_t offset, uint32_t* position);

// One read request into a buffer of the program's own data.
bool DosRead(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* moved);

// One read or write request between the file and the WorkBuffer, from its
// first byte. The WorkBuffer lies apart from the program's data on DOS.
bool DosReadWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved);
bool DosWriteWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved);

bool DosClose(uint16_t handle);

// Ends the process with exit status 0.
QV_NORETURN void DosTerminate();

#endif
