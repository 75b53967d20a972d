# FMU-state images written by one build and read by another.  The build of
# HOST and LIBRARY (run under EMULATOR when given) and, with LINUX_HOST and
# LINUX_LIBRARY, the Linux build each write an image (state_image_host
# write, which then steps on from its own state); every build reads every
# image (state_image_host read).  Then:
#   - every reading begins with the transcript of the writer's own
#     continuation, byte for byte: the state steps on with the bits it steps
#     on with where it was written;
#   - every reading gives the same transcript, byte for byte: the state steps
#     on with the same bits and the damaged copies get the same answers,
#     whichever build wrote the image and whichever reads it;
#   - the image of a deserialized state is the reading build's own image of
#     that state, byte for byte: nothing of the state is lost or changed on
#     the way, and a build's images stay as it writes them;
#   - the two builds' images differ in length (their model data records
#     have other layouts), so the readings really cross them.
# Files go to OUTPUT_DIR: from-<build>/ the images and the writer's
# continuation.txt, <writer>-read-by-<reader>.txt and .img the readings.
cmake_minimum_required(VERSION 3.25)
set(builds this)
set(this_command ${EMULATOR} ${HOST})
set(this_library ${LIBRARY})
if(LINUX_HOST)
  list(APPEND builds linux)
  set(linux_command ${LINUX_HOST})
  set(linux_library ${LINUX_LIBRARY})
endif()
foreach(build ${builds})
  if(NOT EXISTS "${${build}_library}")
    message(FATAL_ERROR "missing ${${build}_library} (the Linux build: "
                        "cmake --build --preset default --target state_image_host)")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUTPUT_DIR})
foreach(build ${builds})
  file(MAKE_DIRECTORY ${OUTPUT_DIR}/from-${build})
  execute_process(COMMAND ${${build}_command} write ${${build}_library} ${OUTPUT_DIR}/from-${build}
    OUTPUT_FILE ${OUTPUT_DIR}/from-${build}/continuation.txt ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${build}: writing the image failed (${status}):\n${errors}")
  endif()
  file(SIZE ${OUTPUT_DIR}/from-${build}/state.img bytes)
  message(STATUS "${build} writes an image of ${bytes} bytes")
  set(${build}_bytes ${bytes})
endforeach()
if(LINUX_HOST AND this_bytes EQUAL linux_bytes)
  message(FATAL_ERROR "the two builds' images have one length: nothing crosses layouts")
endif()

set(first)
foreach(writer ${builds})
  foreach(reader ${builds})
    set(reading ${OUTPUT_DIR}/${writer}-read-by-${reader})
    execute_process(
      COMMAND ${${reader}_command} read ${${reader}_library} ${OUTPUT_DIR}/from-${writer}
              ${reading}.img
      OUTPUT_FILE ${reading}.txt ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${reader} reading the image of ${writer} failed (${status}):\n${errors}")
    endif()
    file(READ ${OUTPUT_DIR}/from-${writer}/continuation.txt continuation)
    file(READ ${reading}.txt transcript)
    string(FIND "${transcript}" "${continuation}" at)
    if(NOT at EQUAL 0 OR continuation STREQUAL "")
      message(FATAL_ERROR "${writer} read by ${reader} steps otherwise than ${writer} steps on "
                          "from its own state (${OUTPUT_DIR}/from-${writer}/continuation.txt)")
    endif()
    if(NOT first)
      set(first ${reading}.txt)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first} ${reading}.txt
      RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      execute_process(COMMAND diff ${first} ${reading}.txt OUTPUT_VARIABLE lines)
      string(SUBSTRING "${lines}" 0 3000 lines)
      message(FATAL_ERROR "${writer} read by ${reader} steps otherwise than ${first}:\n${lines}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${reading}.img
                            ${OUTPUT_DIR}/from-${reader}/state.img
      RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      message(FATAL_ERROR "${reader} made another image of the state ${writer} wrote than of its own")
    endif()
    message(STATUS "${writer} read by ${reader}: the writer's steps and the reader's own image")
  endforeach()
endforeach()
