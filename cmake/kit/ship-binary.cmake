# Installs one of the kit's binaries as it ships: without debug sections, with
# its symbols beside it in NAME.debug, which the binary names in its
# .gnu_debuglink section (with the file's CRC), and Authenticode-signed when a
# certificate is given. Run by the install step:
#   cmake -DSOURCE=built-file -DDESTINATION=folder -DOBJCOPY=objcopy
#         [-DSIGNING_PKCS12=file] [-DSIGNING_PASSWORD_FILE=file] -P ship-binary.cmake
# The environment may give VYXFSA_SIGNING_PKCS12 and VYXFSA_SIGNING_PASSWORD (or
# VYXFSA_SIGNING_PASSWORD_FILE) instead; the password is read by the signing
# tool from its standard input, never passed on a command line.
cmake_minimum_required(VERSION 3.20)

foreach(required SOURCE DESTINATION OBJCOPY)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "ship-binary.cmake needs -D${required}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " shown)
    message(FATAL_ERROR "failed (${status}): ${shown}")
  endif()
endfunction()

get_filename_component(name "${SOURCE}" NAME)
set(target "${DESTINATION}/${name}")
set(symbols "${DESTINATION}/${name}.debug")
file(MAKE_DIRECTORY "${DESTINATION}")
message(STATUS "Installing: ${target} (symbols in ${name}.debug)")
run("${OBJCOPY}" --only-keep-debug "${SOURCE}" "${symbols}")
# The link names the symbols file by its name alone, so it is found beside the binary.
run("${CMAKE_COMMAND}" -E chdir "${DESTINATION}"
    "${OBJCOPY}" --strip-debug "--add-gnu-debuglink=${name}.debug" "${SOURCE}" "${target}.unsigned")

if(NOT SIGNING_PKCS12)
  set(SIGNING_PKCS12 "$ENV{VYXFSA_SIGNING_PKCS12}")
endif()
if(NOT SIGNING_PASSWORD_FILE)
  set(SIGNING_PASSWORD_FILE "$ENV{VYXFSA_SIGNING_PASSWORD_FILE}")
endif()
if(NOT SIGNING_PKCS12)
  file(RENAME "${target}.unsigned" "${target}")
  return()
endif()

find_program(OSSLSIGNCODE osslsigncode REQUIRED)
if(SIGNING_PASSWORD_FILE)
  set(password_source "${SIGNING_PASSWORD_FILE}")
elseif(DEFINED ENV{VYXFSA_SIGNING_PASSWORD})
  set(password_source "-")
else()
  message(FATAL_ERROR "signing with ${SIGNING_PKCS12} needs its password: set "
                      "VYXFSA_SIGNING_PASSWORD or VYXFSA_SIGNING_PASSWORD_FILE")
endif()
message(STATUS "Signing: ${target} with ${SIGNING_PKCS12}")
file(REMOVE "${target}")
# The password goes from the environment to the tool's standard input.
run(sh -c "printf '%s' \"$VYXFSA_SIGNING_PASSWORD\" | \"$0\" sign -pkcs12 \"$1\" -readpass \"$2\" -h sha256 -n \"$3\" -in \"$4\" -out \"$5\" >/dev/null"
    "${OSSLSIGNCODE}" "${SIGNING_PKCS12}" "${password_source}" "VYX Elevated FS Assistant"
    "${target}.unsigned" "${target}")
file(REMOVE "${target}.unsigned")
