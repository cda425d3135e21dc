/*
 * Exercises the preferences from the text format up to the process-wide instance. The format tests
 * call the static escape and parse functions directly. The fixture tests then go through real
 * files, mostly by writing with one instance and reading with a fresh one, so that an answer must
 * come from disk and not from memory. Reports of damaged files gather in a list shared across
 * instances, and taking them empties it, so tests that cause damage have to drain it. The last
 * tests cover typed reads on an in-memory store and the swapping of the standard instance.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>
#include <algorithm>

#include "platform/DamagedFiles.h"
#include "platform/FakePreferences.h"
#include "platform/IniPreferences.h"
#include "platform/Preferences.h"
#include "tests/platform/TempFolder.h"

namespace platform {
namespace {

// Reads in binary so that NULs and line ends compare byte for byte. A missing file and an empty
// one both give an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sorted because directory iteration has no defined order.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// An escaped key has to survive as the left side of one line: a line break or '=' would split it,
// and a leading '[' or ';' would make the line a section or a comment. The percent sign starts an
// escape, so "100%" only comes back if that sign is escaped as well.
TEST(IniFormat, KeysRoundTripAndNeverFormPathsOrAssignments) {
  const std::string keys[] = {"debugLevel",      "audio::event::ringing", "alice/lastLogin", "a=b",
                              "100%",            "with space",            "[section]",       ";comment",
                              "line\nbreak",     "caf\xc3\xa9",           std::string("nul\0x", 5)};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const std::string escaped = IniPreferences::escapeKey(key);
    EXPECT_EQ(escaped.find('/'), std::string::npos);
    EXPECT_EQ(escaped.find('='), std::string::npos);
    EXPECT_EQ(escaped.find('\n'), std::string::npos);
    EXPECT_NE(escaped.front(), '[');
    EXPECT_NE(escaped.front(), ';');
    EXPECT_EQ(IniPreferences::unescapeKey(escaped), key);
  }
  EXPECT_EQ(IniPreferences::escapeKey("alice/lastLogin"), "alice%2FlastLogin");
  // An escape cut short and one with non-hex digits give no key at all, not a partly decoded one.
  EXPECT_EQ(IniPreferences::unescapeKey("bad%2"), std::nullopt);
  EXPECT_EQ(IniPreferences::unescapeKey("bad%zz"), std::nullopt);
}

TEST(IniFormat, ValuesRoundTrip) {
  const std::string values[] = {"",  "plain", "a=b=c", "back\\slash", "two\nlines", "cr\rlf", " padded ",
                                "trailing\\", std::string("nul\0in", 6)};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    const std::string escaped = IniPreferences::escapeValue(value);
    // Values need less than keys: parsing splits at the first '=', so later ones may stay as they
    // are, but a raw line break would end the value.
    EXPECT_EQ(escaped.find('\n'), std::string::npos);
    EXPECT_EQ(IniPreferences::unescapeValue(escaped), value);
  }
}

TEST(IniFormat, ParsesWhatPeopleAndOlderVersionsWrite) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::string> expected;
  };
  // Bad lines are skipped one at a time and do not spoil their neighbours. Section names do not
  // become part of the key: "a" under [Other] is still found as "a".
  const Case cases[] = {
      {"plain", "[General]\na=1\nb=two\n", {{"a", "1"}, {"b", "two"}}},
      {"comments and sections skipped", "; c\n# c\n[Other]\na=1\n", {{"a", "1"}}},
      {"CRLF line ends", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"last line without newline", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"lines without = or key skipped", "junk\n=v\na=1\n", {{"a", "1"}}},
      {"bad key escape skipped", "x%G1=1\na=1\n", {{"a", "1"}}},
      {"value keeps later =", "a=b=c\n", {{"a", "b=c"}}},
      {"later line wins", "a=1\na=2\n", {{"a", "2"}}},
      {"escaped slash is one key", "alice%2Fx=1\n", {{"alice/x", "1"}}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IniPreferences::parse(c.text), c.expected);
  }
}

class IniPreferencesTest : public ::testing::Test {
 protected:
  // Must stay ahead of mPath, whose initializer uses it; members are initialized in the order they
  // are declared.
  TempFolder mTmp;
  // The folders in between do not exist yet, so a first save also has to create them.
  std::string mPath = mTmp / "config/velto5/preferences.ini";
};

TEST_F(IniPreferencesTest, ValuesPersistPrivatelyAcrossInstances) {
  {
    IniPreferences prefs(mPath);
    EXPECT_EQ(prefs.value("debugLevel"), std::nullopt);
    ASSERT_TRUE(prefs.setInteger("debugLevel", 7));
    ASSERT_TRUE(prefs.setValue(Preferences::perUserKey("alice", "lastLogin"), "2026-12-17"));
    ASSERT_TRUE(prefs.setValue(Preferences::perUserKey("bob", "lastLogin"), "never"));
  }
  IniPreferences again(mPath);
  EXPECT_EQ(again.integerValue("debugLevel"), 7);
  EXPECT_EQ(again.value("alice/lastLogin"), "2026-12-17");
  EXPECT_EQ(again.value("bob/lastLogin"), "never");
  struct stat st {};
  ASSERT_EQ(::stat(mPath.c_str(), &st), 0);
  // Readable and writable by the owner only, as settings may hold private data.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(folderEntries(mTmp / "config/velto5"), std::vector<std::string>{"preferences.ini"}) << "no temp file left";
}

TEST_F(IniPreferencesTest, RegisteredDefaultsAnswerUntilTheUserSets) {
  IniPreferences prefs(mPath);
  prefs.registerDefaults({{"debugLevel", "3"}, {"enableVoiceTrace", "1"}});
  EXPECT_EQ(prefs.integerValue("debugLevel"), 3);
  ASSERT_TRUE(prefs.setInteger("debugLevel", 7));
  EXPECT_EQ(prefs.integerValue("debugLevel"), 7);
  // Removing a key takes away the user's value, not the default, so the read falls back to 3.
  ASSERT_TRUE(prefs.remove("debugLevel"));
  EXPECT_EQ(prefs.integerValue("debugLevel"), 3);
  // Registering the same key again replaces its default at once, as no user value hides it now.
  prefs.registerDefaults({{"debugLevel", "4"}});
  EXPECT_EQ(prefs.integerValue("debugLevel"), 4);
  EXPECT_EQ(readFile(mPath).find("enableVoiceTrace"), std::string::npos) << "defaults are never saved";
}

TEST_F(IniPreferencesTest, SeesChangesMadeByAnotherWriter) {
  IniPreferences reader(mPath);
  // This read comes before the other instance writes, so an answer remembered from here would show
  // up as a failure below.
  EXPECT_EQ(reader.value("k"), std::nullopt);
  IniPreferences writer(mPath);
  ASSERT_TRUE(writer.setValue("k", "first"));
  EXPECT_EQ(reader.value("k"), "first");
  // The second save follows the first at once, so noticing it cannot rest on file times in whole
  // seconds alone.
  ASSERT_TRUE(writer.setValue("k", "second"));
  EXPECT_EQ(reader.value("k"), "second");
  // A write keeps what the other writer saved meanwhile.
  ASSERT_TRUE(reader.setValue("other", "x"));
  IniPreferences third(mPath);
  EXPECT_EQ(third.value("k"), "second");
  EXPECT_EQ(third.value("other"), "x");
}

// Writes only the first N bytes, then reports failure.
class FailingIniPreferences : public IniPreferences {
 public:
  FailingIniPreferences(std::string path, std::size_t okBytes) : IniPreferences(std::move(path)), mOk(okBytes) {}

 protected:
  // Lets the real write store the allowed part and then reports failure whatever its result, which
  // imitates a disk filling up halfway through a save.
  bool writeAll(int fd, std::string_view bytes) override {
    IniPreferences::writeAll(fd, bytes.substr(0, std::min(mOk, bytes.size())));
    return false;
  }

 private:
  std::size_t mOk;
};

TEST_F(IniPreferencesTest, AFailedSaveLeavesTheOldFileWhole) {
  {
    IniPreferences prefs(mPath);
    ASSERT_TRUE(prefs.setValue("kept", "old value"));
  }
  const std::string before = readFile(mPath);
  // Stops the save before the first byte and at two points inside it. Each round opens a new
  // instance, which must find the old value's file unharmed by the round before.
  for (std::size_t okBytes : {0u, 5u, 12u}) {
    SCOPED_TRACE(okBytes);
    FailingIniPreferences failing(mPath, okBytes);
    EXPECT_FALSE(failing.setValue("kept", "new value"));
    // After a failed save, memory and disk differ on purpose: this instance answers with the new
    // value while the file keeps the old one.
    EXPECT_EQ(failing.value("kept"), "new value") << "the value still holds in memory";
    EXPECT_EQ(readFile(mPath), before);
    EXPECT_EQ(folderEntries(mTmp / "config/velto5"), std::vector<std::string>{"preferences.ini"});
  }
}

TEST_F(IniPreferencesTest, UnusableFilesReadAsEmpty) {
  std::filesystem::create_directories(mTmp / "config/velto5");
  {
    std::ofstream big(mPath);
    // The valid line makes 4 bytes and the filler alone reaches the limit, so the file is 4 bytes
    // too large. Even its readable first line must not count.
    big << "a=1\n" << std::string(IniPreferences::kMaxFileBytes, 'x');
  }
  IniPreferences oversized(mPath);
  EXPECT_EQ(oversized.value("a"), std::nullopt);
  // The oversized file was put on the shared report list; emptying it keeps the report out of
  // later tests.
  takeDamagedFiles();

  std::ofstream(mTmp / "notafolder") << "x";
  // The parent of this path is a regular file, so it can be neither read nor created. Setting then
  // reports failure, yet the value still holds in memory.
  IniPreferences underFile(mTmp / "notafolder/preferences.ini");
  EXPECT_EQ(underFile.value("a"), std::nullopt);
  EXPECT_FALSE(underFile.setValue("a", "1"));
  EXPECT_EQ(underFile.value("a"), "1");
}

// A damaged file is moved aside with its bytes and reported once; what could
// be read is kept and the file is written back sound, so a second reader
// meets no damage. Files people write by hand are not damage.
TEST_F(IniPreferencesTest, ADamagedFileIsKeptAsideReportedAndReplacedBySoundOne) {
  std::string noise;
  // 167 is odd, so the sequence (13, 180, 91, ...) passes through all 256 byte values before it
  // repeats. The noise thus holds NULs, line breaks and '=' signs, and is the same on each run.
  for (int i = 0; i < 600; ++i) noise += static_cast<char>((i * 167 + 13) % 256);
  struct Case {
    const char* name;
    std::string bytes;
    std::map<std::string, std::string> kept;  // what still reads afterwards
  };
  const Case cases[] = {
      {"cut short", "[General]\nautoLogin=1\nlastUser=alice\nsavedNo", {{"autoLogin", "1"}, {"lastUser", "alice"}}},
      {"random bytes", noise, {}},
      {"emptied", "", {}},
      {"a line that is no setting", "[General]\nautoLogin=1\n\x01garbage\n", {}},
      {"larger than a settings file", "[General]\na=1\n" + std::string(IniPreferences::kMaxFileBytes, 'x'), {}},
  };
  std::filesystem::create_directories(mTmp / "config/velto5");
  takeDamagedFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the files set aside by the previous case, so each case starts with just its own
    // damaged file.
    std::filesystem::remove_all(mTmp / "config/velto5");
    std::filesystem::create_directories(mTmp / "config/velto5");
    std::ofstream(mPath, std::ios::binary) << c.bytes;
    IniPreferences prefs(mPath);
    for (const auto& [key, value] : c.kept) EXPECT_EQ(prefs.value(key), value) << key;
    // The cut-off last line has a name but no '=', so it must not become a setting. This also
    // gives each case one read before the reports are taken.
    EXPECT_EQ(prefs.value("savedNo"), std::nullopt);
    const std::vector<DamagedFile> reports = takeDamagedFiles();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].path, mPath);
    EXPECT_FALSE(reports[0].reason.empty());
    // rfind with position 0 looks only at the start, so this demands that the name begins with the
    // original path and the suffix. It is an ASSERT because the next check opens that file.
    ASSERT_EQ(reports[0].keptAs.rfind(mPath + ".damaged-", 0), 0u) << reports[0].keptAs;
    EXPECT_EQ(readFile(reports[0].keptAs), c.bytes) << "the damaged bytes are kept as they were";
    EXPECT_EQ(IniPreferences::damageIn(readFile(mPath)), std::nullopt) << "written back sound";
    // Reads the file that was written back. Were it still damaged, this instance would report it
    // again and the empty list below would fail.
    IniPreferences second(mPath);
    for (const auto& [key, value] : c.kept) EXPECT_EQ(second.value(key), value) << key;
    EXPECT_TRUE(takeDamagedFiles().empty());
  }

  // A second damage of the same file in the same second keeps both.
  std::ofstream(mPath, std::ios::binary) << "";
  EXPECT_EQ(IniPreferences(mPath).value("a"), std::nullopt);
  std::ofstream(mPath, std::ios::binary) << noise;
  EXPECT_EQ(IniPreferences(mPath).value("a"), std::nullopt);
  const std::vector<DamagedFile> twice = takeDamagedFiles();
  ASSERT_EQ(twice.size(), 2u);
  // Two damages this close together must still get different names, or the second would overwrite
  // the bytes kept from the first.
  EXPECT_NE(twice[0].keptAs, twice[1].keptAs);
  EXPECT_EQ(readFile(twice[0].keptAs), "");
  EXPECT_EQ(readFile(twice[1].keptAs), noise);

  // Written by hand: no header, comments, a last line without its end.
  for (const std::string text : {"a=1\nb=2", "; note\n[General]\na=1\n", "[General]\na=1\n\n"}) {
    std::ofstream(mPath, std::ios::binary) << text;
    EXPECT_EQ(IniPreferences(mPath).value("a"), "1");
  }
  EXPECT_TRUE(takeDamagedFiles().empty());
}

TEST_F(IniPreferencesTest, WritersOnManyThreadsLoseNothing) {
  // All threads share this one instance, so both its memory and its saves are contended. A save
  // that wrote an older snapshot would lose another thread's key.
  IniPreferences prefs(mPath);
  constexpr int kThreads = 4;
  constexpr int kKeysEach = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads already run.
    threads.emplace_back([&prefs, t] {
      for (int k = 0; k < kKeysEach; ++k) {
        const std::string key = "t" + std::to_string(t) + "/k" + std::to_string(k);
        // Each key gets its own number, since k stays below 100: thread 3 with key 7 stores 307. A
        // mixed-up value is thus told apart from a right one.
        EXPECT_TRUE(prefs.setValue(key, std::to_string(t * 100 + k)));
        EXPECT_EQ(prefs.value(key), std::to_string(t * 100 + k));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // A fresh instance shows that the 4 * 20 = 80 keys reached the file and not just the shared
  // memory.
  IniPreferences reread(mPath);
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeysEach; ++k) {
      EXPECT_EQ(reread.value("t" + std::to_string(t) + "/k" + std::to_string(k)), std::to_string(t * 100 + k));
    }
  }
}

TEST(PreferencesTypedReads, FollowTheDesktopRules) {
  FakePreferences prefs({{"seven", "7"},
                         {"padded", "  12abc"},
                         {"negative", "-3"},
                         {"word", "abc"},
                         {"yes", "YES"},
                         {"true", "true"},
                         {"zero", "0"},
                         {"two", "2"},
                         {"no", "no"},
                         {"empty", ""}});
  struct Case {
    const char* key;
    int integer;
    bool boolean;
  };
  // Integers are read from leading digits after optional spaces, so "  12abc" gives 12 and "abc"
  // gives 0. Booleans follow their own rule: "YES" is true although its integer is 0, and any
  // nonzero number such as -3 is true.
  const Case cases[] = {
      {"seven", 7, true}, {"padded", 12, true}, {"negative", -3, true}, {"word", 0, false},  {"yes", 0, true},
      {"true", 0, true},  {"zero", 0, false},   {"two", 2, true},       {"no", 0, false},    {"empty", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The fallback 99 matches no row, so a stored text without digits must give 0 and not the
    // fallback. In the next check, `true` does the same for the rows that expect false.
    EXPECT_EQ(prefs.integerValue(c.key, 99), c.integer);
    EXPECT_EQ(prefs.boolValue(c.key, true), c.boolean);
  }
  EXPECT_EQ(prefs.integerValue("missing", 99), 99);
  EXPECT_FALSE(prefs.boolValue("missing"));
  EXPECT_EQ(prefs.stringValue("missing", "fallback"), "fallback");
}

TEST(StandardPreferences, LiveInTheConfigFolderAndCanBeReplaced) {
  TempFolder tmp;
  ScopedEnv config("XDG_CONFIG_HOME", tmp.path().c_str());
  // The variable has to be set before this reset, so that the next call builds its instance in the
  // temporary folder and not in the user's own.
  setStandardPreferences(nullptr);
  Preferences& disk = standardPreferences();
  ASSERT_TRUE(disk.setInteger("debugLevel", 6));
  EXPECT_NE(readFile(tmp / "velto5/preferences.ini").find("debugLevel=6"), std::string::npos);

  auto fake = std::make_unique<FakePreferences>(std::map<std::string, std::string>{{"debugLevel", "2"}});
  setStandardPreferences(std::move(fake));
  EXPECT_EQ(standardPreferences().integerValue("debugLevel"), 2);
  // The replaced instance must stay alive, because callers may still hold the reference they got
  // before the swap.
  EXPECT_EQ(disk.integerValue("debugLevel"), 6) << "an earlier reference stays usable";
  // Removes the fake, so that code running later in this process does not read its values.
  setStandardPreferences(nullptr);
}

}  // namespace
}  // namespace platform
