# The project's one version: project()'s MAJOR.MINOR.PATCH, told apart build by build by the git
# checkout it is built from ("1.0.0+57.g1a2b3c4d", see write_velomar_version.cmake). Written at
# build time, so that a commit, a checkout or an edit gives the next build its own version without
# configuring again: a source file for the programs (velomar_version), a header for the version
# resources, and text files for the packaging script.
# VELOMAR_VERSION_OVERRIDE builds the same sources as another MAJOR.MINOR.PATCH (the upgrade checks
# build a lower one); left empty, the version is the one project() names.
set(VELOMAR_VERSION_OVERRIDE "" CACHE STRING "Build as this version instead of project()'s (MAJOR.MINOR.PATCH)")

if(VELOMAR_VERSION_OVERRIDE)
  set(velomar_version_base ${VELOMAR_VERSION_OVERRIDE})
else()
  set(velomar_version_base ${PROJECT_VERSION})
endif()
# A Windows version resource holds four 16-bit numbers: these three and the build's commit count.
if(NOT velomar_version_base MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "the version '${velomar_version_base}' is not MAJOR.MINOR.PATCH")
endif()
# The three numbers alone, for what takes them so (the LV2 bundle's minor and micro version).
set(VELOMAR_VERSION_MAJOR ${CMAKE_MATCH_1})
set(VELOMAR_VERSION_MINOR ${CMAKE_MATCH_2})
set(VELOMAR_VERSION_PATCH ${CMAKE_MATCH_3})
foreach(part MAJOR MINOR PATCH)
  if(VELOMAR_VERSION_${part} GREATER 65535)
    message(FATAL_ERROR "the version '${velomar_version_base}': each number must be at most 65535")
  endif()
endforeach()

find_package(Git QUIET)
set(VELOMAR_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(velomar_version_source ${VELOMAR_GENERATED_DIR}/velomar_version.cpp)
set(VELOMAR_VERSION_RC_HEADER ${VELOMAR_GENERATED_DIR}/velomar_version_rc.h)
set(velomar_version_command
    ${CMAKE_COMMAND} -DBASE=${velomar_version_base} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DGIT=${GIT_EXECUTABLE} -DOUTPUT_SOURCE=${velomar_version_source}
    -DOUTPUT_RC_HEADER=${VELOMAR_VERSION_RC_HEADER}
    -DOUTPUT_TEXT=${PROJECT_BINARY_DIR}/velomar-version.txt
    -DOUTPUT_FILE_VERSION=${PROJECT_BINARY_DIR}/velomar-file-version.txt
    -P ${CMAKE_CURRENT_LIST_DIR}/write_velomar_version.cmake)
# Once now, so that the files exist for the first build; then before every build.
execute_process(COMMAND ${velomar_version_command} COMMAND_ERROR_IS_FATAL ANY)
add_custom_target(velomar_version_files
  COMMAND ${velomar_version_command}
  BYPRODUCTS ${velomar_version_source} ${VELOMAR_VERSION_RC_HEADER}
  COMMENT "" VERBATIM)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velomar_version.h ${VELOMAR_GENERATED_DIR}/velomar_version.h COPYONLY)

add_library(velomar_version STATIC ${velomar_version_source})
target_include_directories(velomar_version PUBLIC ${VELOMAR_GENERATED_DIR})
add_dependencies(velomar_version velomar_version_files)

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
  set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  file(GENERATE OUTPUT ${resource} INPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc.in)
  target_sources(${target} PRIVATE ${resource})
  # The resource compiler's includes are not scanned: the version header is named here.
  set_source_files_properties(${resource} PROPERTIES OBJECT_DEPENDS ${VELOMAR_VERSION_RC_HEADER})
  target_include_directories(${target} PRIVATE ${VELOMAR_GENERATED_DIR})
  add_dependencies(${target} velomar_version_files)
endfunction()
