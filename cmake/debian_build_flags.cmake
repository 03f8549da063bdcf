# Release builds take Debian's hardening flags from dpkg-buildflags, as a
# Debian package of the program would be built: stack protector,
# _FORTIFY_SOURCE, read-only relocations bound at start (-z relro -z now).
# Sanitizer and fuzzing builds bring their own instrumentation and skip them.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT TALVERO_SANITIZE AND NOT TALVERO_FUZZ)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "A Release build takes its hardening flags from dpkg-buildflags "
                        "(Debian package dpkg-dev), which is missing")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE debian_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  string(APPEND CMAKE_CXX_FLAGS " ${debian_CPPFLAGS} ${debian_CXXFLAGS}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${debian_LDFLAGS}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${debian_LDFLAGS}")
  string(APPEND CMAKE_MODULE_LINKER_FLAGS " ${debian_LDFLAGS}")
endif()
