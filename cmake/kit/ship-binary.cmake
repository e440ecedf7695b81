# Installs one of the kit's binaries as it ships: without debug sections, with
# its symbols beside it in NAME.debug, which the binary names in its
# .gnu_debuglink section (with the file's CRC), in the form signing leaves
# around a signature (cmake/kit/settle-binary), and Authenticode-signed when a
# certificate is given. Run by the install step:
#   cmake -DSOURCE=built-file -DDESTINATION=folder -DOBJCOPY=objcopy
#         [-DSIGNING_PKCS12=file] [-DSIGNING_PASSWORD_FILE=file]
#         [-DSIGNING_TIMESTAMP_URL=url] -P ship-binary.cmake
# The environment may give VYXFSA_SIGNING_PKCS12, VYXFSA_SIGNING_PASSWORD_FILE and
# VYXFSA_SIGNING_TIMESTAMP_URL instead (a setting given both ways with two values
# is refused), and VYXFSA_SIGNING_PASSWORD; the password is read by the signing
# tool from its standard input, never passed on a command line. With a time
# stamp server, the signature carries its RFC 3161 time stamp and verifies after
# the certificate has expired.
cmake_minimum_required(VERSION 3.20)

foreach(required SOURCE DESTINATION OBJCOPY)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "ship-binary.cmake needs -D${required}=...")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/signing.cmake)

get_filename_component(name "${SOURCE}" NAME)
set(target "${DESTINATION}/${name}")
set(symbols "${DESTINATION}/${name}.debug")
file(MAKE_DIRECTORY "${DESTINATION}")
message(STATUS "Installing: ${target} (symbols in ${name}.debug)")
# objcopy writes a new PE time stamp, the time of SOURCE_DATE_EPOCH or else the
# current time: 0, as the linker wrote it, so that the kit is reproducible.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} 0)
endif()
vyxfsa_run("${OBJCOPY}" --only-keep-debug "${SOURCE}" "${symbols}")
# The link names the symbols file by its name alone, so it is found beside the binary.
vyxfsa_run("${CMAKE_COMMAND}" -E chdir "${DESTINATION}"
    "${OBJCOPY}" --strip-debug "--add-gnu-debuglink=${name}.debug" "${SOURCE}" "${target}.unsigned")

# Padded and check-summed as signing leaves it around its signature: the signed
# binary with its signature removed is this unsigned one, byte for byte.
vyxfsa_run("${CMAKE_CURRENT_LIST_DIR}/settle-binary" "${target}.unsigned")

vyxfsa_ship_signed("${target}.unsigned" "${target}")
