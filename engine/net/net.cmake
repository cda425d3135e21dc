# Socket helpers, proxy tunnel, host lookup and the MD5 digest object.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneDNS.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MD5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetProperties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PrimaryInterface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RouteWatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TransportUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TransportShared.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProxyTunnel.cpp)
# The relay control side: messages, the line cipher and the control exchanges.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CBlowFish.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZavCmdObject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZavLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZavTransport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InetConnectionType.cpp)
if(NOT TARGET PkgConfig::CARES)
  pkg_check_modules(CARES REQUIRED IMPORTED_TARGET GLOBAL libcares)
endif()
target_link_libraries(${engine_floor} PRIVATE PkgConfig::CARES)
# Local-network presence: DNS service discovery through Avahi's dns_sd compatibility library.
target_sources(${engine_floor} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Rendezvous.cpp)
pkg_check_modules(VELTO_DNSSD REQUIRED IMPORTED_TARGET GLOBAL avahi-compat-libdns_sd)
target_link_libraries(${engine_floor} PRIVATE PkgConfig::VELTO_DNSSD)
