cmake_minimum_required(VERSION 3.25)

# Checks the dependency rule written in the top CMakeLists.txt against the
# includes of every source under src/. Run by CTest as
#   cmake -DRULES=<file> -P layers.cmake
# where RULES sets SOURCE_DIR, VARNHOLD_FOLDERS, VARNHOLD_NO_WIDGETS,
# VARNHOLD_INCLUDES_<folder> and WIDGET_HEADERS (Qt Widgets' and Qt Gui's
# header names).
include("${RULES}")

set(_faults "")
set(_read 0)
foreach(folder IN LISTS VARNHOLD_FOLDERS)
    file(GLOB _files "${SOURCE_DIR}/src/${folder}/*.h" "${SOURCE_DIR}/src/${folder}/*.cpp")
    set(_allowed ${folder} ${VARNHOLD_INCLUDES_${folder}})
    list(FIND VARNHOLD_NO_WIDGETS ${folder} _lower)
    foreach(path IN LISTS _files)
        file(STRINGS "${path}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
        file(RELATIVE_PATH _where "${SOURCE_DIR}" "${path}")
        foreach(line IN LISTS _lines)
            math(EXPR _read "${_read} + 1")
            if(line MATCHES "#[ \t]*include[ \t]*\"([a-z]+)/([^\"]+)\"")
                set(_target "${CMAKE_MATCH_1}")
                set(_header "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
                if(NOT _target IN_LIST VARNHOLD_FOLDERS)
                    continue()
                endif()
                if(NOT _target IN_LIST _allowed AND NOT _header IN_LIST _allowed)
                    list(APPEND _faults "${_where}: ${folder} may not include ${_header}")
                endif()
            elseif(_lower GREATER_EQUAL 0 AND line MATCHES "#[ \t]*include[ \t]*<(Qt[A-Za-z]+/)?([A-Za-z0-9_]+)>")
                if(CMAKE_MATCH_1 STREQUAL "QtWidgets/" OR CMAKE_MATCH_1 STREQUAL "QtGui/"
                   OR "${CMAKE_MATCH_2}" IN_LIST WIDGET_HEADERS)
                    list(APPEND _faults "${_where}: ${folder} knows no widgets, but includes <${CMAKE_MATCH_1}${CMAKE_MATCH_2}>")
                endif()
            endif()
        endforeach()
    endforeach()
endforeach()

if(_read EQUAL 0)
    message(FATAL_ERROR "no include line found under ${SOURCE_DIR}/src: the check read nothing")
endif()
if(_faults)
    list(JOIN _faults "\n  " _text)
    message(FATAL_ERROR "the dependency rule (top CMakeLists.txt) is broken:\n  ${_text}")
endif()
message(STATUS "${_read} include lines follow the dependency rule")
