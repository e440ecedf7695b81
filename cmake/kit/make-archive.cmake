# Packs the installed kit KIT_DIR into the zip ARCHIVE, every file below one
# top-level folder TOP (vyxfsa-kit-VERSION), as a user unpacks it:
#   cmake -DKIT_DIR=folder -DARCHIVE=file.zip -DTOP=name -P make-archive.cmake
# The same files give the same zip, byte for byte (cmake/kit/write-zip.py).
cmake_minimum_required(VERSION 3.20)
foreach(required KIT_DIR ARCHIVE TOP)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "make-archive.cmake needs -D${required}=...")
  endif()
endforeach()

find_program(PYTHON3 python3 REQUIRED)
get_filename_component(archive "${ARCHIVE}" ABSOLUTE)
execute_process(
  COMMAND "${PYTHON3}" "${CMAKE_CURRENT_LIST_DIR}/write-zip.py" "${KIT_DIR}" "${TOP}" "${archive}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${archive}")
  message(FATAL_ERROR "could not write ${archive}")
endif()
