# The server's version texts: its own version and the lowest versions of the
# other products it works with (the version table, qvsystem/app/serverversion.h).
# Each is a cache variable, so a build may set another value
# (-DverQV_SYSTEM_VERSION=14.1.0.3); the build writes them into the
# generated header qvsystem/versiontexts.h below QV_GENERATED_DIR, which the
# server's library puts on its include path.
include_guard(GLOBAL)

set(QV_VERSION_TEXTS
  "verQV_SYSTEM_SP_VERSION=14.1=The system's version (two numbers)"
  "verQV_SYSTEM_VERSION=14.1.0.2=The server's own version"
  "verMIN_CLIENT_WIN=13.2.0.0=Lowest Windows client version"
  "verMIN_CLIENT_LIN=13.2.0.0=Lowest Linux/Mac client version"
  "verMIN_OPERATOR=14.1.0.0=Lowest operator console version"
  "verMIN_SYSTEM_SLA=13.2.0.0=Lowest SLA tool version"
  "verMIN_WEB_PORTAL=13.2.0.0=Lowest web portal version"
  "verMIN_ZEK_SERVICE=13.2.0.0=Lowest archiver service version"
  "verMIN_QVS_GROUP=13.2.0.0=Lowest version of a server in a group"
  "verMIN_BILLING_SERVICE=13.2.0.0=Lowest billing service version"
  "verMIN_CLIENT_IOS=13.2.0.0=Lowest iOS client version"
  "verMIN_CLIENT_ANDROID=13.2.0.0=Lowest Android client version"
  "verMIN_TOOL_VER=13.2.0.0=Lowest additional tool version"
  "verMIN_VUV_VER=13.2.0.0=Lowest remote standby server version"
  "verMIN_BILLING_GUI=13.2.0.0=Lowest billing console version"
  "verMIN_NATIVE_ARCHIVE_VER=13.2.0.0=Lowest native archive version"
  "verMIN_PELO=14.0.0.0=Lowest web application version"
  "verMIN_COMPATIBLE_CLIENT=13.2.0.0=Lowest compatible client version"
  "verMAX_COMPATIBLE_CLIENT=14.2.0.0=Highest compatible client version")

set(QV_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(qv_version_lines "")
foreach(entry IN LISTS QV_VERSION_TEXTS)
  string(REGEX MATCH "^([^=]+)=([^=]+)=(.*)$" _ "${entry}")
  set(name "${CMAKE_MATCH_1}")
  set(${name} "${CMAKE_MATCH_2}" CACHE STRING "${CMAKE_MATCH_3}")
  # Numbers and dots only: the text goes into C++ source and is parsed as a
  # version by every peer.
  if(NOT "${${name}}" MATCHES "^[0-9]+(\\.[0-9]+)*$")
    message(FATAL_ERROR "${name} must be numbers separated by dots, not '${${name}}'")
  endif()
  string(APPEND qv_version_lines "inline constexpr char ${name}[] = \"${${name}}\";\n")
endforeach()
# The server's dates, seconds since 1970, shown in the about information:
# its release, its service pack's release and its build.  The build date is
# the time of the build tree's first configure unless set.
string(TIMESTAMP qv_first_configure_time "%s" UTC)
set(QV_VERSION_DATES
  "verRELEASE_BUILD_DATE=1793577600=Release date of this version"
  "verSP_RELEASE_DATE=1796083200=Release date of this service pack"
  "verSOFTWARE_BUILD_DATE=${qv_first_configure_time}=Build date of the server")
foreach(entry IN LISTS QV_VERSION_DATES)
  string(REGEX MATCH "^([^=]+)=([^=]+)=(.*)$" _ "${entry}")
  set(name "${CMAKE_MATCH_1}")
  set(${name} "${CMAKE_MATCH_2}" CACHE STRING "${CMAKE_MATCH_3}")
  if(NOT "${${name}}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${name} must be seconds since 1970, not '${${name}}'")
  endif()
  string(APPEND qv_version_lines "inline constexpr long long ${name} = ${${name}};\n")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/versiontexts.h.in
               ${QV_GENERATED_DIR}/qvsystem/versiontexts.h @ONLY)
