/*
 * Turns the bytes of a vCard file into people and error texts. read() unifies line ends, joins
 * continued lines and walks the result card by card; vcardParseLine() splits each line and
 * vcardApply() stores it in the current person. A card with an unreadable line or too many lines
 * is left out with a reason, while the others are still read. File size, lines per card and photo
 * size are capped.
 */
#include "app/core/rules/VCardReader.h"

#include <QStringList>

#include <optional>

namespace velto {

namespace {

struct VCardLine {
  QString name;              // upper case, without its group
  QStringList types;         // lower case
  QString encoding;          // upper case
  QString value;
};

QString vcardUnescape(const QString& v) {
  QString out;
  out.reserve(v.size());
  for (qsizetype i = 0; i < v.size(); ++i) {
    const QChar c = v[i];
    // A backslash at the very end has nothing to escape and is kept as it stands.
    if (c == u'\\' && i + 1 < v.size()) {
      const QChar n = v[++i];
      if (n == u'n' || n == u'N') out += u'\n';
      else out += n;  // \, \; \\ and anything else as itself
    } else {
      out += c;
    }
  }
  return out;
}

// Splits on `sep` not preceded by a backslash, then unescapes each part.
QStringList vcardSplit(const QString& v, QChar sep) {
  QStringList parts;
  QString cur;
  for (qsizetype i = 0; i < v.size(); ++i) {
    // The escape pair is copied whole, so its separator does not split and vcardUnescape() still
    // sees the backslash: "A\;B;C" gives "A;B" and "C".
    if (v[i] == u'\\' && i + 1 < v.size()) {
      cur += v[i];
      cur += v[++i];
    } else if (v[i] == sep) {
      parts << vcardUnescape(cur);
      cur.clear();
    } else {
      cur += v[i];
    }
  }
  parts << vcardUnescape(cur);
  return parts;
}

// Works on bytes because one character may take several codes: "=C3=A9" gives two bytes, which the
// caller's fromUtf8 reads as one "é".
QByteArray vcardQuotedPrintable(const QByteArray& in) {
  QByteArray out;
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] == '=' && i + 2 < in.size() + 0 && i + 2 <= in.size() - 1) {
      bool ok = false;
      const int v = in.mid(i + 1, 2).toInt(&ok, 16);
      if (ok) {
        out += char(v);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

std::optional<VCardLine> vcardParseLine(const QString& raw) {
  // The value starts at the first ":" outside a quoted parameter.
  bool quoted = false;
  qsizetype colon = -1;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] == u'"') quoted = !quoted;
    if (raw[i] == u':' && !quoted) {
      colon = i;
      break;
    }
  }
  // A colon in first place leaves no property name and is refused like a missing one.
  if (colon <= 0) return std::nullopt;
  VCardLine line;
  const QStringList head = raw.left(colon).split(u';');
  QString name = head.first().trimmed().toUpper();
  // Drops the group prefix, so "item1.TEL" is handled as "TEL".
  if (const qsizetype dot = name.lastIndexOf(u'.'); dot >= 0) name = name.mid(dot + 1);
  if (name.isEmpty()) return std::nullopt;
  line.name = name;
  for (qsizetype i = 1; i < head.size(); ++i) {
    const QString p = head[i].trimmed();
    const qsizetype eq = p.indexOf(u'=');
    // A parameter without "=" counts as a type, so "TEL;HOME" and "TEL;TYPE=HOME" both give
    // "home".
    const QString key = eq < 0 ? QStringLiteral("TYPE") : p.left(eq).trimmed().toUpper();
    QString val = eq < 0 ? p : p.mid(eq + 1).trimmed();
    val.remove(u'"');
    if (key == QStringLiteral("TYPE")) {
      for (const QString& t : val.split(u',', Qt::SkipEmptyParts)) line.types << t.trimmed().toLower();
    } else if (key == QStringLiteral("ENCODING")) {
      line.encoding = val.toUpper();
    } else if (eq < 0 && (val.compare(QStringLiteral("BASE64"), Qt::CaseInsensitive) == 0 ||
                          val.compare(QStringLiteral("QUOTED-PRINTABLE"), Qt::CaseInsensitive) == 0)) {
      line.encoding = val.toUpper();
    }
  }
  // A bare "BASE64", as in "PHOTO;BASE64:", was filed under the types above; here it becomes the
  // encoding.
  if (line.types.contains(QStringLiteral("base64")) || line.types.contains(QStringLiteral("quoted-printable"))) {
    line.encoding = line.types.contains(QStringLiteral("base64")) ? QStringLiteral("BASE64") : QStringLiteral("QUOTED-PRINTABLE");
  }
  line.value = raw.mid(colon + 1);
  if (line.encoding == QStringLiteral("QUOTED-PRINTABLE")) {
    line.value = QString::fromUtf8(vcardQuotedPrintable(line.value.toUtf8()));
  }
  return line;
}

