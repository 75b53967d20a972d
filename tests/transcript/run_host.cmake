# Runs HOST LIBRARY (under EMULATOR when given) and writes its stdout to
# OUTPUT; fails when the host does.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${EMULATOR} ${HOST} ${LIBRARY}
  OUTPUT_FILE ${OUTPUT} ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${HOST} ${LIBRARY} failed (${status}):\n${errors}")
endif()
file(SIZE ${OUTPUT} bytes)
message(STATUS "${OUTPUT}: ${bytes} bytes")
