# The provisioning client: HTTPS transport, reply format, requests, system proxies.
target_sources(Korvane PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ReplyFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpsClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemProxies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LBS.cpp)
find_package(CURL REQUIRED)
target_link_libraries(Korvane PRIVATE CURL::libcurl)
