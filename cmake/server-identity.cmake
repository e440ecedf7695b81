# The server's names and identifiers, read from their one source each, for the
# files the build writes from templates (the registry script, the installer's
# WiX sources):
#   resources/server_values.h  every VYXFSA_* #define of a number or a string
#   agent/vyxfsa.idl           VYXFSA_CLSID, VYXFSA_LIBID, the interfaces' IIDs
#                              (VYXFSA_IID_<NAME>), their virtual slot counts
#                              (VYXFSA_SLOTS_<NAME>), VYXFSA_TYPELIB_NAME
# GUIDs are upper case in braces, as the registry holds them. Include it once
# per directory that needs the variables; the file's configure depends on both
# sources.
set(vyxfsa_values_header ${CMAKE_SOURCE_DIR}/resources/server_values.h)
set(vyxfsa_idl ${CMAKE_SOURCE_DIR}/agent/vyxfsa.idl)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${vyxfsa_values_header} ${vyxfsa_idl})

# (A text with a semicolon, the access permission's SDDL, would split into
# list items: such a text is left out.)
file(STRINGS ${vyxfsa_values_header} vyxfsa_values
  REGEX "^#define VYXFSA_[A-Z0-9_]+ (\"[^\";]*\"|[0-9]+)$")
foreach(line IN LISTS vyxfsa_values)
  string(REGEX MATCH "^#define (VYXFSA_[A-Z0-9_]+) \"?([^\"]*)\"?$" matched "${line}")
  set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()

file(READ ${vyxfsa_idl} vyxfsa_idl_text)
# Comments could name a GUID or an interface; the definitions are what count.
string(REGEX REPLACE "//[^\n]*" "" vyxfsa_idl_text "${vyxfsa_idl_text}")
# A semicolon would split the matches below into list items.
string(REPLACE ";" "," vyxfsa_idl_text "${vyxfsa_idl_text}")

# The uuid of the attribute block right in front of "KIND NAME".
function(vyxfsa_idl_uuid kind name out)
  string(REGEX MATCH "uuid\\(([0-9A-Fa-f-]+)\\)[^]]*\\][ \t\r\n]*${kind}[ \t\r\n]+${name}[^A-Za-z0-9_]"
         found "${vyxfsa_idl_text}")
  if(NOT found)
    message(FATAL_ERROR "agent/vyxfsa.idl: no uuid for ${kind} ${name}")
  endif()
  string(TOUPPER "{${CMAKE_MATCH_1}}" guid)
  set(${out} "${guid}" PARENT_SCOPE)
endfunction()

vyxfsa_idl_uuid(coclass VYXEFSAgent VYXFSA_CLSID)
vyxfsa_idl_uuid(library VYXFSALib VYXFSA_LIBID)

string(REGEX MATCH "helpstring\\(\"([^\"]*)\"\\)[^]]*\\][ \t\r\n]*library[ \t\r\n]+VYXFSALib"
       found "${vyxfsa_idl_text}")
if(NOT found)
  message(FATAL_ERROR "agent/vyxfsa.idl: no helpstring for library VYXFSALib")
endif()
set(VYXFSA_TYPELIB_NAME "${CMAKE_MATCH_1}")

# Interfaces in their order of definition; a base comes before what derives
# from it, so each slot count is the base's count plus the methods declared.
set(VYXFSA_SLOTS_IDispatch 7)
string(REGEX MATCHALL "interface[ \t\r\n]+[A-Za-z0-9_]+[ \t\r\n]*:[ \t\r\n]*[A-Za-z0-9_]+[ \t\r\n]*{[^}]*}"
       vyxfsa_interface_bodies "${vyxfsa_idl_text}")
set(VYXFSA_INTERFACES "")
foreach(body IN LISTS vyxfsa_interface_bodies)
  string(REGEX MATCH "^interface[ \t\r\n]+([A-Za-z0-9_]+)[ \t\r\n]*:[ \t\r\n]*([A-Za-z0-9_]+)"
         found "${body}")
  set(name ${CMAKE_MATCH_1})
  set(base ${CMAKE_MATCH_2})
  if(NOT DEFINED VYXFSA_SLOTS_${base})
    message(FATAL_ERROR "agent/vyxfsa.idl: ${name} derives from ${base}, defined after it")
  endif()
  string(REGEX MATCHALL "HRESULT[ \t\r\n]+[A-Za-z0-9_]+[ \t\r\n]*\\(" methods "${body}")
  list(LENGTH methods count)
  math(EXPR VYXFSA_SLOTS_${name} "${VYXFSA_SLOTS_${base}} + ${count}")
  vyxfsa_idl_uuid(interface ${name} VYXFSA_IID_${name})
  list(APPEND VYXFSA_INTERFACES ${name})
endforeach()
if(NOT VYXFSA_INTERFACES)
  message(FATAL_ERROR "agent/vyxfsa.idl: no interfaces found")
endif()
