# Fails when an object defines code as a weak symbol or in a COMDAT (link-once) section. Such a
# definition is one the linker may pick among copies from other objects: for the wide kernels'
# object, a copy built for AVX2 that code running without AVX2 could end up calling. Weak data
# (the type descriptors a sanitizer emits, say) is the same whatever the instruction set.
# cmake -DNM=... -DOBJDUMP=... -DOBJECTS=a.o;b.o -P check_no_shared_symbols.cmake
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} --defined-only ${object} OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE nm_failed)
  execute_process(COMMAND ${OBJDUMP} -h ${object} OUTPUT_VARIABLE sections
                  RESULT_VARIABLE objdump_failed)
  if(nm_failed OR objdump_failed)
    message(FATAL_ERROR "could not read ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]* [Ww] [^\n]*" weak "${symbols}")
  string(REGEX MATCHALL "[^\n]*\n[^\n]*CODE[^\n]*LINK_ONCE[^\n]*" linkOnce "${sections}")
  if(weak OR linkOnce)
    string(REPLACE ";" "\n" weak "${weak}")
    string(REPLACE ";" "\n" linkOnce "${linkOnce}")
    message(FATAL_ERROR "${object} defines code other objects may share:\n${weak}\n${linkOnce}")
  endif()
  string(REGEX MATCHALL "\n[0-9a-f]+ [Tt] " code "${symbols}")
  list(LENGTH code codeCount)
  message(STATUS "${object}: ${codeCount} code symbols, no weak or link-once code")
endforeach()
