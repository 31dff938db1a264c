# The room order as the build and the include check (check_includes.cmake) read it: a list of
# rooms, each one entry "name directory below..." of words, where `directory` is relative to
# the source tree and `below` names the rooms right below it. A room's name is its path in an
# include ("platform", or "platform/serial" for a room inside another room's directory).

# The rooms that `room` stands on, right below it or further down, into `out`.
function(kv_room_reach order room out)
  set(reach)
  set(pending ${room})
  while(pending)
    list(POP_FRONT pending current)
    foreach(entry IN LISTS order)
      string(REPLACE " " ";" words "${entry}")
      list(POP_FRONT words name directory)
      if(NOT name STREQUAL current)
        continue()
      endif()
      foreach(below IN LISTS words)
        if(NOT below IN_LIST reach)
          list(APPEND reach ${below})
          list(APPEND pending ${below})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${reach} PARENT_SCOPE)
endfunction()

# The room whose directory holds `path` (relative to the source tree), into `out`: the room of
# the deepest such directory, so that a room inside another's directory owns its own files.
# Empty when no room's directory holds it.
function(kv_room_of order path out)
  set(found "")
  set(foundLength 0)
  foreach(entry IN LISTS order)
    string(REPLACE " " ";" words "${entry}")
    list(GET words 0 name)
    list(GET words 1 directory)
    string(LENGTH "${directory}" length)
    string(FIND "${path}" "${directory}/" at)
    if(at EQUAL 0 AND length GREATER foundLength)
      set(found ${name})
      set(foundLength ${length})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
