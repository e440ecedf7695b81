# The dist step: installs the build BUILD_DIR into KIT_DIR, emptied first, and
# packs it into ARCHIVE below the folder TOP. Either both are made whole, or
# neither is left (a failed signature, for one, leaves no kit and no zip of an
# earlier run):
#   cmake -DBUILD_DIR=build -DKIT_DIR=folder -DARCHIVE=file.zip -DTOP=name -P make-kit.cmake
cmake_minimum_required(VERSION 3.20)
foreach(required BUILD_DIR KIT_DIR ARCHIVE TOP)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "make-kit.cmake needs -D${required}=...")
  endif()
endforeach()

function(remove_kit)
  file(REMOVE_RECURSE "${KIT_DIR}")
  file(REMOVE "${ARCHIVE}")
endfunction()

remove_kit()
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${KIT_DIR}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  remove_kit()
  message(FATAL_ERROR "the kit could not be installed; ${KIT_DIR} and ${ARCHIVE} removed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -DKIT_DIR=${KIT_DIR} -DARCHIVE=${ARCHIVE} -DTOP=${TOP}
                        -P "${CMAKE_CURRENT_LIST_DIR}/make-archive.cmake"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  remove_kit()
  message(FATAL_ERROR "the kit could not be packed; ${KIT_DIR} and ${ARCHIVE} removed")
endif()
