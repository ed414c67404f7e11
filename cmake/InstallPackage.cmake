# What `cmake --install` puts under its prefix: the component as the CMake package ZltWebUpdater
# (find_package(ZltWebUpdater), then link Zlt::WebUpdater), the programs updater and zlt-publish,
# and no header that an application does not read. On Windows the programs' folder is the
# deployable one (cmake/WindowsDist.cmake): the programs with every DLL and plugin they need.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZLT_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZltWebUpdater)
set(ZLT_PACKAGE_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/zlt)

# The headers that the roots include, directly or through each other, as paths from the source
# root. The installed set is the component's header and what it needs.
function(zlt_included_headers OUT)
  set(todo ${ARGN})
  set(seen)
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST seen)
      continue()
    endif()
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "A public header includes ${header}, which is not in the tree")
    endif()
    list(APPEND seen ${header})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${header} includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND todo ${included})
    endforeach()
  endwhile()
  list(SORT seen)
  set(${OUT} ${seen} PARENT_SCOPE)
endfunction()

zlt_included_headers(ZLT_PUBLIC_HEADERS webupdater/WebUpdater.h)
# A new include in one of them changes the set: configure again when they change.
list(TRANSFORM ZLT_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE ZLT_PUBLIC_HEADER_FILES)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZLT_PUBLIC_HEADER_FILES})
foreach(header IN LISTS ZLT_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${ZLT_PACKAGE_INCLUDE_DIR}/${folder})
endforeach()

# The component and every static library it links, each with a name of its own in Zlt::. An
# application's compiler reads the headers as C++20.
set(ZLT_PACKAGE_LIBRARIES
  zlt_webupdater WebUpdater
  zlt_http Http
  zlt_signature Signature
  zlt_install Install
  zlt_ui Ui
  zlt_checkscript CheckScript
  zlt_common Common
  zlt_platform Platform)
set(libraries)
while(ZLT_PACKAGE_LIBRARIES)
  list(POP_FRONT ZLT_PACKAGE_LIBRARIES library name)
  set_target_properties(${library} PROPERTIES EXPORT_NAME ${name})
  list(APPEND libraries ${library})
endwhile()
target_compile_features(zlt_platform PUBLIC cxx_std_20)
install(TARGETS ${libraries} EXPORT ZltWebUpdaterTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${ZLT_PACKAGE_INCLUDE_DIR})
# The programs as Zlt::updater and Zlt::zlt-publish, so that an application's build finds them.
install(TARGETS updater zlt-publish EXPORT ZltWebUpdaterTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  # The stripped programs with their DLLs and plugins, over the ones just installed.
  install(DIRECTORY ${CMAKE_BINARY_DIR}/dist/ DESTINATION ${CMAKE_INSTALL_BINDIR} USE_SOURCE_PERMISSIONS)
endif()
install(EXPORT ZltWebUpdaterTargets NAMESPACE Zlt:: DESTINATION ${ZLT_PACKAGE_DIR})

# The package's file finds what the static libraries link: libcrypto only where the build used it.
get_target_property(signature_links zlt_signature LINK_LIBRARIES)
if("OpenSSL::Crypto" IN_LIST signature_links)
  set(ZLT_PACKAGE_OPENSSL ON)
else()
  set(ZLT_PACKAGE_OPENSSL OFF)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZltWebUpdaterConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/ZltWebUpdaterConfig.cmake
                              INSTALL_DESTINATION ${ZLT_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ZltWebUpdaterConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/ZltWebUpdaterConfig.cmake
              ${CMAKE_BINARY_DIR}/package/ZltWebUpdaterConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/FindSodium.cmake
        DESTINATION ${ZLT_PACKAGE_DIR})
