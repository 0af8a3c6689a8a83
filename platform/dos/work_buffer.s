! The WorkBuffer: a segment of its own after the stack, reached by loading
! its segment for each access. Offsets are below its size, so every access
! stays inside the segment. Calling convention as in dos_call.s.

        .globl  _gWorkSegment

        .text

! uint8_t WorkByte(uint16_t offset)
        export  _WorkByte
_WorkByte:
        mov     bx,ax
        push    ds
        mov     ds,[_gWorkSegment]
        mov     al,[bx]
        pop     ds
        xor     ah,ah
        ret

! void StoreWorkByte(uint16_t offset, uint8_t value)
        export  _StoreWorkByte
_StoreWorkByte:
        mov     bx,sp
        mov     dl,2[bx]
        mov     bx,ax
        push    ds
        mov     ds,[_gWorkSegment]
        mov     [bx],dl
        pop     ds
        ret

! bool FindWorkByte(uint8_t value, uint16_t from, uint16_t end, uint16_t* at)
! The lowest offset in from..end-1 that holds value, by one string scan.
        export  _FindWorkByte
_FindWorkByte:
        push    bp
        mov     bp,sp
        push    di
        mov     di,4[bp]
        mov     cx,6[bp]
        sub     cx,di
        jbe     absent                  ! end at or before from
        mov     es,[_gWorkSegment]
        cld
        repne
        scasb
        push    ds                      ! ES = DS again; flags unchanged
        pop     es
        jne     absent
        dec     di
        mov     bx,8[bp]
        mov     [bx],di
        mov     ax,*1
        pop     di
        pop     bp
        ret
absent:
        xor     ax,ax
        pop     di
        pop     bp
        ret
