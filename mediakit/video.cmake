# The video half: codecs through libavcodec, RTP payload formats, the test-pattern source.
pkg_check_modules(MEDIAKIT_AVCODEC REQUIRED IMPORTED_TARGET GLOBAL libavcodec libavutil)
set(MEDIAKIT_VIDEO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/video/FrameAssembler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video/TestPattern.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video/VideoChannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video/VideoCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video/VideoError.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video/VideoPayload.cpp
)
set(MEDIAKIT_VIDEO_LIBS PkgConfig::MEDIAKIT_AVCODEC)
