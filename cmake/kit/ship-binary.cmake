# Installs one of the kit's binaries as it ships: without debug sections, with
# its symbols beside it in NAME.debug, which the binary names in its
# .gnu_debuglink section (with the file's CRC), and Authenticode-signed when a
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

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " shown)
    message(FATAL_ERROR "failed (${status}): ${shown}")
  endif()
endfunction()

# A signing setting, from the cache variable (the -D given) or the environment.
# Both with different values would leave one silently ignored: refused.
function(signing_setting name)
  set(cached "${SIGNING_${name}}")
  set(environment "$ENV{VYXFSA_SIGNING_${name}}")
  if(cached AND environment AND NOT cached STREQUAL environment)
    message(FATAL_ERROR "VYXFSA_SIGNING_${name} is \"${cached}\" in the build's cache and "
                        "\"${environment}\" in the environment: give one of them")
  endif()
  if(cached)
    set(SIGNING_${name}_FROM "the cache variable VYXFSA_SIGNING_${name}" PARENT_SCOPE)
  elseif(environment)
    set(SIGNING_${name} "${environment}" PARENT_SCOPE)
    set(SIGNING_${name}_FROM "the environment's VYXFSA_SIGNING_${name}" PARENT_SCOPE)
  endif()
endfunction()
signing_setting(PKCS12)
signing_setting(PASSWORD_FILE)
signing_setting(TIMESTAMP_URL)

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
run("${OBJCOPY}" --only-keep-debug "${SOURCE}" "${symbols}")
# The link names the symbols file by its name alone, so it is found beside the binary.
run("${CMAKE_COMMAND}" -E chdir "${DESTINATION}"
    "${OBJCOPY}" --strip-debug "--add-gnu-debuglink=${name}.debug" "${SOURCE}" "${target}.unsigned")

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
set(sign "${OSSLSIGNCODE}" sign -pkcs12 "${SIGNING_PKCS12}" -readpass "${password_source}"
    -h sha256 -n "VYX Elevated FS Assistant")
message(STATUS "Signing: ${target} with ${SIGNING_PKCS12} (${SIGNING_PKCS12_FROM})")
if(SIGNING_TIMESTAMP_URL)
  list(APPEND sign -ts "${SIGNING_TIMESTAMP_URL}")
  message(STATUS "Time stamp: from ${SIGNING_TIMESTAMP_URL} (${SIGNING_TIMESTAMP_URL_FROM})")
endif()
file(REMOVE "${target}")
# The password goes from the environment to the tool's standard input.
execute_process(
  COMMAND sh -c "printf '%s' \"$VYXFSA_SIGNING_PASSWORD\" | \"$@\" >/dev/null" sh ${sign}
          -in "${target}.unsigned" -out "${target}"
  RESULT_VARIABLE status)
file(REMOVE "${target}.unsigned")
if(NOT status EQUAL 0)
  file(REMOVE "${target}")
  message(FATAL_ERROR "could not sign ${target} with ${SIGNING_PKCS12} (status ${status})")
endif()
