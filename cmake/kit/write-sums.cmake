# Writes KIT_DIR/SHA256SUMS: the SHA-256 of each of the kit's binaries (every
# file below bin/), one line each in the form sha256sum writes and checks:
#   cmake -DKIT_DIR=folder -P write-sums.cmake
#   (cd folder && sha256sum -c SHA256SUMS)
cmake_minimum_required(VERSION 3.20)
if(NOT DEFINED KIT_DIR)
  message(FATAL_ERROR "write-sums.cmake needs -DKIT_DIR=...")
endif()
file(GLOB_RECURSE binaries LIST_DIRECTORIES false RELATIVE "${KIT_DIR}" "${KIT_DIR}/bin/*")
list(SORT binaries)
set(sums "")
foreach(binary IN LISTS binaries)
  file(SHA256 "${KIT_DIR}/${binary}" digest)
  string(APPEND sums "${digest}  ${binary}\n")
endforeach()
file(WRITE "${KIT_DIR}/SHA256SUMS" "${sums}")
message(STATUS "Installing: ${KIT_DIR}/SHA256SUMS")
