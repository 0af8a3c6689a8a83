! The program's first instructions. DOS has set CS and SS to the load
! segment, SP from the header, and DS = ES = the program segment prefix.
! The compiled code assumes one segment for code, data and stack, so this
! sets DS = ES = CS, zeroes the static data (DOS does not clear memory),
! records the segments and enters the run, which ends the program itself.
!
! The header places the WorkBuffer's segment at the paragraph where the
! stack ends: SP at entry, a multiple of 16, says where it lies.

        .globl  _DosEntry
        .globl  __edata
        .globl  __end

        .text
        entry   start
start:
        mov     dx,ds                   ! the program segment prefix
        mov     ax,cs
        mov     ds,ax
        mov     es,ax
        cld

        mov     di,#__edata
        mov     cx,#__end
        sub     cx,di
        xor     al,al
        rep
        stosb

        mov     [_gPspSegment],dx
        mov     ax,cs
        mov     [_gDataSegment],ax
        mov     bx,sp
        mov     cl,*4
        shr     bx,cl
        add     ax,bx
        mov     [_gWorkSegment],ax

        call    _DosEntry
halt:
        hlt
        jmp     halt

        .bss
        export  _gPspSegment
_gPspSegment:
        .blkw   1
        export  _gDataSegment
_gDataSegment:
        .blkw   1
        export  _gWorkSegment
_gWorkSegment:
        .blkw   1
