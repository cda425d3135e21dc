# The provisioning client: HTTPS transport, reply format, requests, system proxies.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ReplyFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpsClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemProxies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProxyKeyring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LBS.cpp)
find_package(CURL REQUIRED)
target_link_libraries(${engine_floor} PRIVATE CURL::libcurl)
# GSettings, for the desktop's proxy settings.
pkg_check_modules(VELTO_GIO REQUIRED IMPORTED_TARGET GLOBAL gio-2.0)
target_link_libraries(${engine_floor} PRIVATE PkgConfig::VELTO_GIO)
# libsecret, for proxy credentials in the desktop keyring (Secret Service).
pkg_check_modules(VELTO_SECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
target_link_libraries(${engine_floor} PRIVATE PkgConfig::VELTO_SECRET)