// Single fields such as the names, note and photo are overwritten by a later line, while ids,
// emails, phones and addresses add up. Other property names are ignored.
void vcardApply(VCardPerson& p, const VCardLine& l) {
  const QString& n = l.name;
  if (n == QStringLiteral("N")) {
    const QStringList parts = vcardSplit(l.value, u';');
    // value() gives an empty string for a part that is not there, so a short "N:Doe" is fine and
    // leaves the first name empty.
    p.lastName = parts.value(0).trimmed();
    p.firstName = parts.value(1).trimmed();
  } else if (n == QStringLiteral("FN")) {
    p.fullName = vcardUnescape(l.value).trimmed();
  } else if (n == QStringLiteral("X-JABBER")) {
    const QString id = vcardUnescape(l.value).trimmed();
    if (!id.isEmpty()) p.jabberIds << id;
  } else if (n == QStringLiteral("IMPP")) {
    const QString v = vcardUnescape(l.value).trimmed();
    // An address with another scheme, or with none, adds no id.
    for (const char* scheme : {"xmpp:", "jabber:"}) {
      if (v.startsWith(QLatin1String(scheme), Qt::CaseInsensitive)) {
        p.jabberIds << v.mid(qsizetype(qstrlen(scheme)));
        break;
      }
    }
  } else if (n == QStringLiteral("EMAIL")) {
    QString address = vcardUnescape(l.value).trimmed();
    if (address.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive)) address = address.mid(7);
    if (!address.isEmpty()) p.emails << address;
  } else if (n == QStringLiteral("ORG")) {
    p.organization = vcardSplit(l.value, u';').value(0).trimmed();
  } else if (n == QStringLiteral("UID")) {
    p.uid = vcardUnescape(l.value).trimmed();
  } else if (n == QStringLiteral("NOTE")) {
    p.note = vcardUnescape(l.value);
  } else if (n == QStringLiteral("ADR")) {
    const QStringList parts = vcardSplit(l.value, u';');
    // In the standard's order of ADR parts, 3 is the locality, 4 the region and 6 the country.
    p.addresses << VCardPerson::Address{parts.value(3).trimmed(), parts.value(4).trimmed(), parts.value(6).trimmed(),
                                        l.types};
  } else if (n == QStringLiteral("TEL")) {
    QString number = vcardUnescape(l.value).trimmed();
    if (number.startsWith(QStringLiteral("tel:"), Qt::CaseInsensitive)) number = number.mid(4);
    if (!number.isEmpty()) p.phones << VCardPerson::Phone{number, l.types};
  } else if (n == QStringLiteral("PHOTO")) {
    QByteArray data;
    QString v = l.value.trimmed();
    if (v.startsWith(QStringLiteral("data:"), Qt::CaseInsensitive)) {
      const qsizetype comma = v.indexOf(u',');
      if (comma < 0 || !v.left(comma).contains(QStringLiteral(";base64"), Qt::CaseInsensitive)) return;
      v = v.mid(comma + 1);
    } else if (l.encoding != QStringLiteral("B") && l.encoding != QStringLiteral("BASE64")) {
      return;  // a link to somewhere else: never fetched
    }
    // Base64 of more than the cap is not decoded at all.
    if (v.size() / 4 * 3 > VCardReader::kMaxPhotoBytes) {
      p.photoTooLarge = true;
      return;
    }
    data = QByteArray::fromBase64(v.toLatin1());
    // The estimate rounds down: 7 characters count as 3 bytes but can decode to 5. The real size
    // is therefore checked again.
    if (data.size() > VCardReader::kMaxPhotoBytes) {
      p.photoTooLarge = true;
      return;
    }
    p.photo = data;
  }
}

}  // namespace

