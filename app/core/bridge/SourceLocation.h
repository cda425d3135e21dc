#pragma once

#include <cstdint>

namespace velto {

// The place in the source that called a function: the shape of
// std::source_location, which this toolchain's clang cannot build with its
// standard library (no __builtin_source_location). The builtins below, used as
// a default argument, are evaluated at the caller.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
                                          std::uint_least32_t line = __builtin_LINE()) noexcept {
    SourceLocation here;
    here.mFile = file;
    here.mFunction = function;
    here.mLine = line;
    return here;
  }
  constexpr const char* file_name() const noexcept { return mFile; }
  constexpr const char* function_name() const noexcept { return mFunction; }
  constexpr std::uint_least32_t line() const noexcept { return mLine; }

 private:
  const char* mFile = "";
  const char* mFunction = "";
  std::uint_least32_t mLine = 0;
};

}  // namespace velto
