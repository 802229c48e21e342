/* Bare-metal start of the self-test on a Cortex-M7 board: the vector table,
 * the copy of the initialised data, the cleared zero-initialised data, the
 * floating-point unit switched on, then main. Output and the exit status go
 * to the debugger (here QEMU) through semihosting. */
#include <stdint.h>
#include <string.h>

#include "semihosting.h"

extern uint32_t __data_load, __data_start, __data_end, __bss_start, __bss_end, __stack_top;
int main(void);

/* Semihosting: an operation number in r0, its argument block in r1, and the
 * breakpoint the debugger answers. */
static int32_t semihost(int32_t op, const void *arg) {
    register int32_t r0 __asm__("r0") = op;
    register const void *r1 __asm__("r1") = arg;
    __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

void qz_semihost_write(const char *text) { semihost(0x04, text); /* SYS_WRITE0 */ }

void qz_semihost_exit(int status) {
    /* SYS_EXIT with ADP_Stopped_ApplicationExit, or a run-time error. */
    semihost(0x18, (const void *)(uintptr_t)(status == 0 ? 0x20026u : 0x20023u));
    for (;;) {
    }
}

void qz_reset(void) {
    memcpy(&__data_start, &__data_load, (size_t)((char *)&__data_end - (char *)&__data_start));
    memset(&__bss_start, 0, (size_t)((char *)&__bss_end - (char *)&__bss_start));
    /* Full access to coprocessors 10 and 11: the FPU. */
    volatile uint32_t *cpacr = (volatile uint32_t *)0xE000ED88u;
    *cpacr |= 0xFu << 20;
    __asm__ volatile("dsb\n\tisb" ::: "memory");
    qz_semihost_exit(main());
}

static void qz_fault(void) {
    qz_semihost_write("qzrad self-test: fault\n");
    qz_semihost_exit(1);
}

/* Initial stack, reset, then NMI, hard fault, memory, bus and usage faults. */
__attribute__((section(".vectors"), used)) static void (*const qz_vectors[8])(void) = {
    (void (*)(void))(&__stack_top), qz_reset, qz_fault, qz_fault, qz_fault, qz_fault, qz_fault, 0,
};
