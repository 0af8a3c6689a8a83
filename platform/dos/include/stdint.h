/* The fixed-width types for the DOS compiler, bcc, whose int is 16 bits
   and long 32. */
#ifndef QVPATCH_DOS_STDINT_H
#define QVPATCH_DOS_STDINT_H

typedef signed char int8_t;
typedef unsigned char uint8_t;
typedef int int16_t;
typedef unsigned int uint16_t;
typedef long int32_t;
typedef unsigned long uint32_t;
typedef unsigned int uintptr_t;

#endif
