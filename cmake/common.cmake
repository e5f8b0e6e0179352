# Shared compile settings and helpers for every target of the project.

set(KES_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(WIN32)
  # Small, self-contained Win32 images for Windows 95 and later.
  set(KES_WIN32_COMPILE -Oz -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
      -fno-stack-protector -ffunction-sections -DWINVER=0x0400 -D_WIN32_WINNT=0x0400
      -D__USE_MINGW_ANSI_STDIO=0 -mpreferred-stack-boundary=2 -fno-ident)
  set(KES_WIN32_LINK -static-libgcc -static-libstdc++ -Wl,--gc-sections
      -Wl,--major-subsystem-version,4 -Wl,--minor-subsystem-version,0
      -Wl,--major-os-version,4 -Wl,--minor-os-version,0)
endif()

if(KES_SANITIZE AND NOT WIN32)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# kes_glob_sources(VAR DIR): the sources of a subsystem folder for this build.
# FILE.cpp is portable, FILE_win32.cpp is Windows only, FILE_posix.cpp host only.
function(kes_glob_sources var dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(out)
  foreach(f IN LISTS all)
    if(f MATCHES "_win32\\.c(pp)?$")
      if(WIN32)
        list(APPEND out ${f})
      endif()
    elseif(f MATCHES "_posix\\.c(pp)?$")
      if(NOT WIN32)
        list(APPEND out ${f})
      endif()
    else()
      list(APPEND out ${f})
    endif()
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
endfunction()

# kes_win32_image(TARGET): settings of a distributed Win32 program.
function(kes_win32_image target)
  target_compile_options(${target} PRIVATE ${KES_WIN32_COMPILE} ${KES_WARNINGS})
  target_link_options(${target} PRIVATE -mwindows ${KES_WIN32_LINK})
endfunction()

# kes_report_size(TARGET): after each link, keep the image with its symbols
# beside it as TARGET.exe.debug (for a debugger), strip the image itself (the
# file that is shipped) and print its size.
function(kes_report_size target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_STRIP} $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> -DNAME=${target}
            -P ${PROJECT_SOURCE_DIR}/cmake/print-size.cmake
    VERBATIM)
endfunction()

# kes_header_only(TARGET DIR HEADER): a header-only library of the host's
# /usr/include (Debian's package: CLI11 as CLI/CLI.hpp, toml++ as
# toml++/toml.hpp) for TARGET. The Windows build reads the same headers
# through a directory of its own that holds only DIR, so that no other host
# header comes along.
function(kes_header_only target dir header)
  find_path(KES_HEADER_ONLY_${dir} ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT KES_HEADER_ONLY_${dir})
    message(FATAL_ERROR "${header} not found in /usr/include (scripts/install-deps.sh installs it)")
  endif()
  if(WIN32)
    set(only ${CMAKE_BINARY_DIR}/header-only/${dir})
    file(MAKE_DIRECTORY ${only})
    file(CREATE_LINK ${KES_HEADER_ONLY_${dir}}/${dir} ${only}/${dir} SYMBOLIC)
    target_include_directories(${target} SYSTEM PRIVATE ${only})
  endif()
endfunction()
