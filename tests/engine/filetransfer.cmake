# File transfer: SOCKS5 exchanges, the manager's tables and server, and whole
# transfers between two managers over loopback.
velto_add_test(test_engine_file_transfer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/filetransfer/FtEvents.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filetransfer/Socks5Test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filetransfer/FileTransferTest.cpp
  LIBS Korvane
  TIMEOUT 120)
