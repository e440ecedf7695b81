# The client kit: what a product that integrates the agent needs, in one folder.
#   cmake --install build --prefix DIR     (DIR defaults to build/kit)
#   cmake --build build --target dist      (build/kit and build/vyxfsa-kit-VERSION.zip)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${CMAKE_BINARY_DIR}/kit CACHE PATH "Where the client kit lands" FORCE)
endif()
if(NOT VYXFSA_TYPELIB)
  set(VYXFSA_TYPELIB ${VYXFSA_GENERATED_DIR}/vyxfsa.tlb)
endif()

install(PROGRAMS $<TARGET_FILE:vyxfsa> $<TARGET_FILE:vyxfsa_client> $<TARGET_FILE:vyxfsa_example>
        DESTINATION bin)
install(FILES ${VYXFSA_TYPELIB} DESTINATION lib)
install(FILES ${VYXFSA_GENERATED_DIR}/vyxfsa.h ${VYXFSA_GENERATED_DIR}/vyxfsa_i.c
        DESTINATION include)
install(FILES ${CMAKE_SOURCE_DIR}/agent/vyxfsa.idl DESTINATION idl)
install(FILES ${CMAKE_SOURCE_DIR}/examples/agent.vbs ${CMAKE_SOURCE_DIR}/examples/agent.js
        DESTINATION examples)
install(FILES ${CMAKE_SOURCE_DIR}/examples/cpp/agent_example.cpp DESTINATION examples/cpp)
install(FILES ${CMAKE_SOURCE_DIR}/docs/integration.md ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION docs)

set(VYXFSA_KIT_DIR ${CMAKE_BINARY_DIR}/kit)
set(VYXFSA_KIT_ARCHIVE ${CMAKE_BINARY_DIR}/vyxfsa-kit-${PROJECT_VERSION}.zip)
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VYXFSA_KIT_DIR}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${VYXFSA_KIT_DIR}
  COMMAND ${CMAKE_COMMAND} -E chdir ${VYXFSA_KIT_DIR}
          ${CMAKE_COMMAND} -E tar cf ${VYXFSA_KIT_ARCHIVE} --format=zip .
  COMMENT "Writing the client kit to ${VYXFSA_KIT_DIR} and ${VYXFSA_KIT_ARCHIVE}"
  VERBATIM)
add_dependencies(dist vyxfsa vyxfsa_client vyxfsa_example)

# x86-64: the programs of a 64-bit client, from the x86-64 sub-build
# (cmake/sub-build-x86_64.cmake). include/ serves both architectures: the x86-64
# interface compiler writes the same header and GUID file (tests/client/check-kit).
install(PROGRAMS ${VYXFSA_X86_64_DIR}/bin/vyxfsa-example.exe DESTINATION bin/x64)
add_dependencies(dist vyxfsa_x86_64)
