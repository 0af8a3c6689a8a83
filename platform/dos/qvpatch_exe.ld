/* QVPATCH.EXE: an MZ executable without relocations.

   File: a 32-byte header, then the image (code, read-only data, data).
   Memory, from the load segment on: the image, the zeroed static data, the
   8,192-byte stack (together one group of at most 64 KiB, with CS = DS =
   SS = ES), then the 60,000-byte WorkBuffer in a segment of its own. The
   header's minimum allocation reserves everything past the image, so DOS
   refuses to start the program when that much memory is not free. */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 8192;
WORK_BUFFER_SIZE = 60000;
HEADER_SIZE = 32;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                               /* "MZ" */
    SHORT(__file_size % 512)                    /* bytes in the last page */
    SHORT((__file_size + 511) / 512)            /* pages of 512 bytes */
    SHORT(0)                                    /* relocations */
    SHORT(HEADER_SIZE / 16)                     /* header paragraphs */
    SHORT(__extra_paragraphs)                   /* minimum allocation */
    SHORT(__extra_paragraphs)                   /* maximum allocation */
    SHORT(0)                                    /* SS, from the load segment */
    SHORT(__stack_top)                          /* SP */
    SHORT(0)                                    /* checksum */
    SHORT(_start)                               /* IP */
    SHORT(0)                                    /* CS, from the load segment */
    SHORT(0x1C)                                 /* relocation table */
    SHORT(0)                                    /* overlay number */
    LONG(0)
  }

  .text 0 : AT(HEADER_SIZE)
  {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data :
  {
    *(.data .data.*)
    /* Never empty, so that the image always ends here. */
    BYTE(0)
  }
  __image_end = .;
  __file_size = HEADER_SIZE + __image_end;

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    __bss_end = .;
  }
  __bss_size = __bss_end - __bss_start;

  .stack (NOLOAD) : ALIGN(16)
  {
    . += STACK_SIZE;
  }
  __stack_top = .;

  __work_buffer_offset = ALIGN(__stack_top, 16);
  __work_buffer_paragraph = __work_buffer_offset / 16;
  __memory_end = __work_buffer_offset + WORK_BUFFER_SIZE;
  __extra_paragraphs = (__memory_end - __image_end + 15) / 16 + 1;

  /* What must never be in this program. */
  .ctors_check (NOLOAD) : { KEEP(*(.init_array* .ctors* .fini_array* .dtors*)) }
  .got_check (NOLOAD) : { *(.got .got.* .plt .plt.* .igot* .iplt* .rel.* .rela.*) }
  ASSERT(SIZEOF(.ctors_check) == 0, "static constructors or destructors are not allowed")
  ASSERT(SIZEOF(.got_check) == 0, "a GOT or PLT appeared: build without PIC")
  ASSERT(__stack_top < 0x10000, "code, data, static data and stack exceed 64 KiB")
  ASSERT(LOADADDR(.data) + SIZEOF(.data) == __file_size,
         "the file would not end where the header says")
  ASSERT(__extra_paragraphs < 0x10000, "the header cannot hold the memory needed")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.debug*) *(.gnu.*) }
}
