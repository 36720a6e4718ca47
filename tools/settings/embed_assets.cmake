# Builds the settings page into C++ source: the page's HTML with its styles and scripts (the
# chart library's among them) put inside it, and the example clip, as byte arrays.
# Called with -DPAGE_DIR= -DUPLOT_DIR= -DCLIP= -DOUTPUT=.
file(READ ${PAGE_DIR}/index.html page)
file(READ ${PAGE_DIR}/settings.css pageStyles)
# The page's script is a part per concern (page/script/, in the order of their names), in one
# closure so that nothing of it reaches the page's global names.
file(GLOB scriptParts ${PAGE_DIR}/script/*.js)
list(SORT scriptParts)
set(pageScript "\"use strict\";\n// The settings page: the audiogram (chart and table), the fit the effect gives for it, Listen\n// and Save. Every request carries the run's token in its header.\n(() => {\n")
foreach(part ${scriptParts})
  file(READ ${part} partScript)
  string(APPEND pageScript "${partScript}")
endforeach()
string(APPEND pageScript "})();\n")
file(READ ${UPLOT_DIR}/dist/uPlot.min.css chartStyles)
file(READ ${UPLOT_DIR}/dist/uPlot.iife.min.js chartScript)
foreach(script pageScript chartScript)
  string(FIND "${${script}}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${script} holds </script and cannot be put inside the page")
  endif()
endforeach()
string(REPLACE "/*@CHART_STYLES@*/" "${chartStyles}" page "${page}")
string(REPLACE "/*@PAGE_STYLES@*/" "${pageStyles}" page "${page}")
string(REPLACE "/*@CHART_SCRIPT@*/" "${chartScript}" page "${page}")
string(REPLACE "/*@PAGE_SCRIPT@*/" "${pageScript}" page "${page}")
get_filename_component(outputDir ${OUTPUT} DIRECTORY)
file(WRITE ${outputDir}/settings_page.html "${page}")

function(byte_array file name out)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR size "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # Lines of 32 bytes keep the compiler's input readable.
  string(REGEX REPLACE "((('[^']+',)){32})" "\\1\n" bytes "${bytes}")
  set(${out} "constexpr char ${name}[${size}] = {\n${bytes}};\n" PARENT_SCOPE)
endfunction()
byte_array(${outputDir}/settings_page.html pageBytes pageArray)
byte_array(${CLIP} clipBytes clipArray)
file(WRITE ${OUTPUT}.new "// Generated at build time from the settings page's sources: do not edit.
#include \"tools/settings/page_assets.h\"

namespace {
${pageArray}
${clipArray}
}  // namespace

std::string_view settingsPageHtml() { return {pageBytes, sizeof pageBytes}; }
std::string_view exampleClip() { return {clipBytes, sizeof clipBytes}; }
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
