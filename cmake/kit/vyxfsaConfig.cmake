# The client kit of the VYX Elevated FS Assistant, for find_package(vyxfsa CONFIG).
#
#   vyxfsa::agent    an imported target: the interfaces' header (include/vyxfsa.h),
#                    their GUIDs (include/vyxfsa_i.c, compiled into the program
#                    that links the target, so the project enables C) and the
#                    system libraries they need (ole32, oleaut32, uuid).
#   vyxfsa_DLL       bin/vyxfsa.dll, the server (32-bit, whatever the client's
#                    architecture), to register on the target machine.
#   vyxfsa_TYPELIB   lib/vyxfsa.tlb, the type library.
#
# The header and the GUID file are sources, the same for every architecture the
# compiler targets, so one target serves them all.
get_filename_component(_vyxfsa_kit "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET vyxfsa::agent)
  add_library(vyxfsa::agent INTERFACE IMPORTED)
  set_target_properties(vyxfsa::agent PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_vyxfsa_kit}/include"
    INTERFACE_SOURCES "${_vyxfsa_kit}/include/vyxfsa_i.c"
    INTERFACE_LINK_LIBRARIES "ole32;oleaut32;uuid")
endif()

set(vyxfsa_DLL "${_vyxfsa_kit}/bin/vyxfsa.dll")
set(vyxfsa_TYPELIB "${_vyxfsa_kit}/lib/vyxfsa.tlb")
unset(_vyxfsa_kit)
