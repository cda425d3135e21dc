# The STUN client (RFC 3489 Binding) and the NAT-type test.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/stun/VocalStun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stun/VocalUdp.cpp)
