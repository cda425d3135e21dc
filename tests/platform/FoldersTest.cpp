/*
 * Checks where the platform layer puts its files, how it creates those folders and which names it
 * takes as plain file names. The path lookups read the environment on each call, so the tests
 * steer them through scoped variables and need no real folders; only the folder creation test
 * touches the disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/Folders.h"
#include "tests/platform/TempFolder.h"

namespace platform {
namespace {

TEST(Folders, MapToTheXdgFolders) {
  struct Case {
    const char* name;
    const char* xdgValue;  // given to every XDG variable; null unsets them
    const char* logs;
    const char* data;
    const char* cache;
    const char* config;
  };
  // With one value for all variables, three of the folders coincide. The rows that fall back to
  // HOME show that each kind has a default of its own.
  const Case cases[] = {
      {"variables set", "/x", "/x/velto5/logs", "/x/velto5", "/x/velto5", "/x/velto5"},
      {"variables unset", nullptr, "/home/u/.local/state/velto5/logs", "/home/u/.local/share/velto5",
       "/home/u/.cache/velto5", "/home/u/.config/velto5"},
      {"relative values count as unset", "rel", "/home/u/.local/state/velto5/logs", "/home/u/.local/share/velto5",
       "/home/u/.cache/velto5", "/home/u/.config/velto5"},
      {"empty values count as unset", "", "/home/u/.local/state/velto5/logs", "/home/u/.local/share/velto5",
       "/home/u/.cache/velto5", "/home/u/.config/velto5"},
  };
  // HOME is fixed for the whole test because the fallback paths are built from it.
  ScopedEnv home("HOME", "/home/u");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv state("XDG_STATE_HOME", c.xdgValue);
    ScopedEnv data("XDG_DATA_HOME", c.xdgValue);
    ScopedEnv cache("XDG_CACHE_HOME", c.xdgValue);
    ScopedEnv config("XDG_CONFIG_HOME", c.xdgValue);
    EXPECT_EQ(logsFolder(), c.logs);
    EXPECT_EQ(dataFolder(), c.data);
    EXPECT_EQ(cacheFolder(), c.cache);
    EXPECT_EQ(configFolder(), c.config);
  }
  ScopedEnv state("XDG_STATE_HOME", "/s");
  EXPECT_EQ(crashFolder(), "/s/velto5/crash");
}

TEST(Folders, EnsureFolderCreatesEveryMissingLevelPrivately) {
  TempFolder tmp;
  const std::string deep = tmp / "a/b/c";
  ASSERT_TRUE(ensureFolder(deep));
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits, leaving the permissions: access for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ensureFolder(deep)) << "an existing folder is fine";

  std::ofstream(tmp / "file") << "x";
  EXPECT_FALSE(ensureFolder(tmp / "file")) << "a file is not a folder";
  EXPECT_FALSE(ensureFolder(tmp / "file/sub"));
  EXPECT_FALSE(ensureFolder(""));
}

TEST(Folders, PlainFileNames) {
  struct Case {
    std::string name;
    bool plain;
  };
  // The last name needs its explicit length of 3. Built from the literal alone it would end at the
  // NUL and become "a", which is a plain name.
  const Case cases[] = {
      {"KorvaneDebug.log", true}, {".hidden", true}, {"", false},          {".", false},
      {"..", false},              {"a/b", false},    {"../etc/passwd", false}, {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isPlainFileName(c.name), c.plain);
  }
}

}  // namespace
}  // namespace platform
