# A Darwin cross toolchain on Debian, for checking the macOS branch of the
# build end to end without a Mac: clang 14 for arm64 and x86_64 with
# Debian's libc++ headers, ld64.lld, static libraries by
# llvm-libtool-darwin (llvm-ar cannot index universal objects), and our own
# stand-in SDK, whose path comes in QUORVANTIS_CROSS_SDK (try_compile runs
# read this file again, so the path cannot come in a -D). A path as the
# sysroot keeps CMake from asking xcrun for one.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_OSX_SYSROOT "$ENV{QUORVANTIS_CROSS_SDK}" CACHE PATH "" FORCE)

foreach(lang C CXX OBJC OBJCXX)
  # No version in the triple: -mmacosx-version-min, from
  # CMAKE_OSX_DEPLOYMENT_TARGET, decides the minimum.
  set(CMAKE_${lang}_COMPILER_TARGET arm64-apple-macos)
  set(CMAKE_${lang}_CREATE_STATIC_LIBRARY
    "/usr/bin/llvm-libtool-darwin-14 -static -o <TARGET> <OBJECTS>")
endforeach()
set(CMAKE_C_COMPILER /usr/bin/clang-14)
set(CMAKE_CXX_COMPILER /usr/bin/clang++-14)
set(CMAKE_OBJC_COMPILER /usr/bin/clang-14)
set(CMAKE_OBJCXX_COMPILER /usr/bin/clang++-14)
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_OBJCXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -stdlib=libc++")
set(CMAKE_INSTALL_NAME_TOOL /usr/bin/llvm-install-name-tool-14)

# Nothing of the host: packages, libraries and headers come from the SDK
# (and from a package folder a test names), programs from the host.
set(CMAKE_FIND_ROOT_PATH "${CMAKE_OSX_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross tests build the same sources many times over (each set-up, each
# configuration of the Xcode phase): ccache, where installed, compiles each
# once. Its key is the compiler's input and flags, so a changed source or
# setting is compiled afresh; paths inside this checkout count relative to
# the build folder, and the build folder itself not at all (the debug
# information may then name another one), so that build folders side by
# side share their work.
# A build folder that a change of generator configures afresh (the Xcode
# phase's) is better served by absolute paths
# (-DQUORVANTIS_CCACHE_PATHS=absolute): Make runs each compile in its
# target's own folder and Ninja in the top one, so paths counted from there
# differ, while the absolute ones are the same.
find_program(QUORVANTIS_CCACHE ccache)
if(QUORVANTIS_CCACHE)
  get_filename_component(checkout "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
  set(base_dir "CCACHE_BASEDIR=${checkout}")
  if(QUORVANTIS_CCACHE_PATHS STREQUAL "absolute")
    set(base_dir "CCACHE_BASEDIR=")
  endif()
  foreach(lang C CXX OBJC OBJCXX)
    set(CMAKE_${lang}_COMPILER_LAUNCHER
      /usr/bin/env "${base_dir}" CCACHE_NOHASHDIR=1 "${QUORVANTIS_CCACHE}")
  endforeach()
endif()
