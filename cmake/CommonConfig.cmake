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

# Layering: the rooms below the window never see Qt. The check walks a
# target's link libraries, and theirs, and stops the configure when one is
# a Qt module (or a library of ours that links one).
function(hopvane_forbid_qt target)
  hopvane_reached_libraries(${target} reached)
  foreach(current ${reached})
    if(current MATCHES "^Qt[0-9]*::" OR current MATCHES "^Qt[0-9]*(Core|Gui|Widgets|DBus)")
      message(FATAL_ERROR "${target} must not link Qt, but reaches ${current}")
    endif()
  endforeach()
endfunction()

# The same for a room that may use Qt without a display (the session bus):
# Qt Core and QtDBus are allowed, Gui and Widgets are not.
function(hopvane_forbid_qt_gui target)
  hopvane_reached_libraries(${target} reached)
  foreach(current ${reached})
    if(current MATCHES "^Qt[0-9]*::(Gui|Widgets)" OR current MATCHES "^Qt[0-9]*(Gui|Widgets)")
      message(FATAL_ERROR "${target} must not link Qt Gui or Widgets, but reaches ${current}")
    endif()
  endforeach()
endfunction()

# Every library `target` links, directly or through others, into `out`.
function(hopvane_reached_libraries target out)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(TARGET ${current})
      get_target_property(aliased ${current} ALIASED_TARGET)
      if(aliased)
        list(APPEND pending ${aliased})
      endif()
      get_target_property(type ${current} TYPE)
      set(props INTERFACE_LINK_LIBRARIES)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND props LINK_LIBRARIES)
      endif()
      foreach(prop ${props})
        get_target_property(libs ${current} ${prop})
        if(libs)
          foreach(lib ${libs})
            # $<LINK_ONLY:x> and other wrappers name the library inside.
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
            list(APPEND pending ${lib})
          endforeach()
        endif()
      endforeach()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()
