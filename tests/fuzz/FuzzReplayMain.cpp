// Runs a libFuzzer target without libFuzzer: every file of the seed corpus,
// then a deterministic random-mutation loop bounded in time and count. Used by
// the sanitizer build so that each target runs as a ctest test.
//
//   fuzz_X [--seconds N] [--seed S] [--max-len L] corpus-dir-or-file...
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

// Each file named on the command line, or found directly in a named directory, is first passed
// unchanged to the linked target and kept as the corpus. After that, the main loop picks a corpus
// entry at random, mutates a copy and runs it until the time or the count runs out. Both phases go
// through runOne, which records the input in gCurrent before the call, because the death callback
// takes no arguments and has to find the bytes there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Weak, so the program still links without a sanitizer runtime; the address is then null, which is
// why main tests it before the call.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*)(void));

namespace {

std::string gCurrent;  // the input being run, written out if the run dies

void saveCurrent() {
  std::FILE* f = std::fopen("fuzz-crash-input", "wb");
  if (f) {
    std::fwrite(gCurrent.data(), 1, gCurrent.size(), f);
    std::fclose(f);
    std::fprintf(stderr, "input written to fuzz-crash-input (%zu bytes)\n", gCurrent.size());
  }
}

void runOne(const std::string& input) {
  gCurrent = input;
  // An exactly sized heap copy, so that a read past the end is caught.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[input.size() ? input.size() : 1]);
  // For empty input the buffer has one byte but the size passed on stays 0, so the target gets a
  // non-null pointer.
  std::memcpy(buf.get(), input.data(), input.size());
  LLVMFuzzerTestOneInput(buf.get(), input.size());
}

const char* const kTokens[] = {"\r\n", "\r\n\r\n", ":", ";", ",", "<", ">", "\"", "\\", " ", "\t",
                               "=", "@", "[", "]", "/", "%", "\0", "Content-Length: ", "4294967296",
                               "-1", "sip:", "SIP/2.0", "z9hG4bK", "m=audio ", "a=rtpmap:", "\r\n "};

// Takes s by value, so the corpus entry stays intact, and stacks one to four random edits on it.
std::string mutate(std::string s, const std::vector<std::string>& corpus, std::mt19937_64& rng, size_t maxLen) {
  // Gives an index from 0 to n - 1, or 0 when n is 0. Callers pass size() + 1 where the end of the
  // string is also a valid position.
  auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
  const int rounds = 1 + static_cast<int>(rng() % 4);
  for (int r = 0; r < rounds; ++r) {
    switch (rng() % 7) {
      case 0:
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:
        s.insert(pick(s.size() + 1), 1, static_cast<char>(rng() & 0xff));
        break;
      case 2:
        if (!s.empty()) {
          size_t at = pick(s.size());
          // The length is capped by what is left: with 10 bytes and at = 7, it removes 1 to 3
          // bytes.
          s.erase(at, 1 + pick(std::min<size_t>(16, s.size() - at)));
        }
        break;
      case 3:
        if (!s.empty()) {
          size_t at = pick(s.size());
          size_t len = 1 + pick(std::min<size_t>(64, s.size() - at));
          s.insert(pick(s.size() + 1), s.substr(at, len));
        }
        break;
      case 4:
        s.resize(pick(s.size() + 1));
        break;
      case 5: {
        const char* t = kTokens[pick(std::size(kTokens))];
        // The token "\0" has a strlen of 0 and would insert nothing, so its length is given as 1.
        s.insert(pick(s.size() + 1), std::string(t, *t ? std::strlen(t) : 1));
        break;
      }
      case 6:
        if (!corpus.empty()) {
          const std::string& other = corpus[pick(corpus.size())];
          s = s.substr(0, pick(s.size() + 1)) + other.substr(pick(other.size() + 1));
        }
        break;
    }
  }
  // Cut only after the last round, so edits may overshoot in between. Seed files run at full
  // length.
  if (s.size() > maxLen) s.resize(maxLen);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  uint64_t seed = 1;
  size_t maxLen = 64 * 1024;
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--max-len" && i + 1 < argc) {
      maxLen = std::strtoull(argv[++i], nullptr, 10);
    } else {
      paths.emplace_back(a);
    }
  }
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(saveCurrent);

  std::vector<std::filesystem::path> files;
  for (const auto& p : paths) {
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
    } else if (std::filesystem::exists(p)) {
      files.push_back(p);
    } else {
      // A target without seeds still gets the mutation run, from empty input.
      std::fprintf(stderr, "no seed corpus at %s\n", p.c_str());
    }
  }
  // Directory order is unspecified; sorting keeps corpus indices stable, so a seed picks the same
  // entries again.
  std::sort(files.begin(), files.end());
  std::vector<std::string> corpus;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    runOne(corpus.back());
  }
  // Keeps the modulo below from dividing by zero.
  if (corpus.empty()) corpus.emplace_back();

  std::mt19937_64 rng(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  constexpr uint64_t kMaxRuns = 5'000'000;
  uint64_t runs = 0;
  // The clock is read only between runs, so a slow input can overrun the deadline. With --seconds
  // 0 only the seed files run.
  while (runs < kMaxRuns && std::chrono::steady_clock::now() < deadline) {
    const std::string& base = corpus[static_cast<size_t>(rng() % corpus.size())];
    runOne(mutate(base, corpus, rng, maxLen));
    ++runs;
  }
  std::printf("%zu corpus inputs, %llu mutated inputs, seed %llu: no failure\n", corpus.size(),
              static_cast<unsigned long long>(runs), static_cast<unsigned long long>(seed));
  return 0;
}
