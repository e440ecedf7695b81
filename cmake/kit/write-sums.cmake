# Writes KIT_DIR/SHA256SUMS: the SHA-256 of every other file of the kit (its
# binaries, signed when the kit is, its packages, sources and documents), one
# line each in the form sha256sum writes and checks, in the order of their
# names:
#   cmake -DKIT_DIR=folder -P write-sums.cmake
#   (cd folder && sha256sum -c SHA256SUMS)
cmake_minimum_required(VERSION 3.20)
if(NOT DEFINED KIT_DIR)
  message(FATAL_ERROR "write-sums.cmake needs -DKIT_DIR=...")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${KIT_DIR}" "${KIT_DIR}/*")
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 "${KIT_DIR}/${file}" digest)
  string(APPEND sums "${digest}  ${file}\n")
endforeach()
file(WRITE "${KIT_DIR}/SHA256SUMS" "${sums}")
message(STATUS "Installing: ${KIT_DIR}/SHA256SUMS")
