#pragma once

#include <cstdint>

namespace wrecklog::detail {

// What the crashing process hands the symbolising helper through a pipe: a
// plain record with fixed sizes, filled with async-signal-safe code only.
enum class CrashKind : int32_t { kSignal = 1, kException = 2 };

inline constexpr int kMaxFrames = 128;
inline constexpr int kMaxNameBytes = 256;
inline constexpr int kMaxReasonBytes = 2048;
inline constexpr uint32_t kRequestMagic = 0x57524b31;  // "WRK1"

struct CrashRequest {
  uint32_t magic = 0;
  int32_t pid = 0;
  CrashKind kind = CrashKind::kSignal;
  int32_t signal = 0;      // kSignal: the signal number
  int32_t code = 0;        // kSignal: si_code
  uint32_t frameCount = 0;
  uint64_t faultAddress = 0;    // kSignal: si_addr, when the kernel raised it
  int32_t senderPid = 0;        // kSignal: si_pid, when another process sent it
  uint64_t ownCodeAddress = 0;  // an address inside Wrecklog, to drop its own frames
  uint64_t frames[kMaxFrames] = {};
  uint8_t exact[kMaxFrames] = {};  // 1: the interrupted instruction itself, not a return address
  char name[kMaxNameBytes] = {};      // kException: the exception's type
  char reason[kMaxReasonBytes] = {};  // kException: its what()
};

}  // namespace wrecklog::detail
