# Runs WRITER (under EMULATOR when given) into a fresh FOLDER; fails when it
# does or writes nothing.  With LINUX_WRITER and LINUX_FOLDER, runs that one
# too and requires the two folders to hold the same files with the same
# bytes: a difference names the first differing file and byte offset.
cmake_minimum_required(VERSION 3.25)

# Runs writer [emulator] into folder and leaves the names of its files in
# ${out} (sorted).
function(write_files out folder writer)
  if(NOT EXISTS ${writer})
    message(FATAL_ERROR "missing ${writer} (the Linux build: "
                        "cmake --build --preset default --target file_writer)")
  endif()
  file(REMOVE_RECURSE ${folder})
  execute_process(COMMAND ${ARGN} ${writer} ${folder}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${writer} ${folder} failed (${status}):\n${output}${errors}")
  endif()
  file(GLOB names RELATIVE ${folder} ${folder}/*)
  list(SORT names)
  if(NOT names)
    message(FATAL_ERROR "${writer} wrote nothing into ${folder}")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

write_files(files ${FOLDER} ${WRITER} ${EMULATOR})
list(LENGTH files count)
if(NOT LINUX_WRITER)
  message(STATUS "${count} files written into ${FOLDER}")
  return()
endif()

write_files(linux_files ${LINUX_FOLDER} ${LINUX_WRITER})
if(NOT files STREQUAL linux_files)
  set(only_here ${files})
  list(REMOVE_ITEM only_here ${linux_files})
  set(only_linux ${linux_files})
  list(REMOVE_ITEM only_linux ${files})
  message(FATAL_ERROR "the writers wrote different files: only on Windows: [${only_here}], "
                      "only on Linux: [${only_linux}]")
endif()

# The offset of the first byte at which the hex strings a and b differ.
function(first_difference out a b)
  string(LENGTH "${a}" la)
  string(LENGTH "${b}" lb)
  set(low 0) # the first low/2 bytes are equal
  if(la LESS lb)
    set(high ${la})
  else()
    set(high ${lb})
  endif()
  math(EXPR high "${high} / 2")
  # The longest equal prefix, in bytes, by halving.
  while(low LESS high)
    math(EXPR mid "(${low} + ${high} + 1) / 2")
    math(EXPR chars "${mid} * 2")
    string(SUBSTRING "${a}" 0 ${chars} pa)
    string(SUBSTRING "${b}" 0 ${chars} pb)
    if(pa STREQUAL pb)
      set(low ${mid})
    else()
      math(EXPR high "${mid} - 1")
    endif()
  endwhile()
  set(${out} ${low} PARENT_SCOPE)
endfunction()

set(differing)
set(bytes 0)
foreach(name ${files})
  file(READ ${FOLDER}/${name} here HEX)
  file(READ ${LINUX_FOLDER}/${name} linux HEX)
  string(LENGTH "${here}" length)
  math(EXPR bytes "${bytes} + ${length} / 2")
  if(here STREQUAL linux)
    continue()
  endif()
  first_difference(offset "${here}" "${linux}")
  math(EXPR at "${offset} * 2")
  string(SUBSTRING "${linux}" ${at} 32 linux_bytes)
  string(SUBSTRING "${here}" ${at} 32 here_bytes)
  file(SIZE ${FOLDER}/${name} here_size)
  file(SIZE ${LINUX_FOLDER}/${name} linux_size)
  list(APPEND differing "${name}: first difference at byte ${offset} (Linux ${linux_size} "
                        "bytes, from there ${linux_bytes}; Windows ${here_size} bytes, from "
                        "there ${here_bytes})\n")
endforeach()
if(differing)
  string(REPLACE ";" "" differing "${differing}")
  message(FATAL_ERROR "files differ between Windows and Linux:\n${differing}")
endif()
message(STATUS "${count} files, ${bytes} bytes, the same on Windows and Linux")