VCardReader::Result VCardReader::read(const QByteArray& bytes) {
  Result r;
  if (bytes.size() > kMaxBytes) {
    r.errors << QStringLiteral("the file is larger than %1 MiB").arg(kMaxBytes / (1024 * 1024));
    return r;
  }
  // Physical lines, then unfolded logical lines with their first line number.
  QString text = QString::fromUtf8(bytes);
  // CRLF must go first; otherwise the next step would make two line ends of each and the reported
  // line numbers would be too high.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  const QStringList physical = text.split(u'\n');
  struct Logical {
    QString text;
    int line;
  };
  QList<Logical> lines;
  for (int i = 0; i < physical.size(); ++i) {
    const QString& l = physical[i];
    if (!lines.isEmpty() && (l.startsWith(u' ') || l.startsWith(u'\t'))) {
      // Only the one folding character is removed; further spaces belong to the value.
      lines.last().text += l.mid(1);
      continue;
    }
    // A quoted-printable soft break ("=" at the end) joins the next line.
    if (!lines.isEmpty() && lines.last().text.endsWith(u'=') &&
        lines.last().text.contains(QStringLiteral("QUOTED-PRINTABLE"), Qt::CaseInsensitive)) {
      // If the joined text ends in "=" again, the next line is joined in the same way.
      lines.last().text.chop(1);
      lines.last().text += l;
      continue;
    }
    // A blank line has no colon, so vcardParseLine() would refuse it and the whole card would be
    // lost.
    if (l.trimmed().isEmpty()) continue;
    lines << Logical{l, i + 1};
  }

  std::optional<VCardPerson> card;
  int cardLines = 0;
  bool broken = false;
  QString brokenReason;
  for (const Logical& l : lines) {
    const QString upper = l.text.trimmed().toUpper();
    if (upper == QStringLiteral("BEGIN:VCARD")) {
      // A new BEGIN while a card is open reports the open card and discards it.
      if (card) r.errors << QStringLiteral("the card at line %1 has no END:VCARD").arg(card->line);
      card = VCardPerson{};
      card->line = l.line;
      cardLines = 0;
      broken = false;
      continue;
    }
    if (!card) continue;  // text outside a card
    if (upper == QStringLiteral("END:VCARD")) {
      if (broken) {
        r.errors << QStringLiteral("the card at line %1 was left out: %2").arg(card->line).arg(brokenReason);
      } else {
        r.people << *card;
      }
      card.reset();
      continue;
    }
    // The rest of a broken card is skipped up to its END, where one error gives the first reason.
    if (broken) continue;
    // Counts joined lines, so a photo folded over hundreds of lines is one. BEGIN and END are not
    // counted.
    if (++cardLines > kMaxLinesPerCard) {
      broken = true;
      brokenReason = QStringLiteral("more than %1 lines").arg(kMaxLinesPerCard);
      continue;
    }
    const std::optional<VCardLine> parsed = vcardParseLine(l.text);
    if (!parsed) {
      broken = true;
      brokenReason = QStringLiteral("line %1 is no property").arg(l.line);
      continue;
    }
    vcardApply(*card, *parsed);
  }
  // The input ended inside a card; it is reported and not added to the people.
  if (card) r.errors << QStringLiteral("the card at line %1 has no END:VCARD").arg(card->line);
  return r;
}

}  // namespace velto
