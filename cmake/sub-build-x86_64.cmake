# The programs of a 64-bit client, built for x86-64 by a second configure of the
# same source tree with the x86-64 toolchain (cmake/clients-x86_64.cmake): the
# C++ sample, the client (vyxfsa-client.exe), the interface header and GUIDs
# they include, and the programs of the 64-bit client tests. They land in build/x86_64/bin.
include(ExternalProject)
set(VYXFSA_X86_64_DIR ${CMAKE_BINARY_DIR}/x86_64)
ExternalProject_Add(vyxfsa_x86_64
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${VYXFSA_X86_64_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-x86_64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DBUILD_TESTING=${BUILD_TESTING}
    -DVYXFSA_WINE_STDOLE_DIR=${VYXFSA_WINE_STDOLE_DIR}
    # The 64-bit test programs find the 32-bit DLL from their own folder.
    -DVYXFSA_SERVER_DLL=${CMAKE_BINARY_DIR}/bin/vyxfsa.dll
    # The client knows the 32-bit build's DLL by its digests (tools/client).
    -DVYXFSA_DLL_DIGEST_HEADER=${CMAKE_BINARY_DIR}/dll-digest/vyxfsa_dll_digest.h
  INSTALL_COMMAND ""
  # The sub-build's own build step decides what is out of date.
  BUILD_ALWAYS TRUE
  BUILD_BYPRODUCTS ${VYXFSA_X86_64_DIR}/bin/vyxfsa-example.exe
    ${VYXFSA_X86_64_DIR}/bin/vyxfsa-client.exe
  USES_TERMINAL_BUILD FALSE)
# Of the 32-bit DLL the sub-build needs only the digests that its client knows
# it by (tools/client adds that dependency); its tests reach the DLL by path
# when they run, after the whole build.
