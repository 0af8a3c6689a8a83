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

! void DosReadKeyWithEcho(void)
! At the end of keys redirected from a file, function 01h returns at once,
! again and again: the prompt would come back without end. IOCTL tells a
! file (4400h: bit 7 of DL clear, no device) and its end (4406h: AL 0), and
! the run then ends there with errorlevel 1 (4C01h), as the other programs
! end at the end of their keys. The console is never asked for its input
! status, which there means only that no key is waiting. None of the calls
! takes an address, so DS may stay as it is.
        export  _DosReadKeyWithEcho
_DosReadKeyWithEcho:
        mov     ax,#$4400
        xor     bx,bx
        int     $21
        jc      ReadKey
        test    dl,#$80
        jnz     ReadKey
        mov     ax,#$4406
        int     $21
        jc      ReadKey
        test    al,al
        jnz     ReadKey
        mov     ax,#$4C01
        int     $21
ReadKey:
        mov     ah,#$01
        int     $21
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
