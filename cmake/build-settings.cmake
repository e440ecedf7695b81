# Settings every configure of the tree shares, the 32-bit server build and the
# x86-64 client build alike: the language standards, no system library linked
# by default (every target names its own), where programs land, and warnings
# as errors for our code and tests.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
# A static or object library compiles without waiting for the libraries it
# names to be built (only what generates its sources, or add_dependencies,
# comes first): the test programs' support libraries, for one, compile beside
# GoogleTest.
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)

set(VYXFSA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(VYXFSA_WINE_STDOLE_DIR /usr/lib/i386-linux-gnu/wine/i386-windows CACHE PATH
    "Folder of the platform's stdole2.tlb")

add_library(vyxfsa_warnings INTERFACE)
target_compile_options(vyxfsa_warnings INTERFACE -Wall -Wextra -Werror)

# Reproducible binaries: the same commit built in any two folders gives the same
# bytes. The compilers write the folders' paths (into the debug information and
# __FILE__) relative to them, the build folder's last so that it wins where it
# lies inside the source tree; the linker writes no time stamp into a PE header.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
add_link_options(-Wl,--no-insert-timestamp)
