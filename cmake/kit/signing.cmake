# Authenticode signing of a file of the kit (a binary or a package), included by
# the install step's scripts. The certificate is SIGNING_PKCS12 (or the
# environment's VYXFSA_SIGNING_PKCS12), its password in the file
# SIGNING_PASSWORD_FILE (or VYXFSA_SIGNING_PASSWORD_FILE) or in the environment
# (VYXFSA_SIGNING_PASSWORD); the signing tool reads it from its standard input,
# never from a command line.

function(vyxfsa_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " shown)
    message(FATAL_ERROR "failed (${status}): ${shown}")
  endif()
endfunction()

# vyxfsa_ship_signed(UNSIGNED TARGET): TARGET is UNSIGNED signed, or UNSIGNED
# itself when no certificate is given. UNSIGNED is gone afterwards.
function(vyxfsa_ship_signed unsigned target)
  if(NOT SIGNING_PKCS12)
    set(SIGNING_PKCS12 "$ENV{VYXFSA_SIGNING_PKCS12}")
  endif()
  if(NOT SIGNING_PASSWORD_FILE)
    set(SIGNING_PASSWORD_FILE "$ENV{VYXFSA_SIGNING_PASSWORD_FILE}")
  endif()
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
  message(STATUS "Signing: ${target} with ${SIGNING_PKCS12}")
  file(REMOVE "${target}")
  # The password goes from the environment to the tool's standard input.
  vyxfsa_run(sh -c "printf '%s' \"$VYXFSA_SIGNING_PASSWORD\" | \"$0\" sign -pkcs12 \"$1\" -readpass \"$2\" -h sha256 -n \"$3\" -in \"$4\" -out \"$5\" >/dev/null"
      "${OSSLSIGNCODE}" "${SIGNING_PKCS12}" "${password_source}" "VYX Elevated FS Assistant"
      "${unsigned}" "${target}")
  file(REMOVE "${unsigned}")
endfunction()
