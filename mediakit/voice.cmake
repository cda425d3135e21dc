# The voice engine: channels, codecs, RTP/RTCP, jitter buffer, SRTP.
pkg_check_modules(MEDIAKIT_SPEEX REQUIRED IMPORTED_TARGET GLOBAL speex)
pkg_check_modules(MEDIAKIT_SPEEXDSP REQUIRED IMPORTED_TARGET GLOBAL speexdsp)
pkg_check_modules(MEDIAKIT_SRTP REQUIRED IMPORTED_TARGET GLOBAL libsrtp2)
# libsrtp's crypto is NSS's; SrtpSession keeps NSS open for the process.
pkg_check_modules(MEDIAKIT_NSS REQUIRED IMPORTED_TARGET GLOBAL nss)
find_library(MEDIAKIT_GSM_LIBRARY NAMES gsm REQUIRED)
find_path(MEDIAKIT_GSM_INCLUDE_DIR NAMES gsm.h PATH_SUFFIXES gsm REQUIRED)
if(NOT TARGET mediakit_gsm)
  add_library(mediakit_gsm UNKNOWN IMPORTED GLOBAL)
  set_target_properties(mediakit_gsm PROPERTIES
    IMPORTED_LOCATION ${MEDIAKIT_GSM_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${MEDIAKIT_GSM_INCLUDE_DIR})
endif()

set(MEDIAKIT_VOICE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/voice/AudioCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/AudioProcessing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/DtmfTone.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/CallRecorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/ComfortNoise.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/FilePlayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/G711.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/JitterBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/ReceiveStatistics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/Resampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/RtcpPacket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/RtpPacket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/SrtpSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/SampleOps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/VoiceChannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/VoiceEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/VoiceEngineMedia.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/VoiceError.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/VoiceMedia.cpp
)
set(MEDIAKIT_VOICE_LIBS PkgConfig::MEDIAKIT_SPEEX PkgConfig::MEDIAKIT_SPEEXDSP PkgConfig::MEDIAKIT_SRTP PkgConfig::MEDIAKIT_NSS mediakit_gsm)
