/* The program's first instructions. DOS has set CS and SS to the load
   segment and SP from the header, and DS = ES = the program segment prefix.
   This sets DS = ES = CS (the compiler assumes one segment for code, data and
   stack), loads the whole of ESP and clears EBP (the compiler addresses
   through them), zeroes the static data (DOS does not clear memory), records
   the segments, points FS at the WorkBuffer and enters the run, which never
   returns. */

        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        movw    %ds, %dx                /* the program segment prefix */
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cli
        movw    %ax, %ss
        movl    $__stack_top, %esp
        sti
        xorl    %ebp, %ebp
        cld

        movw    $__bss_start, %di
        movw    $__bss_size, %cx
        xorb    %al, %al
        rep stosb

        movw    %dx, gPspSegment
        movw    %cs, %ax
        movw    %ax, gDataSegment
        addw    $__work_buffer_paragraph, %ax
        movw    %ax, gWorkSegment
        movw    %ax, %fs

        calll   DosEntry
        /* DosEntry ends the program itself. */
1:      hlt
        jmp     1b
        .section .note.GNU-stack, "", @progbits
