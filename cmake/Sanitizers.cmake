# SPDX-License-Identifier: MIT
# BRELVANTIS_SANITIZE: "" (none), "address" (ASan + UBSan) or "thread" (TSan).
set(BRELVANTIS_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")
if(BRELVANTIS_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(BRELVANTIS_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT BRELVANTIS_SANITIZE STREQUAL "")
  message(FATAL_ERROR "BRELVANTIS_SANITIZE must be empty, address or thread")
endif()
