# SPDX-License-Identifier: MIT
# Warnings are set per target, on our own code only, through this interface library. They are
# not errors here: the CI presets turn them into errors with CMAKE_COMPILE_WARNING_AS_ERROR, and
# a distribution's build (its own -O levels, hardening flags and compiler) must not fail on a
# compiler's false positive. CI also makes that plain build and requires it to be warning-free.
add_library(brelvantis_warnings INTERFACE)
target_compile_options(brelvantis_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast)
