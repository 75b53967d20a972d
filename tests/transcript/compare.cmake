# The DLL's transcript against the Linux library's: both hosts run now, and
# their outputs must be the same bytes.  Shows the start of the difference.
cmake_minimum_required(VERSION 3.25)
foreach(side WIN32 LINUX)
  if(NOT EXISTS ${${side}_HOST} OR NOT EXISTS ${${side}_LIBRARY})
    message(FATAL_ERROR "missing ${${side}_HOST} or ${${side}_LIBRARY} (the Linux build: "
                        "cmake --build --preset default --target transcript_host)")
  endif()
endforeach()
set(win32_out ${OUTPUT_DIR}/compare-win32.txt)
set(linux_out ${OUTPUT_DIR}/compare-linux64.txt)
execute_process(COMMAND ${EMULATOR} ${WIN32_HOST} ${WIN32_LIBRARY}
  OUTPUT_FILE ${win32_out} ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the Windows host failed (${status}):\n${errors}")
endif()
execute_process(COMMAND ${LINUX_HOST} ${LINUX_LIBRARY}
  OUTPUT_FILE ${linux_out} ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the Linux host failed (${status}):\n${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${win32_out} ${linux_out}
  RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  execute_process(COMMAND diff ${linux_out} ${win32_out} OUTPUT_VARIABLE lines)
  string(SUBSTRING "${lines}" 0 3000 lines)
  message(FATAL_ERROR "the transcripts differ (< Linux, > Windows):\n${lines}")
endif()
file(SIZE ${win32_out} bytes)
message(STATUS "the transcripts are the same ${bytes} bytes")
