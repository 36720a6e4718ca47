# What cmake --install puts under a prefix on Linux (for one user: --prefix ~/.local), so that the
# tool runs without the build it came from:
#   bin/velomar                        the tool
#   lib/velomar/libvelomar_apo.so      the effect module that render runs, found from bin/
#   lib/lv2/velomar.lv2/               the LV2 bundle that export pipewire copies for its client
# Nothing else of the build (tests, benchmarks) is installed.
install(TARGETS velomar RUNTIME DESTINATION bin)
install(TARGETS velomar_apo LIBRARY DESTINATION lib/velomar)
install(TARGETS velomar_lv2 LIBRARY DESTINATION lib/lv2/velomar.lv2)
install(DIRECTORY ${CMAKE_BINARY_DIR}/plugins/velomar.lv2/ DESTINATION lib/lv2/velomar.lv2
        FILES_MATCHING PATTERN "*.ttl" PATTERN "LICENSE")
