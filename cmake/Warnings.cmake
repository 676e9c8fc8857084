# Warnings are errors in our own code only: set per target through this interface library.
add_library(brelvantis_warnings INTERFACE)
target_compile_options(brelvantis_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Werror)
