# The client kit: what a product that integrates the agent needs, in one folder.
#   cmake --install build --prefix DIR     (DIR defaults to build/kit)
#   cmake --build build --target dist      (build/kit and build/vyxfsa-kit-VERSION.zip,
#                                           whose files sit below vyxfsa-kit-VERSION/;
#                                           a failed step leaves neither; and the
#                                           packages build/vyxfsa-VERSION.msi and
#                                           build/vyxfsa-VERSION-x64.msi)
# The DLL and the clients (bin/ and bin/x64/) ship without debug sections, their
# symbols beside them (NAME.debug, named by the binary's .gnu_debuglink). Given
# a certificate, all three are Authenticode-signed: VYXFSA_SIGNING_PKCS12 (a
# PKCS#12 file, as a cache variable or in the environment) with its password in
# the environment (VYXFSA_SIGNING_PASSWORD) or in a file
# (VYXFSA_SIGNING_PASSWORD_FILE), time stamped by the server
# VYXFSA_SIGNING_TIMESTAMP_URL when one is named. The password itself is never
# a cache variable. Unsigned is the default. The kit's SHA256SUMS holds the
# digest of each of its binaries.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${CMAKE_BINARY_DIR}/kit CACHE PATH "Where the client kit lands" FORCE)
endif()
if(NOT VYXFSA_TYPELIB)
  set(VYXFSA_TYPELIB ${VYXFSA_GENERATED_DIR}/vyxfsa.tlb)
endif()
set(VYXFSA_SIGNING_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file whose certificate signs the kit's DLL and clients (empty: unsigned)")
set(VYXFSA_SIGNING_PASSWORD_FILE "" CACHE FILEPATH
    "File that holds the password of VYXFSA_SIGNING_PKCS12 (else VYXFSA_SIGNING_PASSWORD)")
set(VYXFSA_SIGNING_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time stamp server for the kit's signatures (empty: no time stamp)")

# The DLL and the clients carry their symbols in the build; the kit's copies do
# not (the x86-64 client's compile options are in cmake/clients-x86_64.cmake).
target_compile_options(vyxfsa_core PRIVATE -g)
target_compile_options(vyxfsa_client_code PRIVATE -g)
target_compile_options(vyxfsa_client PRIVATE -g)

# vyxfsa_install_shipped(FILE FOLDER OBJCOPY): FILE installed into the kit's
# FOLDER as cmake/kit/ship-binary.cmake ships it, with OBJCOPY of FILE's architecture.
function(vyxfsa_install_shipped file folder objcopy)
  install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\"
      \"-DSOURCE=${file}\"
      \"-DDESTINATION=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}\"
      \"-DOBJCOPY=${objcopy}\"
      \"-DSIGNING_PKCS12=${VYXFSA_SIGNING_PKCS12}\"
      \"-DSIGNING_PASSWORD_FILE=${VYXFSA_SIGNING_PASSWORD_FILE}\"
      \"-DSIGNING_TIMESTAMP_URL=${VYXFSA_SIGNING_TIMESTAMP_URL}\"
      -P \"${CMAKE_SOURCE_DIR}/cmake/kit/ship-binary.cmake\"
    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"could not install ${file}\")
    endif()")
endfunction()
foreach(shipped vyxfsa vyxfsa_client)
  vyxfsa_install_shipped($<TARGET_FILE:${shipped}> bin ${CMAKE_OBJCOPY})
endforeach()
install(PROGRAMS $<TARGET_FILE:vyxfsa_example> DESTINATION bin)
install(FILES ${VYXFSA_TYPELIB} DESTINATION lib)
install(FILES ${VYXFSA_GENERATED_DIR}/vyxfsa.h ${VYXFSA_GENERATED_DIR}/vyxfsa_i.c
        DESTINATION include)
install(FILES ${CMAKE_SOURCE_DIR}/agent/vyxfsa.idl DESTINATION idl)
install(FILES ${CMAKE_SOURCE_DIR}/agent/idl/oaidl.idl DESTINATION idl/base)
install(FILES ${CMAKE_SOURCE_DIR}/examples/agent.vbs ${CMAKE_SOURCE_DIR}/examples/agent.js
        DESTINATION examples)
install(FILES ${CMAKE_SOURCE_DIR}/examples/cpp/agent_example.cpp
              ${CMAKE_SOURCE_DIR}/examples/cpp/CMakeLists.txt
        DESTINATION examples/cpp)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake ${CMAKE_SOURCE_DIR}/cmake/mingw-x86_64.cmake
        DESTINATION cmake)
install(FILES ${CMAKE_SOURCE_DIR}/docs/integration.md ${CMAKE_SOURCE_DIR}/docs/how-the-parts-fit.svg
              ${CMAKE_SOURCE_DIR}/docs/windows-validation.md
  DESTINATION docs)
install(FILES ${CMAKE_SOURCE_DIR}/docs/kit-readme.md DESTINATION . RENAME README.md)
# The self-check a team runs on Windows, with the command prompt's line ends.
configure_file(${CMAKE_SOURCE_DIR}/tools/selfcheck/selfcheck.cmd
               ${CMAKE_BINARY_DIR}/kit-selfcheck/selfcheck.cmd @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/kit-selfcheck/selfcheck.cmd DESTINATION .)

# Windows Installer: the fragment for a product's own package, a small product
# that includes it, and this kit's packages, built from the kit's own (stripped,
# and signed) DLL, so they come after it.
install(FILES ${VYXFSA_WIX_DIR}/vyxfsa.wxs ${VYXFSA_WIX_DIR}/vyxfsa-folder.wxi
              ${VYXFSA_WIX_DIR}/wixl-finish DESTINATION wix)
install(FILES ${CMAKE_SOURCE_DIR}/examples/installer/product.wxs
              ${CMAKE_SOURCE_DIR}/examples/installer/README.md
        DESTINATION examples/installer)
install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\"
    \"-DKIT_DIR=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\"
    \"-DPRODUCT=${VYXFSA_WIX_DIR}/vyxfsa-package.wxs\"
    \"-DVERSION=${PROJECT_VERSION}\" \"-DDATE_EPOCH=${VYXFSA_VERSION_DATE_EPOCH}\"
    \"-DUPGRADE_CODE=${VYXFSA_UPGRADE_CODE}\"
    \"-DPACKAGE=${VYXFSA_PACKAGE_NAME}\" \"-DPACKAGE_X64=${VYXFSA_PACKAGE_NAME_X64}\"
    \"-DSIGNING_PKCS12=${VYXFSA_SIGNING_PKCS12}\"
    \"-DSIGNING_PASSWORD_FILE=${VYXFSA_SIGNING_PASSWORD_FILE}\"
    \"-DSIGNING_TIMESTAMP_URL=${VYXFSA_SIGNING_TIMESTAMP_URL}\"
    -P \"${CMAKE_SOURCE_DIR}/cmake/kit/make-msi.cmake\"
  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"could not build the Windows Installer packages\")
  endif()")

# The package: one target whose files do not depend on the architecture.
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kit-package/vyxfsaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/kit/vyxfsaConfig.cmake
              ${CMAKE_BINARY_DIR}/kit-package/vyxfsaConfigVersion.cmake
        DESTINATION lib/cmake/vyxfsa)

