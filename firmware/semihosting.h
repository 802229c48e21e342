/* Output and exit through the debugger (semihosting), for the self-test. */
#ifndef QZ_SEMIHOSTING_H
#define QZ_SEMIHOSTING_H

void qz_semihost_write(const char *text);
void qz_semihost_exit(int status) __attribute__((noreturn));

#endif
