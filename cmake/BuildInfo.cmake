# The build's facts, each set once: the version, the two application identifiers and the music service's address.
# The host reads them from the generated header base/build_info.hpp, the page from ui/src/generated/buildInfo.ts.
#
#   include(cmake/BuildInfo.cmake)          from CMakeLists.txt, before project()
#   cmake -P cmake/BuildInfo.cmake          writes the page's module with these defaults when it is missing
#                                           (the page's own scripts run this, so ui/ builds and tests on its own)

set(KELVO_VERSION 0.2.9)
set(KELVO_PRODUCT_NAME "KELVO PLAY")
set(KELVO_PLAYER_IDENTIFIER com.tarvine.kelvoplay)
set(KELVO_ADMIN_IDENTIFIER com.tarvine.kelvoplay.admin)
set(KELVO_SERVICE_URL "http://127.0.0.1:8787"
    CACHE STRING "The music service's base address (no trailing slash); empty leaves the cloud features unconfigured")
string(REGEX REPLACE "/+$" "" KELVO_SERVICE_URL "${KELVO_SERVICE_URL}")

set(KELVO_PAGE_BUILD_INFO "${CMAKE_CURRENT_LIST_DIR}/../ui/src/generated/buildInfo.ts")

if(CMAKE_SCRIPT_MODE_FILE)
    if(NOT EXISTS "${KELVO_PAGE_BUILD_INFO}")
        configure_file("${CMAKE_CURRENT_LIST_DIR}/buildInfo.ts.in" "${KELVO_PAGE_BUILD_INFO}" @ONLY)
    endif()
else()
    # Rewritten only when a value changed, so the page is not rebuilt for nothing.
    configure_file("${CMAKE_CURRENT_LIST_DIR}/buildInfo.ts.in" "${KELVO_PAGE_BUILD_INFO}" @ONLY)
    configure_file("${CMAKE_CURRENT_LIST_DIR}/build_info.hpp.in" "${CMAKE_BINARY_DIR}/generated/base/build_info.hpp" @ONLY)
endif()
