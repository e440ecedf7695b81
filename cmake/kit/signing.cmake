# Authenticode signing of a file of the kit (a binary or a package), for the
# install step's scripts, which take their settings as -D: SIGNING_PKCS12 (the
# certificate), SIGNING_PASSWORD_FILE, SIGNING_TIMESTAMP_URL, or the same from
# the environment (VYXFSA_SIGNING_...; a setting given both ways with two values
# is refused), and VYXFSA_SIGNING_PASSWORD. The password is read by the signing
# tool from its standard input, never passed on a command line.

function(vyxfsa_run)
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

# vyxfsa_ship_signed(UNSIGNED TARGET): TARGET is the file UNSIGNED signed, or
# UNSIGNED itself when no certificate is given; UNSIGNED is gone afterwards,
# and when signing fails TARGET is too.
function(vyxfsa_ship_signed unsigned target)
  if(NOT SIGNING_PKCS12)
    file(RENAME "${unsigned}" "${target}")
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
            -in "${unsigned}" -out "${target}"
    RESULT_VARIABLE status)
  file(REMOVE "${unsigned}")
  if(NOT status EQUAL 0)
    file(REMOVE "${target}")
    message(FATAL_ERROR "could not sign ${target} with ${SIGNING_PKCS12} (status ${status})")
  endif()
endfunction()
