# The engine property store (provisioning client side).
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SslOpsHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneSslOpsAPI.cpp)
