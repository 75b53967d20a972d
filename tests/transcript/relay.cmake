# The calls into Windows that steps make, under Wine's relay trace: the relay
# host makes STEPS and then 2 * STEPS steps (each an fmi2DoStep and an
# fmi2GetReal) between two marks.  The calls into KERNEL32, KERNELBASE and
# ntdll between the marks (msvcrt, the C runtime, does not count; Wine's
# relay leaves TlsGetValue, SetLastError and the critical sections out by
# itself) must not grow with the steps: a step makes none.
cmake_minimum_required(VERSION 3.25)
function(count_calls steps result)
  set(trace ${OUTPUT_DIR}/relay-${steps}.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEDEBUG=+relay ${EMULATOR} ${HOST} ${DLL} ${steps}
    ERROR_FILE ${trace} OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HOST} ${DLL} ${steps} failed (${status}); trace in ${trace}")
  endif()
  file(STRINGS ${trace} lines REGEX "relay-mark-|:Call (KERNEL32|KERNELBASE|kernel32|kernelbase|ntdll)\\.")
  set(inside FALSE)
  set(count 0)
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "relay-mark-begin")
      set(inside TRUE)
    elseif(line MATCHES "relay-mark-end")
      set(inside FALSE)
    elseif(inside AND line MATCHES ":Call ([A-Za-z0-9]+\\.[A-Za-z0-9_]+)")
      math(EXPR count "${count} + 1")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  message(STATUS "${steps} steps: ${count} calls into Windows between the marks (${names})")
  set(${result} ${count} PARENT_SCOPE)
endfunction()
math(EXPR twice "2 * ${STEPS}")
count_calls(${STEPS} once)
count_calls(${twice} doubled)
if(doubled GREATER once)
  message(FATAL_ERROR "${twice} steps made ${doubled} calls into Windows, ${STEPS} steps ${once}")
endif()
