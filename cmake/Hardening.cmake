# SPDX-License-Identifier: MIT
# The hardening a distribution gives its packages, for the builds we make ourselves (the
# presets, the package of scripts/package-check): position-independent executable, stack
# protector and stack clash checks, fortified libc calls in optimised builds, and a read-only
# relocation table bound at start-up. A distribution's own flags come first: a _FORTIFY_SOURCE
# level it sets is kept. Sanitizer and fuzzing builds go without, as ASan replaces the checked
# libc calls that fortification adds.
option(BRELVANTIS_HARDENING "Build with the usual hardening flags" ON)

if(BRELVANTIS_HARDENING AND BRELVANTIS_SANITIZE STREQUAL "" AND NOT BRELVANTIS_FUZZ)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection)
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    # Fortification needs the optimiser: glibc warns in a build without -O.
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
