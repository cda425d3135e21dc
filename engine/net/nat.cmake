# NAT discovery, the media connection pairs and their pool.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NatHelper.cpp)
