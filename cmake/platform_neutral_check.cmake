# cmake -DDIR=<folder> -DPLATFORM_DIRS=<names> -P platform_neutral_check.cmake
# Fails, naming each file, when a platform-neutral source of DIR (its own *.cpp and *.h, not those of
# the platform folders under it) calls the operating system directly: an OS header, the toolkit's
# headers, /proc, the home or XDG variables, GLib's spawning, Unix and user-folder calls. That code
# belongs in the folder named for its platform, behind the folder's platform header.
if(NOT DIR OR NOT IS_DIRECTORY "${DIR}")
  message(FATAL_ERROR "DIR must name a folder (got '${DIR}')")
endif()
set(os_calls
  "#[ \t]*include[ \t]*<(unistd|fcntl|pwd|grp|signal|dirent|poll|pthread|spawn|dlfcn|termios|glib-unix|windows|winsock2|shlobj|io)\\.h>"
  "#[ \t]*include[ \t]*<csignal>"
  "#[ \t]*include[ \t]*<(sys|gio|gtk|gdk|webkit|webkit2|JavaScriptCore)/"
  "/proc/"
  "getenv\\(\"(HOME|XDG_)"
  "g_(spawn|unix|get_user_[a-z_]*dir|get_home_dir|get_current_dir)[a-z_]*\\(")
file(GLOB sources "${DIR}/*.cpp" "${DIR}/*.h")
set(offenders 0)
foreach(src ${sources})
  file(STRINGS "${src}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*//")
      continue()
    endif()
    foreach(pattern IN LISTS os_calls)
      if(line MATCHES "${pattern}")
        get_filename_component(name "${src}" NAME)
        message(SEND_ERROR "${name} calls the operating system (${CMAKE_MATCH_0}): move it into the platform's folder (${PLATFORM_DIRS})")
        math(EXPR offenders "${offenders} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(offenders GREATER 0)
  message(FATAL_ERROR "${offenders} OS call(s) in the platform-neutral files of ${DIR}")
endif()
list(LENGTH sources count)
message(STATUS "${count} platform-neutral files of ${DIR} hold no OS call")
