# The project's one version, from project(): a header for the programs, a text file for the
# packaging script, and a Windows version resource for each binary that asks for one.
# VELOMAR_VERSION_OVERRIDE builds the same sources as another version (the upgrade checks build a
# lower one); left empty, the version is the one project() names.
set(VELOMAR_VERSION_OVERRIDE "" CACHE STRING "Build as this version instead of project()'s (MAJOR.MINOR.PATCH)")

if(VELOMAR_VERSION_OVERRIDE)
  set(velomar_version_text ${VELOMAR_VERSION_OVERRIDE})
else()
  set(velomar_version_text ${PROJECT_VERSION})
endif()
# A Windows version resource holds four 16-bit numbers; the project uses the first three.
if(NOT velomar_version_text MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "the version '${velomar_version_text}' is not MAJOR.MINOR.PATCH")
endif()
set(VELOMAR_VERSION ${velomar_version_text})
set(VELOMAR_VERSION_MAJOR ${CMAKE_MATCH_1})
set(VELOMAR_VERSION_MINOR ${CMAKE_MATCH_2})
set(VELOMAR_VERSION_PATCH ${CMAKE_MATCH_3})
foreach(part MAJOR MINOR PATCH)
  if(VELOMAR_VERSION_${part} GREATER 65535)
    message(FATAL_ERROR "the version '${VELOMAR_VERSION}': each number must be at most 65535")
  endif()
endforeach()

set(VELOMAR_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velomar_version.h.in ${VELOMAR_GENERATED_DIR}/velomar_version.h @ONLY)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/velomar-version.txt CONTENT "${VELOMAR_VERSION}\n")

add_library(velomar_version INTERFACE)
target_include_directories(velomar_version INTERFACE ${VELOMAR_GENERATED_DIR})

# Gives a Windows binary a VERSIONINFO resource: the version, the product, and what the file is.
# A version resource only; a manifest would stop the audio engine from loading the DLL.
function(velomar_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(VELOMAR_FILE_TYPE "VFT_DLL")
  else()
    set(VELOMAR_FILE_TYPE "VFT_APP")
  endif()
  set(VELOMAR_FILE_DESCRIPTION ${description})
  set(VELOMAR_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/velomar_version.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc.in @ONLY)
  # The file name is known once generators are evaluated.
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc
       INPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc.in)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
endfunction()
