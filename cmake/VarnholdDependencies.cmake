# Finds every library the project links. libpq 17+ and libpg_query 18 come from
# the bootstrap prefix when one is given, else from the system.
include(CheckFunctionExists)
include(CheckSymbolExists)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Concurrent DBus Help Svg PrintSupport Test)
find_package(Qt6Keychain REQUIRED)

find_library(QSCINTILLA_LIBRARY NAMES qscintilla2_qt6 REQUIRED)
get_target_property(_qt_core_includes Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
find_path(QSCINTILLA_INCLUDE_DIR Qsci/qsciscintilla.h HINTS ${_qt_core_includes}
    PATH_SUFFIXES qt6 x86_64-linux-gnu/qt6 REQUIRED)
add_library(varnhold::qscintilla UNKNOWN IMPORTED)
set_target_properties(varnhold::qscintilla PROPERTIES
    IMPORTED_LOCATION "${QSCINTILLA_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${QSCINTILLA_INCLUDE_DIR}"
    INTERFACE_COMPILE_DEFINITIONS QSCINTILLA_DLL)
target_link_libraries(varnhold::qscintilla INTERFACE Qt6::Widgets)

# libpq
if(VARNHOLD_DEPS_PREFIX)
    find_library(PQ_LIBRARY NAMES pq PATHS "${VARNHOLD_DEPS_PREFIX}/lib" NO_DEFAULT_PATH)
    find_path(PQ_INCLUDE_DIR libpq-fe.h PATHS "${VARNHOLD_DEPS_PREFIX}/include" NO_DEFAULT_PATH)
    if(NOT PQ_LIBRARY OR NOT PQ_INCLUDE_DIR)
        message(FATAL_ERROR "libpq not found in ${VARNHOLD_DEPS_PREFIX}: run scripts/bootstrap")
    endif()
    add_library(varnhold::libpq UNKNOWN IMPORTED)
    set_target_properties(varnhold::libpq PROPERTIES
        IMPORTED_LOCATION "${PQ_LIBRARY}" INTERFACE_INCLUDE_DIRECTORIES "${PQ_INCLUDE_DIR}")
    set(VARNHOLD_PG_BINDIR "${VARNHOLD_DEPS_PREFIX}/bin")
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBPQ IMPORTED_TARGET libpq>=17)
    if(NOT LIBPQ_FOUND)
        message(FATAL_ERROR "libpq 17 or later is required: run scripts/bootstrap, "
            "or pass -DVARNHOLD_DEPS_PREFIX=<prefix it made>")
    endif()
    add_library(varnhold::libpq INTERFACE IMPORTED)
    target_link_libraries(varnhold::libpq INTERFACE PkgConfig::LIBPQ)
    set(VARNHOLD_PG_BINDIR "")
endif()

# libpg_query
if(VARNHOLD_DEPS_PREFIX)
    set(_pgq_hints PATHS "${VARNHOLD_DEPS_PREFIX}/pgquery/lib" "${VARNHOLD_DEPS_PREFIX}/pgquery/include" NO_DEFAULT_PATH)
else()
    set(_pgq_hints)
endif()
find_library(PGQUERY_LIBRARY NAMES libpg_query.a pg_query ${_pgq_hints})
find_path(PGQUERY_INCLUDE_DIR pg_query.h ${_pgq_hints})
if(NOT PGQUERY_LIBRARY OR NOT PGQUERY_INCLUDE_DIR)
    message(FATAL_ERROR "libpg_query 18 is required: run scripts/bootstrap, "
        "or pass -DVARNHOLD_DEPS_PREFIX=<prefix it made>")
endif()
file(STRINGS "${PGQUERY_INCLUDE_DIR}/pg_query.h" _pgq_major REGEX "#define PG_MAJORVERSION ")
if(NOT _pgq_major MATCHES "\"18\"")
    message(FATAL_ERROR "libpg_query at ${PGQUERY_INCLUDE_DIR} is not built from the PostgreSQL 18 parser")
endif()
add_library(varnhold::pgquery UNKNOWN IMPORTED)
set_target_properties(varnhold::pgquery PROPERTIES
    IMPORTED_LOCATION "${PGQUERY_LIBRARY}" INTERFACE_INCLUDE_DIRECTORIES "${PGQUERY_INCLUDE_DIR}")

# The packaged archive was built against glibc 2.38; older C libraries lack two
# of the functions it calls. Supply them only where the toolchain has none.
check_symbol_exists(strlcpy "string.h" VARNHOLD_HAVE_STRLCPY)
check_function_exists(__isoc23_strtoul VARNHOLD_HAVE_ISOC23_STRTOUL)
if(NOT VARNHOLD_HAVE_STRLCPY OR NOT VARNHOLD_HAVE_ISOC23_STRTOUL)
    add_library(varnhold_libc_compat STATIC "${CMAKE_CURRENT_LIST_DIR}/libccompat.c")
    if(NOT VARNHOLD_HAVE_STRLCPY)
        target_compile_definitions(varnhold_libc_compat PRIVATE VARNHOLD_NEED_STRLCPY)
    endif()
    if(NOT VARNHOLD_HAVE_ISOC23_STRTOUL)
        target_compile_definitions(varnhold_libc_compat PRIVATE VARNHOLD_NEED_ISOC23_STRTOUL)
    endif()
    target_link_libraries(varnhold::pgquery INTERFACE varnhold_libc_compat)
endif()
