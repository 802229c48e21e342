cmake_minimum_required(VERSION 3.25)
# Runs the self-test on the emulated Cortex-M7 board and checks its output
# (semihosting writes to the emulator's standard error):
# every step passed, and the digests are those of tests/golden/digests.txt.
# cmake -DQEMU=... -DELF=... -DDIGESTS=... -P run_selftest.cmake
execute_process(
  COMMAND ${QEMU} -M mps2-an500 -nographic -monitor none -serial none
          -semihosting-config enable=on,target=native -kernel ${ELF}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc TIMEOUT 500)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the self-test exited with ${rc}")
endif()
if(NOT out MATCHES "qzrad self-test: passed")
  message(FATAL_ERROR "the self-test did not pass")
endif()
file(STRINGS ${DIGESTS} lines REGEX "^[a-z_0-9]+ [0-9a-f]+$")
set(n 0)
foreach(line ${lines})
  if(NOT out MATCHES "digest ${line}\n")
    message(FATAL_ERROR "digest differs from x86-64's: ${line}")
  endif()
  math(EXPR n "${n} + 1")
endforeach()
if(n EQUAL 0)
  message(FATAL_ERROR "no digests in ${DIGESTS}")
endif()
message("all ${n} digests as on x86-64")
