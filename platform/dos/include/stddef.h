/* The standard definitions for the DOS compiler, bcc: near pointers of 16
   bits. */
#ifndef QVPATCH_DOS_STDDEF_H
#define QVPATCH_DOS_STDDEF_H

typedef unsigned int size_t;
typedef int ptrdiff_t;
#define NULL 0

#endif
