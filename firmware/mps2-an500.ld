/* The self-test on the MPS2 board with the AN500 image (a Cortex-M7), as
 * QEMU emulates it: code and constants in the 4 MB of SSRAM1 at 0, data,
 * stack and the small instance's blocks in the 4 MB of SSRAM2/3 at
 * 0x20000000, the blocks of the larger detectors in the 16 MB of PSRAM at
 * 0x60000000. */
MEMORY
{
    CODE  (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
    PSRAM (rw)  : ORIGIN = 0x60000000, LENGTH = 16M
}

ENTRY(qz_reset)

SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        *(.text*)
        *(.rodata*)
        . = ALIGN(8);
    } > CODE

    .ARM.exidx : { *(.ARM.exidx*) } > CODE

    __data_load = LOADADDR(.data);
    .data : {
        __data_start = .;
        *(.data*)
        . = ALIGN(8);
        __data_end = .;
    } > RAM AT > CODE

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(8);
        __bss_end = .;
    } > RAM

    __stack_top = ORIGIN(RAM) + LENGTH(RAM);
    __psram_start = ORIGIN(PSRAM);
    __psram_size = LENGTH(PSRAM);
}
