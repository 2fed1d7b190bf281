/* A Cortex-M firmware for QEMU's lm3s6965evb (256 KiB flash, 64 KiB RAM).
   The build's mark sits at a fixed address right after the vector table,
   in a slot of 768 bytes, the most a mark takes, so that a bootloader or a
   production tool finds it there in every build. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}

ENTRY(reset_handler)
_estack = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
  .vectors : { KEEP(*(.vectors)) } > FLASH

  /* Vestrel's mark: KEEP and the slot's size are all it needs. */
  .vestrel_mark 0x40 : { KEEP(*(.rodata.vestrel_mark)) . = 768; } > FLASH
  ASSERT(ADDR(.vestrel_mark) >= ADDR(.vectors) + SIZEOF(.vectors), "the vector table overlaps the mark")

  .text :
  {
    *(.text*)
    *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
    *(.iplt) *(.rel.iplt) *(.igot.plt)
    *(.rodata*)
    *(.ARM.extab*)
  } > FLASH
  .ARM.exidx : { *(.ARM.exidx*) } > FLASH

  _sidata = LOADADDR(.data);
  .data : { _sdata = .; *(.data*) . = ALIGN(4); _edata = .; } > RAM AT > FLASH
  .bss (NOLOAD) : { _sbss = .; *(.bss*) *(COMMON) . = ALIGN(4); _ebss = .; } > RAM

  .ARM.attributes 0 : { *(.ARM.attributes) }
  .comment 0 : { *(.comment) }
  .debug_info 0 : { *(.debug_info) }  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line) }  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_str 0 : { *(.debug_str) }  .debug_str_offsets 0 : { *(.debug_str_offsets) }
  .debug_aranges 0 : { *(.debug_aranges) }  .debug_frame 0 : { *(.debug_frame) }
  .debug_loclists 0 : { *(.debug_loclists) }  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_loc 0 : { *(.debug_loc) }  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_addr 0 : { *(.debug_addr) }
}
