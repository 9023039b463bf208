# Shared compile settings, carried by one INTERFACE target that every
# target of the project links.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

add_library(hopvane_settings INTERFACE)
target_compile_features(hopvane_settings INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(hopvane_settings INTERFACE
  -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual)
option(HOPVANE_WERROR "Treat warnings as errors" OFF)
if(HOPVANE_WERROR)
  target_compile_options(hopvane_settings INTERFACE -Werror)
endif()

# HOPVANE_SANITIZE=address (ASan+UBSan) or thread (TSan).
set(HOPVANE_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")
if(HOPVANE_SANITIZE STREQUAL "address")
  target_compile_options(hopvane_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(hopvane_settings INTERFACE -fsanitize=address,undefined)
elseif(HOPVANE_SANITIZE STREQUAL "thread")
  target_compile_options(hopvane_settings INTERFACE -fsanitize=thread)
  target_link_options(hopvane_settings INTERFACE -fsanitize=thread)
endif()
