# Builds TARGET in BUILD_DIR and succeeds only when that fails because HEADER cannot be found:
# the proof that a room does not see the headers of the rooms above or beside it.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} built: its room reaches ${HEADER}")
endif()
string(FIND "${output}" "${HEADER}" at)
if(at EQUAL -1 OR NOT output MATCHES "(No such file or directory|file not found)")
  message(FATAL_ERROR "${TARGET} failed for another reason than a missing ${HEADER}:\n${output}")
endif()
message(STATUS "${TARGET}: ${HEADER} not found, as it must be")
