// The rules of the language the core is written in, and the few names they
// need. The core (driver/, fileio/, patch/) and the service declarations it
// calls are written in the common subset of C89 and C++17: the hosts compile
// them as C++, and the DOS program's 8086 compiler compiles them as C, after
// GNU cpp. That compiler has a 16-bit int and a 32-bit long, drops every
// prototype before it generates code, and warns about little. Every core
// header includes this one; `make lint` compiles each core file as C89 with a
// compiler of the same widths to hold the core to these rules:
//
// - Include guards, not #pragma once. A constant declared in a header, or
//   one that sizes an array or initialises a static, is a macro typed by a
//   cast, #define kDirectorySize ((uint16_t)400), or an enumerator; any other
//   is a file-local static const. No constexpr, nullptr (write 0), C++ casts
//   (write C casts), references, classes, namespaces, overloads, default
//   arguments or inline functions.
// - Declarations come first in a block, and never in a for statement.
// - A struct or enum is named through a typedef: typedef struct X {...} X;
// - bool, true and false come from here (a byte in C); QV_NORETURN marks a
//   function that does not return.
// - An argument travels as its own type promoted to int, not as the
//   parameter's: give a uint32_t parameter a 32-bit value (cast a constant:
//   (uint32_t)0), and give no parameter a type narrower than int, which the
//   check cannot tell from a mismatch: a byte parameter is a ByteArg, and no
//   parameter is a bool.
// - Every enumerator fits a 16-bit int (-32,768 to 32,767).
// - Comments may be //: GNU cpp removes them before the DOS compiler runs.
#ifndef QV_PLATFORM_COMMON_SUBSET_H
#define QV_PLATFORM_COMMON_SUBSET_H

#include <stdint.h>

#ifdef __cplusplus
#define QV_NORETURN [[noreturn]]
typedef uint8_t ByteArg;
#else
#define QV_NORETURN
typedef unsigned char bool;
#define true 1
#define false 0
// Without prototypes a byte is passed as an int: declared so in C, the
// parameter says what is pushed.
typedef unsigned int ByteArg;
#endif

#endif
