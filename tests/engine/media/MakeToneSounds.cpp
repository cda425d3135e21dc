// Writes the engine's ring-back and ringing sounds into a folder:
//   velto_make_tone_sounds resources/sounds

#include <cstdio>
#include <string>

#include "mediakit/device/WavFile.h"
#include "resources/sounds/ToneSounds.h"

namespace {

// Generates two tone sounds and saves each as a WAV file, reporting failure through the exit code.
bool write(const std::string& path, const std::vector<int16_t>& samples) {
  std::error_code ec;
  mediakit::WavWriter writer(mediakit::openAtomicFileOutput(path, ec), velto::sounds::kToneSoundRate);
  // The open error is tested first, so nothing is written to a failed output; finish() must
  // succeed too.
  if (ec || !writer.write(samples.data(), samples.size()) || !writer.finish()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  // Stops at the first failure: without ringback.wav, ring.wav is not attempted and the exit code
  // is 1.
  const bool ok = write(folder + "/ringback.wav", velto::sounds::ringBackSound()) &&
                  write(folder + "/ring.wav", velto::sounds::ringSound());
  return ok ? 0 : 1;
}
