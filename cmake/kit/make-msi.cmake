# Builds the kit's Windows Installer packages from its installed files, with
# Debian's wixl: PACKAGE (for 32-bit Windows) and PACKAGE_X64 (the x64 package
# for 64-bit Windows), from the package source PRODUCT and the kit's fragment
# wix/vyxfsa.wxs (with wix/vyxfsa-folder.wxi), around the kit's own
# bin/vyxfsa.dll (stripped, and signed when the kit is), finished by the kit's
# wix/wixl-finish as a product's own wixl package is. The file is dated
# SOURCE_DATE_EPOCH, or else DATE_EPOCH (the version's date). Signed like the
# binaries when a certificate is given. Run by the install step:
#   cmake -DKIT_DIR=folder -DPRODUCT=vyxfsa-package.wxs -DVERSION=2.0.0.1
#         -DDATE_EPOCH=seconds -DUPGRADE_CODE={...} -DPACKAGE=name.msi
#         -DPACKAGE_X64=name-x64.msi [-DSIGNING_PKCS12=file]
#         [-DSIGNING_PASSWORD_FILE=file] [-DSIGNING_TIMESTAMP_URL=url] -P make-msi.cmake
cmake_minimum_required(VERSION 3.20)
foreach(required KIT_DIR PRODUCT VERSION DATE_EPOCH UPGRADE_CODE PACKAGE PACKAGE_X64)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "make-msi.cmake needs -D${required}=...")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/signing.cmake)
find_program(WIXL wixl REQUIRED)

string(REGEX REPLACE "[{}]" "" namespace "${UPGRADE_CODE}")
# The same kit gives the same packages: the cabinet keeps its file's time, the
# summary its own times and package code, all settled here. A date of 1970
# would not do: the cabinet's DOS dates start in 1980, and 0 reads as 2098.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(epoch "${DATE_EPOCH}")
endif()
if(NOT epoch MATCHES "^[0-9]+$" OR epoch LESS 315532800)
  message(FATAL_ERROR "the packages' date ${epoch} is not a time after 1980-01-01 in seconds")
endif()
set(staging "${KIT_DIR}/.packages")
file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${staging}/bin" "${staging}/wix")
file(COPY "${KIT_DIR}/bin/vyxfsa.dll" DESTINATION "${staging}/bin")
file(COPY "${KIT_DIR}/wix/vyxfsa.wxs" "${KIT_DIR}/wix/vyxfsa-folder.wxi"
     DESTINATION "${staging}/wix")
vyxfsa_run(touch -d "@${epoch}" "${staging}/bin/vyxfsa.dll")
foreach(platform x86 x64)
  if(platform STREQUAL x64)
    set(package "${PACKAGE_X64}")
  else()
    set(package "${PACKAGE}")
  endif()
  # Each version and platform has a product code of its own, the same in every
  # build of it: a major upgrade needs a new one for each version.
  string(UUID product_code NAMESPACE "${namespace}" NAME "${VERSION} ${platform}" TYPE SHA1 UPPER)
  set(target "${KIT_DIR}/${package}")
  message(STATUS "Installing: ${target}")
  file(REMOVE "${target}")
  # wixl takes the file's source path relative to the folder it runs in.
  vyxfsa_run("${WIXL}" -a ${platform} -I wix -D VyxfsaPlatform=${platform} -D VyxfsaBin=bin
             -D VyxfsaPackageVersion=${VERSION} -D "VyxfsaProductCode={${product_code}}"
             -o "${target}.unsigned" "${PRODUCT}" wix/vyxfsa.wxs
             WORKING_DIRECTORY "${staging}")
  vyxfsa_run(sh "${KIT_DIR}/wix/wixl-finish" "${target}.unsigned")
  vyxfsa_run("${CMAKE_CURRENT_LIST_DIR}/settle-package-summary" "${target}.unsigned" "${namespace}"
             "${epoch}")
  vyxfsa_ship_signed("${target}.unsigned" "${target}")
endforeach()
file(REMOVE_RECURSE "${staging}")
