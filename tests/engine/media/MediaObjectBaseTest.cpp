// Reports of failed media-kit calls: texts, warnings, copies, and reports from
// several threads at once on one object.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/MediaObjectBase.h"

namespace korvane {
namespace {

// Checks how media objects turn failed kit calls into a stored last error, using a fake kit and a
// subclass that makes the protected report operations public. A report passes a method name, a kit
// method and an error number, then the tests read back the text and the number. One test walks
// through fatal and warning numbers, one checks what a copy takes over, and one lets four writers
// and a reader share a single object. The kit is declared before the reporters that hold its
// pointer, so it outlives them.
class FakeVideoKit : public VideoKitErrorSource {
 public:
  int GetLastError() override { return error; }
  std::atomic<int> error{12345};
};

// Opens the protected report operations to the tests.
class Reporter : public CKVVideoObjectBase {
 public:
  explicit Reporter(VideoKitErrorSource* kit) : CKVVideoObjectBase(kit) {}
  using CKVMediaObjectBase::HandleError;
  using CKVVideoObjectBase::HandleVideoError;
};

TEST(MediaObjectBaseTest, ReportsTurnKitNumbersIntoTheLastError) {
  FakeVideoKit kit;
  // A number is a warning only if it lies within the first warningCount entries. With count 1 the
  // list is just {7}, so 11 is fatal; with count 2 it is {7, 11}, so the same 11 is a warning.
  const int warnings[] = {7, 11};
  struct Case {
    const char* name;
    const char* method;
    int kitError;
    int warningCount;  // of `warnings`
    bool fatal;
    const char* text;
  } cases[] = {
      {"CKVVideoEngine::Initialize", "GIPSVideo_Init", 9001, 0, true,
       "CKVVideoEngine::Initialize(): failed. GIPS Method: GIPSVideo_Init, GIPS error: 9001"},
      {"LoadGipsCodecs(): ", "GIPSVideo_GetCodec", 11, 1, true,
       "LoadGipsCodecs(): (): failed. GIPS Method: GIPSVideo_GetCodec, GIPS error: 11"},
      {"SetExtTransport", "", 3, 0, true, "SetExtTransport(): failed. GIPS Method: , GIPS error: 3"},
      {"ReceivedRtpPacket", "GIPSVideo_ReceivedRTPPacket", 11, 2, false, nullptr},
  };
  for (const auto& c : cases) {
    Reporter r(&kit);
    bool failed = false;
    // Leaves a known last error, number 1, so that the warning row can show it still standing
    // afterwards.
    r.HandleError("Earlier", "GIPSVideo_Earlier", failed, 1);
    // The earlier report was fatal, so the flag must start again from false or a warning row would
    // look like a failure.
    failed = false;
    r.HandleError(c.name, c.method, failed, c.kitError, warnings, c.warningCount);
    EXPECT_EQ(failed, c.fatal) << c.name;
    if (c.fatal) {
      EXPECT_EQ(r.LastErrorText(), c.text) << c.name;
      EXPECT_EQ(r.LastErrorCode(), c.kitError) << c.name;
    } else {
      EXPECT_EQ(r.LastErrorCode(), 1) << c.name << ": a warning leaves the last error";
      EXPECT_EQ(r.LastErrorText(), "Earlier(): failed. GIPS Method: GIPSVideo_Earlier, GIPS error: 1");
    }
  }
  Reporter r(&kit);
  bool failed = false;
  // No number is passed here, so 12345 can only come from the kit's GetLastError.
  r.HandleVideoError("Start", "GIPSVideo_StartSend", failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(r.LastErrorCode(), 12345) << "the video kit's own number";
  // The long name makes the full text overrun the limit. A result exactly as long as the limit
  // shows that the text is cut, not dropped.
  const std::string longName(400, 'n');
  r.HandleError(longName.c_str(), "M", failed, 1);
  EXPECT_EQ(r.LastErrorText().size(), CKVMediaObjectBase::kMaxErrorText);
}

TEST(MediaObjectBaseTest, CopiesTakeTheErrorButNotTheLock) {
  FakeVideoKit kit;
  Reporter a(&kit), b(&kit);
  bool failed = false;
  a.HandleError("A", "MA", failed, 5);
  b = a;
  EXPECT_EQ(b.LastErrorText(), a.LastErrorText());
  EXPECT_EQ(b.LastErrorCode(), 5);
  // Self-assignment: source and target are one object, and its number 5 must survive.
  auto& sameB = b;
  b = sameB;
  EXPECT_EQ(b.LastErrorCode(), 5);
  EXPECT_EQ(a.mLock.name(), "CKVMediaObjectBase");
  a.mLock.Lock();
  Reporter c(a);  // a's lock is held: the copy must have a lock of its own
  EXPECT_EQ(c.mLock.Lock(), 0);
  EXPECT_EQ(c.mLock.Unlock(), 0);
  a.mLock.Unlock();
  EXPECT_EQ(c.LastErrorCode(), 5);
}

// One video engine object reports from several threads; every text read is
// whole, one of those written.
TEST(MediaObjectBaseTest, ReportsFromSeveralThreadsNeverTearTheText) {
  FakeVideoKit kit;
  Reporter r(&kit);
  std::set<std::string> valid;
  // The thread number appears in the name, the method and the error number, so a text mixing Op1
  // with error 2 is not in the set and counts as torn.
  for (int t = 0; t < 4; ++t) {
    valid.insert("Op" + std::to_string(t) + "(): failed. GIPS Method: GIPSVideo_Method" + std::to_string(t) +
                 std::string(40, 'x') + ", GIPS error: " + std::to_string(t));
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop variable moves on while the thread runs; the rest is shared by
    // reference.
    threads.emplace_back([&, t] {
      const std::string name = "Op" + std::to_string(t);
      const std::string method = "GIPSVideo_Method" + std::to_string(t) + std::string(40, 'x');
      bool failed = false;
      for (int i = 0; i < 2000; ++i) r.HandleError(name.c_str(), method.c_str(), failed, t);
    });
  }
  // A plain int is enough: the reader thread alone writes it, and it is read after that thread is
  // joined.
  int torn = 0;
  std::thread readerThread([&] {
    while (!stop) {
      const std::string text = r.LastErrorText();
      // The reader may run before the first report, when there is no text yet.
      if (!text.empty() && !valid.count(text)) ++torn;
    }
  });
  // The writers finish before stop is set, so the reader keeps checking for as long as they write.
  for (auto& t : threads) t.join();
  stop = true;
  readerThread.join();
  EXPECT_EQ(torn, 0);
  EXPECT_TRUE(valid.count(r.LastErrorText()));
}

}  // namespace
}  // namespace korvane
