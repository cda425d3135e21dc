# File transfer: SOCKS5 bytestreams, transfer records, threads, manager and server.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FileTransfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileTransferManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileTransferSignalling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileTransferThreads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JClientFileTransfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XMPPUserAgentFileTransfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Socks5.cpp)
