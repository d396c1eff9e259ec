# Checks that a directory holds a setup package the install executable can carry and run.
#
#   cmake -DPACKAGE_DIR=<dir> [-DCOPY_TO=<dir>] -P check-package.cmake
#
# The package must be exactly the fifteen files of the payload table (names compared without
# regard to case, as on Windows), its setup.exe must be a program ("MZ"), and it must contain
# the two process names the install run's engine wait watches for: the engine archive
# _inst32i.ex_ must list its engine as _INS5176._MP and setup.exe must name the deleter
# _ISDEL.EXE. A package built with other names would run, but the wait would not see its
# engine and the run would remove the files while setup still needs them.
#
# Every entry of the package must be a regular file the build can read: a symbolic link (even
# to a file inside the package), a FIFO, a socket or a device is refused by what it is, without
# being opened (reading a FIFO would hang the configure or the build), and a file that cannot
# be read is refused with the reason.
#
# The directory's path is taken as it is: brackets, stars, backslashes, colons, semicolons,
# quotes and newlines in it are characters of its name, never a pattern or a list.
#
# Each file becomes one resource, whose size field holds 32 bits: a file of 4 GiB or more is
# refused. The whole package lies in the installer's image, which a 32-bit program maps into its
# 2 GiB of address space from 0x400000 on, below the system's DLLs: a package of more than
# 1 GiB in all is refused. (Under Wine an image of 1,984 MiB still starts and one of 2,000 MiB
# does not; on Windows the system's DLLs and whatever is injected into each process lie lower,
# down to about 0x70000000 on Windows 7, hence the margin.) A file too large is not read here.
#
# Every problem found is reported, one per line, and the script fails. The package's files are
# only read. With COPY_TO, a package that passes is put there under the payload table's
# lower-case names: hard-linked where the file system allows, copied where it does not, and
# <dir>.stamp is touched whenever one is put there anew. The build embeds those plain names,
# never the packager's path.
#
# Included from CMake code, the script only defines zarpo_check_package().

cmake_policy(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/payload-names.cmake)

# The largest file one resource holds, and the most a package may hold in all (see above).
set(ZARPO_PAYLOAD_MAX_FILE 4294967295)
set(ZARPO_PAYLOAD_MAX_TOTAL 1073741824)

# zarpo_entry_kind(<path> <out_var>): "regular" for a regular file that can be read, else what
# the entry is ("a symbolic link", "a FIFO", ...) or "unreadable: <reason>". Nothing is opened
# but a regular file, and the probe is bounded in time.
function(zarpo_entry_kind path out_var)
  if(IS_SYMLINK "${path}")
    set(${out_var} "a symbolic link" PARENT_SCOPE)
    return()
  endif()
  if(IS_DIRECTORY "${path}")
    set(${out_var} "a directory" PARENT_SCOPE)
    return()
  endif()
  if(NOT CMAKE_HOST_UNIX)
    set(${out_var} "regular" PARENT_SCOPE)
    return()
  endif()
  set(probe [=[
if [ -L "$1" ]; then echo "a symbolic link"
elif [ -p "$1" ]; then echo "a FIFO"
elif [ -S "$1" ]; then echo "a socket"
elif [ -c "$1" ]; then echo "a character device"
elif [ -b "$1" ]; then echo "a block device"
elif [ ! -f "$1" ]; then echo "not a regular file"
elif err=$(head -c 0 -- "$1" 2>&1); then echo "regular"
else echo "unreadable: ${err##*: }"
fi]=])
  execute_process(COMMAND sh -c "${probe}" probe "${path}"
                  OUTPUT_VARIABLE kind ERROR_VARIABLE err RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE TIMEOUT 30)
  if(failed OR kind STREQUAL "")
    set(kind "unreadable: the type probe failed (${failed}) ${err}")
  endif()
  set(${out_var} "${kind}" PARENT_SCOPE)
endfunction()

