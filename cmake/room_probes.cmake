# The rooms' include directories, probed at configure time: code of a room, given the include
# directories of that room and of the rooms below it, must not find the header of a room above
# it or beside it. The probe compiles a one-line source apart from the build; a header that it
# finds, or a failure for another reason than that header, stops the configuration.
include_guard(GLOBAL)

# Code of `room` does not find `header` ("room/header.hpp" of a room that is not below it).
function(kv_probe_wall room header)
  string(REGEX REPLACE "/[^/]*$" "" header_room "${header}")
  set(header_file "")
  foreach(entry IN LISTS KV_ROOM_ORDER)
    string(REPLACE " " ";" words "${entry}")
    list(GET words 0 name)
    list(GET words 1 directory)
    if(name STREQUAL header_room)
      string(REGEX REPLACE "^.*/" "" leaf "${header}")
      set(header_file ${CMAKE_SOURCE_DIR}/${directory}/${leaf})
    endif()
  endforeach()
  if(NOT EXISTS "${header_file}")
    message(FATAL_ERROR "room probe: ${header} is no header of a room; probe another one")
  endif()
  kv_room_reach("${KV_ROOM_ORDER}" ${room} reach)
  set(include_flags)
  foreach(seen IN LISTS room reach)
    kv_room_target(${seen} target)
    list(APPEND include_flags -I${KV_ROOM_STAGE}/${target})
  endforeach()
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  try_compile(found SOURCE_FROM_CONTENT probe.cpp "#include \"${header}\"\n"
              COMPILE_DEFINITIONS ${include_flags} NO_CACHE OUTPUT_VARIABLE output)
  if(found)
    message(FATAL_ERROR "room probe: code of ${room} finds ${header}")
  endif()
  string(FIND "${output}" "${header}" at)
  if(at EQUAL -1 OR NOT output MATCHES "(No such file or directory|file not found)")
    message(FATAL_ERROR "room probe: code of ${room} failed for another reason than a missing "
                        "${header}:\n${output}")
  endif()
  message(STATUS "Room walls: code of ${room} does not find ${header}")
endfunction()
