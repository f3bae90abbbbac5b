# One interface target carries the language level, warnings and the build identity; every
# target of the project links it.
add_library(kvx_options INTERFACE)
target_compile_features(kvx_options INTERFACE cxx_std_20)
target_compile_options(kvx_options INTERFACE -Wall -Wextra)
target_include_directories(kvx_options INTERFACE "${PROJECT_SOURCE_DIR}/src")

string(TIMESTAMP KVX_BUILD_DATE "%Y-%m-%d" UTC)
execute_process(COMMAND git rev-parse --short HEAD
                WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                OUTPUT_VARIABLE KVX_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(NOT KVX_REVISION)
    set(KVX_REVISION "unknown")
endif()
target_compile_definitions(kvx_options INTERFACE
    KVX_VERSION="${PROJECT_VERSION}"
    KVX_BUILD_DATE="${KVX_BUILD_DATE}"
    KVX_REVISION="${KVX_REVISION}")

set(KVX_SANITIZE "" CACHE STRING "Sanitizers: address, thread or empty")
if(KVX_SANITIZE STREQUAL "address")
    target_compile_options(kvx_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined)
    target_link_options(kvx_options INTERFACE -fsanitize=address,undefined)
elseif(KVX_SANITIZE STREQUAL "thread")
    target_compile_options(kvx_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(kvx_options INTERFACE -fsanitize=thread)
endif()

if(ENABLE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "The fuzz targets need clang's libFuzzer")
    endif()
    target_compile_options(kvx_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                           -fno-omit-frame-pointer)
    target_link_options(kvx_options INTERFACE -fsanitize=address,undefined)
endif()

# The installed programs: relative relocations packed, which makes the files smaller and leaves
# the loader less to read, where the linker knows how (an older ld only warns, hence fatal here).
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:--fatal-warnings,-z,pack-relative-relocs" KVX_LINKER_PACKS_RELOCS)
add_library(kvx_program_options INTERFACE)
if(KVX_LINKER_PACKS_RELOCS)
    target_link_options(kvx_program_options INTERFACE "LINKER:-z,pack-relative-relocs")
endif()
