/*
 * Checks the layer between the iksemel library and the kvx types: converting enum numbers both
 * ways, classifying parsed stanzas, building presence and stream initiation stanzas, and
 * unescaping attribute values. The classifying tests parse a short XML text into a tree, make a
 * packet from it and read type, subtype, show and namespace off that packet. The building tests go
 * the other way and compare the serialized stanza with the exact text expected. Most tests are
 * tables, and a trace names the row that failed.
 */
#include "engine/xmpp/StanzaTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace korvane {
namespace {

// Owns a parsed tree for the length of a scope. x stays null if the parser gives no tree, so check
// it before use, and read a packet made from it only while the Tree is alive.
struct Tree {
  iks* x;
  explicit Tree(const char* xml) {
    int err = 0;
    x = iks_tree(xml, 0, &err);
  }
  ~Tree() {
    if (x) iks_delete(x);
  }
};

// Takes ownership of x and deletes it. iks_string allocates on the tree's own stack, so the text
// has to be copied into s before the delete. A null tree gives an empty string, which no expected
// stanza matches.
std::string text(iks* x) {
  if (!x) return "";
  std::string s = iks_string(iks_stack(x), x);
  iks_delete(x);
  return s;
}

TEST(StanzaTypes, LibraryNumberingMapsByMeaning) {
  struct Case {
    int library;
    kvx_subtype ours;
  };
  // Each pair is checked in both directions, so a mapping that is right one way and wrong the
  // other still fails.
  const Case cases[] = {
      {IKS_TYPE_NONE, KVX_TYPE_NONE},           {IKS_TYPE_ERROR, KVX_TYPE_ERROR},
      {IKS_TYPE_CHAT, KVX_TYPE_CHAT},           {IKS_TYPE_GROUPCHAT, KVX_TYPE_GROUPCHAT},
      {IKS_TYPE_HEADLINE, KVX_TYPE_HEADLINE},   {IKS_TYPE_GET, KVX_TYPE_GET},
      {IKS_TYPE_SET, KVX_TYPE_SET},             {IKS_TYPE_RESULT, KVX_TYPE_RESULT},
      {IKS_TYPE_SUBSCRIBE, KVX_TYPE_SUBSCRIBE}, {IKS_TYPE_SUBSCRIBED, KVX_TYPE_SUBSCRIBED},
      {IKS_TYPE_UNSUBSCRIBE, KVX_TYPE_UNSUBSCRIBE}, {IKS_TYPE_UNSUBSCRIBED, KVX_TYPE_UNSUBSCRIBED},
      {IKS_TYPE_PROBE, KVX_TYPE_PROBE},         {IKS_TYPE_AVAILABLE, KVX_TYPE_AVAILABLE},
      {IKS_TYPE_UNAVAILABLE, KVX_TYPE_UNAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    EXPECT_EQ(kvx_subtype_from_library(c.library), c.ours);
    EXPECT_EQ(kvx_subtype_to_library(c.ours), c.library);
  }
  // Our numbers from the headline on sit one above the library's.
  EXPECT_EQ(KVX_TYPE_HEADLINE, 5);
  // Unavailable is 15 here and 14 in the library. A plain cast between the two enums would
  // therefore give a wrong subtype from the headline on.
  EXPECT_EQ(KVX_TYPE_UNAVAILABLE, 15);
  // The two directions treat a value without a counterpart differently: towards the library it
  // becomes -1, while an unknown library number becomes the none type.
  EXPECT_EQ(kvx_subtype_to_library(KVX_TYPE_INVITATION), -1);
  EXPECT_EQ(kvx_subtype_from_library(99), KVX_TYPE_NONE);

  EXPECT_EQ(kvx_show_from_library(IKS_SHOW_DND), KVX_SHOW_DND);
  EXPECT_EQ(kvx_show_from_library(IKS_SHOW_UNAVAILABLE), KVX_SHOW_UNAVAILABLE);
  EXPECT_EQ(kvx_show_to_library(KVX_SHOW_XA), IKS_SHOW_XA);
  EXPECT_EQ(kvx_show_to_library(KVX_SHOW_INVISIBLE), -1);
}

TEST(StanzaTypes, ClassifiesStanzas) {
  struct Case {
    const char* xml;
    kvx_paktype type;
    kvx_subtype subtype;
    kvx_showtype show;
    const char* ns;  // null: none
  };
  // An empty presence type counts as a missing one, while an error or unknown type moves the
  // presence to the S10N group. An unknown show means available, and type unavailable wins over
  // any show element. The namespace comes from a child: the first x has none and is passed over
  // for the second, and in the message row y is passed over for x.
  const Case cases[] = {
      {"<presence/>", KVX_PAK_PRESENCE, KVX_TYPE_AVAILABLE, KVX_SHOW_AVAILABLE, nullptr},
      {"<presence type=''/>", KVX_PAK_PRESENCE, KVX_TYPE_AVAILABLE, KVX_SHOW_AVAILABLE, nullptr},
      {"<presence><show>dnd</show></presence>", KVX_PAK_PRESENCE, KVX_TYPE_AVAILABLE, KVX_SHOW_DND, nullptr},
      {"<presence><show>bogus</show></presence>", KVX_PAK_PRESENCE, KVX_TYPE_AVAILABLE, KVX_SHOW_AVAILABLE, nullptr},
      {"<presence type='probe'><show>away</show></presence>", KVX_PAK_PRESENCE, KVX_TYPE_PROBE, KVX_SHOW_AWAY,
       nullptr},
      {"<presence type='unavailable'><show>chat</show></presence>", KVX_PAK_PRESENCE, KVX_TYPE_UNAVAILABLE,
       KVX_SHOW_UNAVAILABLE, nullptr},
      {"<presence type='subscribe'/>", KVX_PAK_S10N, KVX_TYPE_SUBSCRIBE, KVX_SHOW_UNAVAILABLE, nullptr},
      {"<presence type='error'/>", KVX_PAK_S10N, KVX_TYPE_ERROR, KVX_SHOW_UNAVAILABLE, nullptr},
      {"<presence type='bogus'/>", KVX_PAK_S10N, KVX_TYPE_NONE, KVX_SHOW_UNAVAILABLE, nullptr},
      {"<presence><priority>1</priority><x/><x xmlns='http://jabber.org/protocol/muc#user'/></presence>",
       KVX_PAK_PRESENCE, KVX_TYPE_AVAILABLE, KVX_SHOW_AVAILABLE, "http://jabber.org/protocol/muc#user"},
      {"<message type='headline'/>", KVX_PAK_MESSAGE, KVX_TYPE_HEADLINE, KVX_SHOW_UNAVAILABLE, nullptr},
      {"<message type='chat'><y xmlns='q'/><x xmlns='jabber:x:delay'/></message>", KVX_PAK_MESSAGE, KVX_TYPE_CHAT,
       KVX_SHOW_UNAVAILABLE, "jabber:x:delay"},
      {"<message type='groupchat'/>", KVX_PAK_MESSAGE, KVX_TYPE_GROUPCHAT, KVX_SHOW_UNAVAILABLE, nullptr},
      {"<message/>", KVX_PAK_MESSAGE, KVX_TYPE_NONE, KVX_SHOW_UNAVAILABLE, nullptr},
      {"<iq type='get'><foo/><query xmlns='jabber:iq:version'/></iq>", KVX_PAK_IQ, KVX_TYPE_GET,
       KVX_SHOW_UNAVAILABLE, "jabber:iq:version"},
      {"<iq type='result'/>", KVX_PAK_IQ, KVX_TYPE_RESULT, KVX_SHOW_UNAVAILABLE, nullptr},
      {"<iq type='set'><x xmlns='a'/></iq>", KVX_PAK_IQ, KVX_TYPE_SET, KVX_SHOW_UNAVAILABLE, "a"},
      {"<starttls/>", KVX_PAK_NONE, KVX_TYPE_NONE, KVX_SHOW_UNAVAILABLE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    Tree t(c.xml);
    ASSERT_NE(t.x, nullptr);
    ikspak* pak = kvx_packet(t.x);
    ASSERT_NE(pak, nullptr);
    EXPECT_EQ(kvx_type_of(pak), c.type);
    EXPECT_EQ(kvx_subtype_of(pak), c.subtype);
    // Show is compared for presence packets alone. The show value in the other rows is a filler
    // that nothing reads.
    if (c.type == KVX_PAK_PRESENCE) {
      EXPECT_EQ(kvx_show_of(pak), c.show);
    }
    if (c.ns) {
      ASSERT_NE(pak->ns, nullptr);
      EXPECT_STREQ(pak->ns, c.ns);
    } else {
      EXPECT_EQ(pak->ns, nullptr);
    }
  }
}

TEST(StanzaTypes, ClassifiesTheSender) {
  Tree t("<message from='alice@example.net/desk'/>");
  ikspak* pak = kvx_packet(t.x);
  ASSERT_NE(pak->from, nullptr);
  EXPECT_STREQ(pak->from->user, "alice");
  EXPECT_STREQ(pak->from->server, "example.net");
  EXPECT_STREQ(pak->from->resource, "desk");
  EXPECT_STREQ(pak->from->partial, "alice@example.net");
  EXPECT_STREQ(pak->from->full, "alice@example.net/desk");
  Tree none("<message/>");
  // A stanza without a sender gives a null pointer, not an empty id, so code that reads from has
  // to test it first.
  EXPECT_EQ(kvx_packet(none.x)->from, nullptr);
}

TEST(StanzaTypes, BuildsPresence) {
  struct Case {
    kvx_showtype show;
    const char* status;
    const char* xml;
  };
  // Invisible is written as a presence type, not as a show element. A value outside the enum, such
  // as 42, gives the same plain presence as available.
  const Case cases[] = {
      {KVX_SHOW_AVAILABLE, nullptr, "<presence/>"},
      {KVX_SHOW_UNAVAILABLE, nullptr, "<presence type='unavailable'/>"},
      {KVX_SHOW_CHAT, nullptr, "<presence><show>chat</show></presence>"},
      {KVX_SHOW_AWAY, "out", "<presence><show>away</show><status>out</status></presence>"},
      {KVX_SHOW_XA, nullptr, "<presence><show>xa</show></presence>"},
      {KVX_SHOW_DND, nullptr, "<presence><show>dnd</show></presence>"},
      {KVX_SHOW_INVISIBLE, "gone", "<presence type='invisible'><status>gone</status></presence>"},
      {static_cast<kvx_showtype>(42), nullptr, "<presence/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(text(kvx_make_pres(c.show, c.status)), c.xml);
  }
}

TEST(StanzaTypes, BuildsStreamInitiation) {
  struct Case {
    kvx_subtype subtype;
    const char* profile;
    const char* id;
    const char* xml;
  };
  // A null profile or id leaves its attribute out. Chat is no iq type, so that row gets an iq
  // without a type attribute instead of a wrong one. The whole text is compared, so profile must
  // also stay ahead of id.
  const Case cases[] = {
      {KVX_TYPE_RESULT, nullptr, nullptr, "<iq type='result'><si xmlns='ns'/></iq>"},
      {KVX_TYPE_SET, "prof", "s1", "<iq type='set'><si xmlns='ns' profile='prof' id='s1'/></iq>"},
      {KVX_TYPE_GET, nullptr, "s2", "<iq type='get'><si xmlns='ns' id='s2'/></iq>"},
      {KVX_TYPE_ERROR, nullptr, nullptr, "<iq type='error'><si xmlns='ns'/></iq>"},
      {KVX_TYPE_CHAT, nullptr, nullptr, "<iq><si xmlns='ns'/></iq>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(text(kvx_make_si(c.subtype, "ns", c.profile, c.id)), c.xml);
  }
}

TEST(StanzaTypes, UnescapesAttributeValuesOnce) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The scan must go on after the character it has just produced: in &amp;lt; the first five
  // characters become an ampersand, and the following lt; is copied as plain text. Unknown names
  // and an ampersand without a closing semicolon stay as they are.
  const Case cases[] = {
      {"a &amp;lt; b", "a &lt; b"},
      {"&#65;", "A"},
      {"&amp;#65;", "&#65;"},
      {"caf&#233; &#x263A;", "caf\u00e9 \u263a"},
      {"&#x10FFFF;&#9;", "\U0010FFFF\t"},
      {"&amp;&quot;", "&\""},
      {"&lt;&gt;&apos;", "<>'"},
      {"&bogus;", "&bogus;"},
      {"tail&", "tail&"},
      {"&amp", "&amp"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string buf = c.in;
    // The function rewrites the buffer in place and returns the new length, hence the writable
    // copy. The result can be shorter than the input: &#x263A; is 8 bytes and becomes 3 bytes of
    // UTF-8.
    const auto n = kvx_unescape_attribute(buf.data());
    EXPECT_STREQ(buf.c_str(), c.out);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, std::strlen(c.out));
  }
}

TEST(StanzaTypes, RefusesCharacterReferencesXmlForbids) {
  // 57343 is 0xDFFF, the last surrogate, given in decimal. The eleven-digit number does not fit in
  // 32 bits. An unfinished numeric reference is refused, unlike an unfinished named one such as
  // &amp without its semicolon, which stays as text.
  for (const char* in : {"&#0;", "&#x8;", "&#xB;", "&#x1f;", "&#xD800;", "&#57343;", "&#xFFFE;", "&#xFFFF;",
                         "&#x110000;", "&#99999999999;", "&#;", "&#x;", "&#X41;", "&#12a;", "a&#65"}) {
    SCOPED_TRACE(in);
    std::string buf = in;
    EXPECT_FALSE(kvx_unescape_attribute(buf.data()).has_value());
    EXPECT_EQ(buf, in);  // left whole
  }
}

}  // namespace
}  // namespace korvane
