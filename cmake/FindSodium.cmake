# libsodium as the imported target Sodium::Sodium: the system's shared library on Linux, the static
# one that scripts/windows-deps.sh builds for Windows (whose header must then not ask for a DLL).
# The installed package finds libsodium through this same file.
find_path(Sodium_INCLUDE_DIR sodium.h)
if(WIN32)
  find_library(Sodium_LIBRARY NAMES libsodium.a)
else()
  find_library(Sodium_LIBRARY NAMES sodium)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Sodium REQUIRED_VARS Sodium_LIBRARY Sodium_INCLUDE_DIR)
mark_as_advanced(Sodium_INCLUDE_DIR Sodium_LIBRARY)

if(Sodium_FOUND AND NOT TARGET Sodium::Sodium)
  add_library(Sodium::Sodium UNKNOWN IMPORTED)
  set_target_properties(Sodium::Sodium PROPERTIES IMPORTED_LOCATION "${Sodium_LIBRARY}"
                                                  INTERFACE_INCLUDE_DIRECTORIES "${Sodium_INCLUDE_DIR}")
  if(WIN32)
    set_property(TARGET Sodium::Sodium PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
  endif()
endif()
