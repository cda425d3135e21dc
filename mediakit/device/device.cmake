# Sound devices of the media kit: the module, the audio clock, WAV files and the
# PulseAudio, file: and null: back ends.
pkg_check_modules(MEDIAKIT_DEVICE_PULSE REQUIRED IMPORTED_TARGET GLOBAL libpulse)
pkg_check_modules(MEDIAKIT_DEVICE_SPEEXDSP REQUIRED IMPORTED_TARGET GLOBAL speexdsp)
set(MEDIAKIT_DEVICE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AudioClock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceModuleImpl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioLevel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClockedStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WavFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file/FileDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file/WavFileSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/null/NullDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/PulseContext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/PulseStream.cpp
)
set(MEDIAKIT_DEVICE_LIBS PkgConfig::MEDIAKIT_DEVICE_PULSE PkgConfig::MEDIAKIT_DEVICE_SPEEXDSP)
