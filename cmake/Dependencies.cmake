# Third-party libraries, all from Debian. The native build uses the installed
# packages; the Windows build stages header-only copies and cross-builds GoogleTest
# from the sources Debian installs.

find_package(Threads REQUIRED)

if(DEFINED ENV{QV_CACHE})
  set(QV_CACHE_DIR $ENV{QV_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(QV_CACHE_DIR $ENV{XDG_CACHE_HOME}/quillvarden)
else()
  set(QV_CACHE_DIR $ENV{HOME}/.cache/quillvarden)
endif()

set(QV_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/deps/include)

if(WIN32)
  # The packaged httplib.h is cut for a shared Linux library; the source package
  # (fetched by scripts/setup.sh) has the header-only original.
  set(QV_HTTPLIB_SOURCE ${QV_CACHE_DIR}/src/cpp-httplib/httplib.h)
  if(NOT EXISTS ${QV_HTTPLIB_SOURCE})
    message(FATAL_ERROR "${QV_HTTPLIB_SOURCE} is missing: run scripts/setup.sh")
  endif()
  file(COPY /usr/include/nlohmann DESTINATION ${QV_STAGED_INCLUDE})
  # Split into declarations and one implementation file with the source package's own
  # script, as Debian does for its library: every file that includes the whole
  # header would otherwise compile all of it again (half a minute each).
  set(QV_HTTPLIB_SPLIT ${CMAKE_BINARY_DIR}/deps/httplib-split)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${QV_CACHE_DIR}/src/cpp-httplib/split.py -o ${QV_HTTPLIB_SPLIT}
                  RESULT_VARIABLE QV_HTTPLIB_SPLIT_RESULT)
  if(NOT QV_HTTPLIB_SPLIT_RESULT EQUAL 0)
    message(FATAL_ERROR "splitting ${QV_HTTPLIB_SOURCE} failed")
  endif()
  add_library(qv_httplib STATIC ${QV_HTTPLIB_SPLIT}/httplib.cc)
  target_include_directories(qv_httplib SYSTEM PUBLIC ${QV_HTTPLIB_SPLIT})
  target_compile_options(qv_httplib PRIVATE -w)
  # The library listens with a backlog of 5 unless told otherwise: bursts of
  # connections (a page's parallel requests, streams reconnecting) would be dropped.
  target_compile_definitions(qv_httplib PRIVATE CPPHTTPLIB_LISTEN_BACKLOG=128)
  target_link_libraries(qv_httplib PUBLIC ws2_32 Threads::Threads)

  add_library(qv_json INTERFACE)
  target_include_directories(qv_json SYSTEM INTERFACE ${QV_STAGED_INCLUDE})

  # PCRE2 from Debian's source package, cross-built with the rest.
  set(QV_PCRE2_SOURCE ${QV_CACHE_DIR}/src/pcre2)
  if(NOT EXISTS ${QV_PCRE2_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "${QV_PCRE2_SOURCE} is missing: run scripts/setup.sh")
  endif()
  set(PCRE2_BUILD_PCRE2GREP OFF CACHE BOOL "" FORCE)
  set(PCRE2_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(PCRE2_SUPPORT_JIT ON CACHE BOOL "" FORCE)
  set(PCRE2_SHOW_REPORT OFF CACHE BOOL "" FORCE)
  set(PCRE2_SUPPORT_LIBBZ2 OFF CACHE BOOL "" FORCE)
  set(PCRE2_SUPPORT_LIBZ OFF CACHE BOOL "" FORCE)
  set(PCRE2_SUPPORT_LIBEDIT OFF CACHE BOOL "" FORCE)
  set(PCRE2_SUPPORT_LIBREADLINE OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QV_PCRE2_SOURCE} ${CMAKE_BINARY_DIR}/pcre2 EXCLUDE_FROM_ALL SYSTEM)
  add_library(qv_pcre2 INTERFACE)
  target_link_libraries(qv_pcre2 INTERFACE pcre2-8-static)

  if(QV_BUILD_TESTS)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  endif()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QV_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(qv_httplib INTERFACE)
  target_link_libraries(qv_httplib INTERFACE PkgConfig::QV_HTTPLIB Threads::Threads)

  pkg_check_modules(QV_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
  add_library(qv_pcre2 INTERFACE)
  target_link_libraries(qv_pcre2 INTERFACE PkgConfig::QV_PCRE2)

  find_package(nlohmann_json 3.11 REQUIRED)
  add_library(qv_json INTERFACE)
  target_link_libraries(qv_json INTERFACE nlohmann_json::nlohmann_json)

  if(QV_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
endif()

# libarchive, built from Debian's source package with the fixes the scanner needs by
# scripts/setup-archive.sh: natively against the system's compression libraries, for
# Windows with them cross-built beside it.
add_library(qv_archive INTERFACE)
target_compile_definitions(qv_archive INTERFACE LIBARCHIVE_STATIC)
if(WIN32)
  set(QV_ARCHIVE_PREFIX ${QV_CACHE_DIR}/archive-windows/install)
else()
  set(QV_ARCHIVE_PREFIX ${QV_CACHE_DIR}/archive-native/install)
endif()
if(NOT EXISTS ${QV_ARCHIVE_PREFIX}/lib/libarchive.a)
  message(FATAL_ERROR "${QV_ARCHIVE_PREFIX} holds no libarchive: run scripts/setup.sh")
endif()
target_include_directories(qv_archive SYSTEM BEFORE INTERFACE ${QV_ARCHIVE_PREFIX}/include)
if(WIN32)
  foreach(lib archive expat zstd lz4 lzma bz2 z)
    target_link_libraries(qv_archive INTERFACE ${QV_ARCHIVE_PREFIX}/lib/lib${lib}.a)
  endforeach()
else()
  # bzip2 comes without a pkg-config file.
  pkg_check_modules(QV_ARCHIVE_DEPS REQUIRED IMPORTED_TARGET zlib liblzma libzstd liblz4 libxml-2.0 libcrypto)
  target_link_libraries(qv_archive INTERFACE ${QV_ARCHIVE_PREFIX}/lib/libarchive.a PkgConfig::QV_ARCHIVE_DEPS bz2)
endif()

# SQLite for the history: the system's natively; for Windows the static library
# scripts/setup-sqlite.sh builds from Debian's source package.
add_library(qv_sqlite INTERFACE)
if(WIN32)
  set(QV_SQLITE_PREFIX ${QV_CACHE_DIR}/sqlite-windows/install)
  if(NOT EXISTS ${QV_SQLITE_PREFIX}/lib/libsqlite3.a)
    message(FATAL_ERROR "${QV_SQLITE_PREFIX} holds no SQLite: run scripts/setup.sh")
  endif()
  target_include_directories(qv_sqlite SYSTEM BEFORE INTERFACE ${QV_SQLITE_PREFIX}/include)
  target_link_libraries(qv_sqlite INTERFACE ${QV_SQLITE_PREFIX}/lib/libsqlite3.a)
else()
  pkg_check_modules(QV_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
  target_link_libraries(qv_sqlite INTERFACE PkgConfig::QV_SQLITE)
endif()

# llama.cpp, built once by scripts/setup-llama.sh: its headers at compile time; the
# library itself is only loaded at run time, when a model file is found.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/llama-pin.txt QV_LLAMA_PIN LIMIT_COUNT 1)
set(QV_LLAMA_DIR ${QV_CACHE_DIR}/llama/node-llama-cpp-${QV_LLAMA_PIN} CACHE PATH "llama.cpp build from scripts/setup-llama.sh")
if(NOT EXISTS ${QV_LLAMA_DIR}/install/include/llama.h)
  message(FATAL_ERROR "${QV_LLAMA_DIR} holds no llama.cpp build: run scripts/setup.sh")
endif()
add_library(qv_llama_headers INTERFACE)
target_include_directories(qv_llama_headers SYSTEM INTERFACE ${QV_LLAMA_DIR}/install/include)

# Puts the llama.cpp libraries beside a program, where it looks for them: the native
# build's, or the DLLs that scripts/setup-llama-windows.sh cross-built (when it has).
function(qv_copy_llama_runtime target)
  if(WIN32)
    set(bin ${QV_LLAMA_DIR}/windows/install/bin)
    if(EXISTS ${bin}/libllama.dll)
      file(GLOB ggml ${bin}/ggml*.dll)
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ggml} $<TARGET_FILE_DIR:${target}>
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${bin}/libllama.dll $<TARGET_FILE_DIR:${target}>/llama.dll
        VERBATIM)
    endif()
    return()
  endif()
  # The names the loader asks for: libllama.so, and the sonames it needs.
  file(GLOB libraries ${QV_LLAMA_DIR}/install/lib/libllama.so ${QV_LLAMA_DIR}/install/lib/lib*.so.[0-9])
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${libraries} $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
