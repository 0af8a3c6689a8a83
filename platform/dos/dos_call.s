! The register-level calls into DOS, for the compiled code's calling
! convention (bcc -c -f): the first argument in AX, the others on the stack,
! removed by the caller; the result in AX (AL for a byte). BP, SI, DI, DS
! and ES are kept for the caller. The 8086 code keeps nothing in the upper
! halves of 32-bit registers or in FS and GS, so a resident program that
! changes them around int 21h cannot disturb it.

        .globl  _gPspSegment

        .text

! bool CallDos(DosRegisters* registers, uint16_t dataSegment)
! AX, BX, CX and DX from registers, DS = dataSegment for the call, and the
! four registers back into registers afterwards; false when DOS sets carry.
        export  _CallDos
_CallDos:
        push    bp
        mov     bp,sp
        push    si
        push    ds
        push    es
        mov     si,ax
        push    4[bp]
        mov     bx,2[si]
        mov     cx,4[si]
        mov     dx,6[si]
        mov     ax,[si]
        pop     ds
        int     $21
        pop     es                      ! pops and moves keep the carry flag
        pop     ds
        mov     [si],ax
        mov     2[si],bx
        mov     4[si],cx
        mov     6[si],dx
        sbb     ax,ax                   ! -1 with carry, else 0
        inc     ax
        pop     si
        pop     bp
        ret

! void DosTerminate(void)
! Offset 0 of the program segment prefix holds the terminate call (int 20h),
! which closes the program's files and ends it with exit status 0.
        export  _DosTerminate
_DosTerminate:
        push    [_gPspSegment]
        xor     ax,ax
        push    ax
        retf
