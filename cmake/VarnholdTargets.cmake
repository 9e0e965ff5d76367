# One static library per source folder, holding every source file in it, so
# adding a file never needs an edit here. EXCLUDE names files (without their
# extension) that the folder builds into a library of their own.
function(varnhold_add_library folder)
    cmake_parse_arguments(ARG "" "" "LINKS;EXCLUDE" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h"
        "${CMAKE_CURRENT_SOURCE_DIR}/*.ui" "${CMAKE_CURRENT_SOURCE_DIR}/*.qrc")
    list(FILTER _sources EXCLUDE REGEX "/main\\.cpp$")
    foreach(_excluded IN LISTS ARG_EXCLUDE)
        list(FILTER _sources EXCLUDE REGEX "/${_excluded}\\.[a-z]+$")
    endforeach()
    list(FILTER _sources INCLUDE REGEX "\\.cpp$|\\.ui$|\\.qrc$|\\.h$")
    set(_compiled ${_sources})
    list(FILTER _compiled INCLUDE REGEX "\\.cpp$")
    if(_compiled)
        add_library(varnhold_${folder} STATIC ${_sources})
        target_include_directories(varnhold_${folder} PUBLIC "${PROJECT_SOURCE_DIR}/src")
        target_link_libraries(varnhold_${folder} PUBLIC ${ARG_LINKS})
    else()
        # A folder without code yet still links, so later folders can name it.
        add_library(varnhold_${folder} INTERFACE)
        target_include_directories(varnhold_${folder} INTERFACE "${PROJECT_SOURCE_DIR}/src")
        target_link_libraries(varnhold_${folder} INTERFACE ${ARG_LINKS})
    endif()
    set_property(GLOBAL APPEND PROPERTY VARNHOLD_LIBRARIES varnhold_${folder})
endfunction()

# One Qt Test executable per tst_*.cpp file of the calling folder, linked
# with LINKS; the tests named in OWN_ONLY (pure logic) link only the folder's
# own library.
function(varnhold_add_tests)
    cmake_parse_arguments(ARG "" "" "LINKS;OWN_ONLY" ${ARGN})
    file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
    get_filename_component(_area "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
    foreach(_file IN LISTS _tests)
        get_filename_component(_name "${_file}" NAME_WE)
        set(_target "${_area}_${_name}")
        add_executable(${_target} "${_file}")
        set(_links ${ARG_LINKS})
        if(_name IN_LIST ARG_OWN_ONLY)
            set(_links varnhold_${_area})
        endif()
        target_link_libraries(${_target} PRIVATE ${_links} varnhold_testsupport Qt6::Test)
        add_test(NAME ${_area}/${_name} COMMAND ${_target})
        set_tests_properties(${_area}/${_name} PROPERTIES
            LABELS ${_area} TIMEOUT ${VARNHOLD_TEST_TIMEOUT}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VARNHOLD_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}")
    endforeach()
endfunction()

# One benchmark program per bench_*.cpp file of the calling folder.
function(varnhold_add_benchmarks)
    cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
    file(GLOB _benches CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp")
    foreach(_file IN LISTS _benches)
        get_filename_component(_name "${_file}" NAME_WE)
        add_executable(${_name} "${_file}")
        get_property(_libraries GLOBAL PROPERTY VARNHOLD_LIBRARIES)
        target_link_libraries(${_name} PRIVATE ${_libraries} ${ARG_LINKS})
    endforeach()
endfunction()