set(VYXFSA_KIT_NAME vyxfsa-kit-${PROJECT_VERSION})
set(VYXFSA_KIT_DIR ${CMAKE_BINARY_DIR}/kit)
set(VYXFSA_KIT_ARCHIVE ${CMAKE_BINARY_DIR}/${VYXFSA_KIT_NAME}.zip)
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -E rm -f ${CMAKE_BINARY_DIR}/${VYXFSA_PACKAGE_NAME}
          ${CMAKE_BINARY_DIR}/${VYXFSA_PACKAGE_NAME_X64}
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DKIT_DIR=${VYXFSA_KIT_DIR}
          -DARCHIVE=${VYXFSA_KIT_ARCHIVE} -DTOP=${VYXFSA_KIT_NAME}
          -P ${CMAKE_SOURCE_DIR}/cmake/kit/make-kit.cmake
  COMMAND ${CMAKE_COMMAND} -E copy ${VYXFSA_KIT_DIR}/${VYXFSA_PACKAGE_NAME}
          ${VYXFSA_KIT_DIR}/${VYXFSA_PACKAGE_NAME_X64} ${CMAKE_BINARY_DIR}
  COMMENT "Writing the client kit to ${VYXFSA_KIT_DIR} and ${VYXFSA_KIT_ARCHIVE}"
  VERBATIM)
add_dependencies(dist vyxfsa vyxfsa_client vyxfsa_example)

# x86-64: the programs of a 64-bit client, from the x86-64 sub-build
# (cmake/sub-build-x86_64.cmake); the client ships as the 32-bit one does.
# include/ serves both architectures: the x86-64 interface compiler writes the
# same header and GUID file (tests/client/check-kit).
install(PROGRAMS ${VYXFSA_X86_64_DIR}/bin/vyxfsa-example.exe DESTINATION bin/x64)
find_program(VYXFSA_OBJCOPY_X86_64 x86_64-w64-mingw32-objcopy REQUIRED)
vyxfsa_install_shipped(${VYXFSA_X86_64_DIR}/bin/vyxfsa-client.exe bin/x64
                       ${VYXFSA_OBJCOPY_X86_64})
add_dependencies(dist vyxfsa_x86_64)

# Last of the install rules, once every binary is in place (and signed): the
# digest of each, as sha256sum writes and checks them.
install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\"
    \"-DKIT_DIR=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\"
    -P \"${CMAKE_SOURCE_DIR}/cmake/kit/write-sums.cmake\"
  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"could not write SHA256SUMS\")
  endif()")
