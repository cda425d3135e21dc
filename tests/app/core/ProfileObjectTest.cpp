/*
 * Checks how a loosely typed profile map becomes an object with typed fields. fromProfile reads
 * the keys and decodes the avatar; the name, the location and the scaled pictures are asked of the
 * object afterwards. Missing input is no error: an empty map still gives a name, and one without
 * an avatar a default picture.
 */
#include "app/core/rules/ProfileObject.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace velto {
namespace {

// Makes a solid red PNG in memory. The red is how the avatar tests tell a decoded picture from the
// default one, whose centre pixel is not red.
QByteArray png(int side) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(ProfileObjectTest, BestGuessName) {
  struct Case {
    QVariantMap profile;
    const char* name;
  };
  const Case cases[] = {
      {{{"first_name", "Ann"}, {"last_name", "Lee"}, {"jabber_id", "ann@x.net"}}, "Ann Lee"},
      {{{"first_name", "Ann"}, {"last_name", ""}, {"jabber_id", "ann@x.net"}}, "Ann"},
      {{{"last_name", "Lee"}, {"jabber_id", "ann@x.net"}}, "ann"},
      {{{"jabber_id", ""}, {"nick_name", "annie@home"}}, "annie"},
      {{{"nick_name", "annie"}}, "annie"},
      {{}, "Unkown"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProfileObject::fromProfile(c.profile).nameWithBestGuess(), c.name);
}

// Parts are joined only where they are there: no comma before an empty
// region, no leading separators.
TEST(ProfileObjectTest, LocationJoinsTheNonEmptyParts) {
  auto address = [](const char* locality, const char* region, const char* country, bool preferred = false) {
    return QVariantMap{{"locality", locality}, {"region", region}, {"country", country}, {"preferred", preferred}};
  };
  struct Case {
    QVariantList addresses;
    const char* text;
  };
  // The last address marked preferred wins, so A, B and C with B and C preferred give C; with none
  // preferred the first is taken.
  const Case cases[] = {
      {{address("Austin", "TX", "US")}, "Austin, TX US"},
      {{address("Austin", "", "US")}, "Austin US"},
      {{address("", "TX", "US")}, "TX US"},
      {{address("", "", "US")}, "US"},
      {{address("", "", "")}, ""},
      {{}, ""},
      {{address("A", "", ""), address("B", "", "", true), address("C", "", "", true)}, "C"},
      {{address("A", "", ""), address("B", "", "")}, "A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProfileObject::fromProfile({{"addressList", c.addresses}}).formattedLocation(), c.text);
  }
}

TEST(ProfileObjectTest, AvatarsAreScaledAndOversizedOnesFallBackToTheDefault) {
  const ProfileObject none = ProfileObject::fromProfile({{"jabber_id", "a@x.net"}});
  EXPECT_TRUE(none.avatarImage.isNull());
  EXPECT_EQ(none.avatar48().size(), QSize(48, 48));
  // The scale multiplies the pixels and is kept as the ratio: 16 at 2.0 gives 32 by 32 pixels,
  // still drawn as 16.
  EXPECT_EQ(none.avatar16(2.0).size(), QSize(32, 32));
  EXPECT_EQ(none.avatar16(2.0).devicePixelRatio(), 2.0);

  const ProfileObject small = ProfileObject::fromProfile({{"avatar_binvalue", png(64)}});
  ASSERT_FALSE(small.avatarImage.isNull());
  EXPECT_EQ(small.avatar48().size(), QSize(48, 48));
  EXPECT_EQ(small.avatar48().pixelColor(24, 24), QColor(Qt::red));

  // A picture larger than the bounds is not decoded.
  const ProfileObject huge = ProfileObject::fromProfile({{"avatar_binvalue", png(ProfileObject::kMaxAvatarSide + 1)}});
  EXPECT_TRUE(huge.avatarImage.isNull());
  EXPECT_NE(huge.avatar48().pixelColor(24, 24), QColor(Qt::red));
  EXPECT_TRUE(ProfileObject::fromProfile({{"avatar_binvalue", QByteArray("not a picture")}}).avatarImage.isNull());
  EXPECT_TRUE(ProfileObject::decodeAvatar(QByteArray(ProfileObject::kMaxAvatarBytes + 1, 'x')).isNull());
}

TEST(ProfileObjectTest, FieldsComeFromTheirKeys) {
  const ProfileObject o = ProfileObject::fromProfile({{"jabber_id", "a@x.net"},
                                                      {"description", "hello"},
                                                      {"gender", 2},
                                                      {"system_entry", true},
                                                      {"telephoneList", QVariantList{QVariantMap{{"type", 2}}}},
                                                      {"utcOffset", "+01:00"}});
  EXPECT_EQ(o.jabberId, "a@x.net");
  EXPECT_EQ(o.description, "hello");
  EXPECT_EQ(o.gender, 2);
  // No visibility key is given, so the flag falls back to false.
  EXPECT_FALSE(o.visibility);
  EXPECT_TRUE(o.systemEntry);
  EXPECT_EQ(o.telephoneList.size(), 1);
  EXPECT_EQ(o.utcOffset, "+01:00");
}

}  // namespace
}  // namespace velto
