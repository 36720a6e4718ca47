# Writes the build's version (cmake -P, from velomar_version.cmake): BASE is MAJOR.MINOR.PATCH;
# built from a git checkout of SOURCE_DIR it becomes BASE+N.gHASH, N the commits up to HEAD and
# HASH HEAD's abbreviated name, with ".dirty" when tracked files differ from HEAD; the file version
# is BASE.N. Outside a checkout (a source archive, no git) it is BASE and BASE.0. Each output is
# rewritten only when its text changes, so that an unchanged version rebuilds nothing.
#   OUTPUT_SOURCE        velomar::versionText for the programs
#   OUTPUT_RC_HEADER     the version resource's numbers and strings
#   OUTPUT_TEXT          the version alone, for the packaging script
#   OUTPUT_FILE_VERSION  the four-part file version alone, for the setup program's resource
foreach(required BASE SOURCE_DIR OUTPUT_SOURCE OUTPUT_RC_HEADER OUTPUT_TEXT OUTPUT_FILE_VERSION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "write_velomar_version.cmake needs -D${required}=...")
  endif()
endforeach()

function(git_output variable)
  execute_process(COMMAND ${GIT} --no-optional-locks -C ${SOURCE_DIR} ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(result EQUAL 0)
    set(${variable} "${output}" PARENT_SCOPE)
  else()
    set(${variable} "" PARENT_SCOPE)
  endif()
endfunction()

set(version ${BASE})
set(build 0)
if(GIT)
  # The sources' own checkout only: an archive unpacked inside some other repository is not it.
  git_output(top rev-parse --show-toplevel)
  if(top)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(top AND top STREQUAL source)
    git_output(hash rev-parse --short=9 HEAD)
    git_output(count rev-list --count HEAD)
  endif()
  if(hash AND count MATCHES "^[0-9]+$")
    set(build ${count})
    set(version "${BASE}+${count}.g${hash}")
    git_output(changes status --porcelain --untracked-files=no)
    if(changes)
      string(APPEND version ".dirty")
    endif()
  endif()
endif()
# The fourth number of a version resource is 16 bits.
if(build GREATER 65535)
  set(build 65535)
endif()
string(REPLACE "." "," numbers "${BASE}.${build}")

function(write_if_changed file text)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

write_if_changed(${OUTPUT_SOURCE} "// Written at build time by cmake/write_velomar_version.cmake.
#include \"velomar_version.h\"

namespace velomar {
const char* const versionText = \"${version}\";
const char* const fileVersionText = \"${BASE}.${build}\";
}  // namespace velomar
")
write_if_changed(${OUTPUT_RC_HEADER} "// Written at build time by cmake/write_velomar_version.cmake.
#define VELOMAR_VERSION_NUMBERS ${numbers}
#define VELOMAR_FILE_VERSION_TEXT \"${BASE}.${build}\"
#define VELOMAR_PRODUCT_VERSION_TEXT \"${version}\"
")
write_if_changed(${OUTPUT_TEXT} "${version}\n")
write_if_changed(${OUTPUT_FILE_VERSION} "${BASE}.${build}\n")