# zarpo_check_package(<dir> <problems_var> <files_var>)
#   <problems_var>: list of problem descriptions, empty when the package is fine.
#   <files_var>:    for each payload name in table order, the name of the file found for it
#                   in <dir>, in its own case ("-" where none was found or it is refused).
#                   Names, not paths: a path may hold a semicolon, which a list cannot.
function(zarpo_check_package dir problems_var files_var)
  set(problems "")
  set(files "")
  set(total 0)
  if(NOT IS_DIRECTORY "${dir}")
    set(${problems_var} "\"${dir}\" is not a directory" PARENT_SCOPE)
    set(${files_var} "" PARENT_SCOPE)
    return()
  endif()

  zarpo_package_entries(entries "${dir}")
  list(SORT entries)
  set(claimed "")
  foreach(name IN LISTS ZARPO_PAYLOAD_NAMES)
    set(found "")
    foreach(entry IN LISTS entries)
      string(TOLOWER "${entry}" lower)
      if(lower STREQUAL name)
        list(APPEND found "${entry}")
      endif()
    endforeach()
    list(LENGTH found count)
    if(count EQUAL 0)
      list(APPEND problems "missing file \"${name}\"")
      list(APPEND files "-")
    elseif(count GREATER 1)
      set(names "")
      foreach(entry IN LISTS found)
        list(APPEND names "\"${entry}\"")
      endforeach()
      list(JOIN names ", " names)
      list(APPEND problems "${names} differ only in case: Windows keeps one file of the name \"${name}\"")
      list(APPEND claimed ${found})
      list(APPEND files "-")
    else()
      list(APPEND claimed "${found}")
      set(base "${found}")
      zarpo_entry_kind("${dir}/${found}" kind)
      if(kind STREQUAL "regular")
        file(SIZE "${dir}/${found}" size)
        math(EXPR total "${total} + ${size}")
        if(size GREATER ZARPO_PAYLOAD_MAX_FILE)
          list(APPEND problems "\"${base}\" is ${size} bytes: one resource holds at most ${ZARPO_PAYLOAD_MAX_FILE} bytes (4 GiB less one)")
          list(APPEND files "-")
        else()
          list(APPEND files "${found}")
        endif()
      elseif(kind STREQUAL "a directory")
        list(APPEND problems "\"${base}\" is a directory, not a file")
        list(APPEND files "-")
      elseif(kind MATCHES "^unreadable: (.*)")
        list(APPEND problems "\"${base}\" cannot be read: ${CMAKE_MATCH_1}")
        list(APPEND files "-")
      else()
        list(APPEND problems "\"${base}\" is ${kind}, not a regular file: only regular files are embedded")
        list(APPEND files "-")
      endif()
    endif()
  endforeach()

  foreach(entry IN LISTS entries)
    list(FIND claimed "${entry}" at)
    if(at EQUAL -1)
      set(base "${entry}")
      if(IS_DIRECTORY "${dir}/${entry}")
        list(APPEND problems "extra directory \"${base}\": it would not be embedded, and setup would not find it")
      else()
        list(APPEND problems "extra file \"${base}\": it would not be embedded, and setup would not find it")
      endif()
    endif()
  endforeach()

  if(total GREATER ZARPO_PAYLOAD_MAX_TOTAL)
    list(APPEND problems "the files total ${total} bytes: an installer carries at most ${ZARPO_PAYLOAD_MAX_TOTAL} bytes (1 GiB), or a 32-bit Windows cannot map it and it would not start")
  endif()

  list(FIND ZARPO_PAYLOAD_NAMES setup.exe at_setup)
  list(FIND ZARPO_PAYLOAD_NAMES _inst32i.ex_ at_archive)
  list(GET files ${at_setup} setup_exe)
  list(GET files ${at_archive} archive)
  if(NOT setup_exe STREQUAL "-")
    set(setup_exe "${dir}/${setup_exe}")
    file(READ "${setup_exe}" magic LIMIT 2 HEX)
    if(NOT magic STREQUAL "4d5a")
      list(APPEND problems "setup.exe does not start with \"MZ\": it is not a program the install can start")
    endif()
    string(REPLACE "." "\\." pattern "${ZARPO_DELETER_PROCESS_NAME}")
    file(STRINGS "${setup_exe}" hits REGEX "${pattern}" LIMIT_COUNT 1 NO_HEX_CONVERSION)
    if(hits STREQUAL "")
      list(APPEND problems "setup.exe does not contain \"${ZARPO_DELETER_PROCESS_NAME}\": the install waits for the setup deleter under that name and would not see this package's deleter")
    endif()
  endif()
  if(NOT archive STREQUAL "-")
    set(archive "${dir}/${archive}")
    string(REPLACE "." "\\." pattern "${ZARPO_ENGINE_PROCESS_NAME}")
    file(STRINGS "${archive}" hits REGEX "${pattern}" LIMIT_COUNT 1 NO_HEX_CONVERSION)
    if(hits STREQUAL "")
      list(APPEND problems "_inst32i.ex_ does not contain \"${ZARPO_ENGINE_PROCESS_NAME}\": the install waits for the setup engine under that name and would not see this package's engine")
    endif()
  endif()

  set(${problems_var} "${problems}" PARENT_SCOPE)
  set(${files_var} "${files}" PARENT_SCOPE)
endfunction()

# zarpo_package_report(<out_var> <dir> <problems>): the message for a refused package.
function(zarpo_package_report out_var dir problems)
  set(text "The setup package in \"${dir}\" cannot be embedded:")
  foreach(problem IN LISTS problems)
    string(APPEND text "\n  - ${problem}")
  endforeach()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED PACKAGE_DIR)
    message(FATAL_ERROR "usage: cmake -DPACKAGE_DIR=<dir> [-DCOPY_TO=<dir>] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  zarpo_check_package("${PACKAGE_DIR}" problems files)
  if(problems)
    zarpo_package_report(text "${PACKAGE_DIR}" "${problems}")
    message(FATAL_ERROR "${text}")
  endif()
  if(DEFINED COPY_TO)
    file(MAKE_DIRECTORY "${COPY_TO}")
    set(changed FALSE)
    foreach(name found IN ZIP_LISTS ZARPO_PAYLOAD_NAMES files)
      set(from "${PACKAGE_DIR}/${found}")
      set(to "${COPY_TO}/${name}")
      # A file of the same size and time is the one put there before (a hard link always is).
      if(EXISTS "${to}" AND NOT IS_SYMLINK "${to}")
        file(SIZE "${from}" from_size)
        file(SIZE "${to}" to_size)
        file(TIMESTAMP "${from}" from_time "%s")
        file(TIMESTAMP "${to}" to_time "%s")
        if(from_size EQUAL to_size AND from_time STREQUAL to_time)
          continue()
        endif()
      endif()
      # Removed first: writing into an old link would write into the file it shares.
      file(REMOVE "${to}")
      file(CREATE_LINK "${from}" "${to}" RESULT failed COPY_ON_ERROR)
      if(failed)
        message(FATAL_ERROR "Could not put \"${from}\" in \"${to}\": ${failed}")
      endif()
      set(changed TRUE)
    endforeach()
    # A file put in anew may be older than what was built from its predecessor: the stamp
    # beside the directory tells the build that something changed.
    if(changed OR NOT EXISTS "${COPY_TO}.stamp")
      file(TOUCH "${COPY_TO}.stamp")
    endif()
  endif()
endif()
