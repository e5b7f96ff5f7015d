# FindCivetWeb.cmake - the CivetWeb C library as the imported target CivetWeb::CivetWeb.
# Debian's own package config for CivetWeb names a server program that libcivetweb-dev does not
# ship, so find_package(civetweb CONFIG) stops with an error; the header and the library are
# found here instead, for the target's architecture (multiarch folders under a toolchain file).
find_path(CivetWeb_INCLUDE_DIR civetweb.h)
find_library(CivetWeb_LIBRARY civetweb)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(CivetWeb REQUIRED_VARS CivetWeb_LIBRARY CivetWeb_INCLUDE_DIR)
mark_as_advanced(CivetWeb_INCLUDE_DIR CivetWeb_LIBRARY)

if(CivetWeb_FOUND AND NOT TARGET CivetWeb::CivetWeb)
  add_library(CivetWeb::CivetWeb UNKNOWN IMPORTED)
  set_target_properties(CivetWeb::CivetWeb PROPERTIES
    IMPORTED_LOCATION ${CivetWeb_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${CivetWeb_INCLUDE_DIR})
endif()
