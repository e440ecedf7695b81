# The x86-64 configure of the source tree, made by cmake/sub-build-x86_64.cmake:
# what a 64-bit client uses. The server itself is 32-bit only; a 64-bit client
# reaches it out of process, in the system's 32-bit surrogate.
include(${CMAKE_CURRENT_LIST_DIR}/build-settings.cmake)
set(VYXFSA_SERVER_DLL "" CACHE FILEPATH "The 32-bit build's vyxfsa.dll")
option(BUILD_TESTING "Build the 64-bit client tests" ON)

# The header and GUIDs, compiled by the x86-64 interface compiler from the same
# definition as the 32-bit ones.
set(out ${VYXFSA_GENERATED_DIR})
file(MAKE_DIRECTORY ${out})
add_custom_command(
  OUTPUT ${out}/vyxfsa.h ${out}/vyxfsa_i.c
  COMMAND x86_64-w64-mingw32-widl -m64 -I idl -L ${VYXFSA_WINE_STDOLE_DIR}
          -h -H ${out}/vyxfsa.h -u -U ${out}/vyxfsa_i.c vyxfsa.idl
  # As for the 32-bit build: a relative input name keeps the build folder's path
  # out of the generated files, which then equal the 32-bit ones byte for byte.
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/agent
  DEPENDS ${CMAKE_SOURCE_DIR}/agent/vyxfsa.idl ${CMAKE_SOURCE_DIR}/agent/idl/oaidl.idl
  COMMENT "Compiling the agent's interface definition for x86-64"
  VERBATIM)
add_custom_target(vyxfsa_interface ALL DEPENDS ${out}/vyxfsa.h ${out}/vyxfsa_i.c)

add_subdirectory(examples)
# vyxfsa-client for 64-bit systems: doctor's live line then creates the agent
# from a 64-bit process, and every command reaches it through the surrogate.
add_subdirectory(tools/client)
# The benchmark of a 64-bit client's calls (bench/client_bench_main.cpp).
add_subdirectory(bench)
# The client carries its symbols in the build; the kit's copy does not
# (cmake/install.cmake ships it as the 32-bit one).
target_compile_options(vyxfsa_client_code PRIVATE -g)
target_compile_options(vyxfsa_client PRIVATE -g)
if(BUILD_TESTING)
  add_subdirectory(tests/win64)
endif()
