# Packs the installed kit KIT_DIR into the zip ARCHIVE, every file below one
# top-level folder TOP (vyxfsa-kit-VERSION), as a user unpacks it:
#   cmake -DKIT_DIR=folder -DARCHIVE=file.zip -DTOP=name -P make-archive.cmake
cmake_minimum_required(VERSION 3.20)
foreach(required KIT_DIR ARCHIVE TOP)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "make-archive.cmake needs -D${required}=...")
  endif()
endforeach()

get_filename_component(archive "${ARCHIVE}" ABSOLUTE)
set(staging "${archive}.staging")
file(REMOVE_RECURSE "${staging}")
file(REMOVE "${archive}")
file(MAKE_DIRECTORY "${staging}")
file(COPY "${KIT_DIR}/" DESTINATION "${staging}/${TOP}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${archive}" --format=zip "${TOP}"
                WORKING_DIRECTORY "${staging}" RESULT_VARIABLE status)
file(REMOVE_RECURSE "${staging}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write ${archive}")
endif()
