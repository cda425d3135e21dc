// The hold music and sound emoticons a preference names: a file of the sound
// folder by name, or an existing file by absolute path; nothing else.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/shell/CallSession.h"

namespace velto {
namespace {

TEST(CallSoundFilesTest, NamesStayInTheSoundFolder) {
  QTemporaryDir root;
  const QString sounds = root.path() + QStringLiteral("/sounds");
  ASSERT_TRUE(QDir().mkpath(sounds + QStringLiteral("/sub")));
  for (const QString& f : {sounds + "/gong.wav", sounds + "/sub/x.wav", root.path() + "/secret.wav"}) {
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const struct {
    QString value;
    std::optional<QString> path;
  } cases[] = {
      {QStringLiteral("gong.wav"), sounds + "/gong.wav"},
      {root.path() + "/secret.wav", root.path() + "/secret.wav"},  // an absolute path the user chose
      {QStringLiteral("None"), std::nullopt},
      {QString(), std::nullopt},
      {QStringLiteral("missing.wav"), std::nullopt},
      {QStringLiteral("../secret.wav"), std::nullopt},
      {QStringLiteral("sub/x.wav"), std::nullopt},
      {QStringLiteral(".."), std::nullopt},
      {root.path() + "/nothing.wav", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CallSession::soundFile(sounds, c.value), c.path) << c.value.toStdString();
}

}  // namespace
}  // namespace velto
