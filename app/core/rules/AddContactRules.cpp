/*
 * Turns what was typed for a new contact into a chat address to add, a profile to store, or a
 * refusal with a title and message. make first asks canAdd, then builds contactId or sipText
 * according to the kind, and last passes any contactId through CJabberID, so one check covers all
 * the branches that build one. Test refused() before reading contactId, which is empty for a
 * refusal and for a SIP or phone entry alike. profileRecord takes the SIP address from the plan,
 * so call it on the plan that make returned for the same input.
 */
#include "app/core/rules/AddContactRules.h"

#include <QCoreApplication>
#include <QVariantList>

#include "app/core/services/CJabberID.h"

namespace velto {

namespace {

// The context name selects the translations; under a name the catalogue does not know, Qt returns
// the source text.
QString addContactTr(const char* text) { return QCoreApplication::translate("AddContactWindow", text); }

// The title must not be empty, because refused() looks at the title alone. contactId and
// hasProfile keep their defaults.
AddContactPlan addContactRefusal(const QString& title, const QString& message) {
  AddContactPlan plan;
  plan.errorTitle = title;
  plan.errorMessage = message;
  return plan;
}

AddContactPlan addContactMalformedId() {
  return addContactRefusal(addContactTr("Invalid ID"),
                 addContactTr("The ID you have entered is formatted incorrectly, it should be in the form "
                       "'someone@example.com'."));
}

// user "@" domain with text on both sides and a "." in the domain.
bool addContactHasMailForm(const QString& id) {
  const QStringList parts = id.split(QLatin1Char('@'));
  return parts.size() == 2 && !parts[0].isEmpty() && !parts[1].isEmpty() && parts[1].split(QLatin1Char('.')).size() > 1;
}

QString addContactWithoutPrefix(const QString& text, const QStringList& prefixes) {
  for (const QString& prefix : prefixes) {  // longest first
    if (text.startsWith(prefix, Qt::CaseInsensitive)) return text.mid(prefix.size());
  }
  return text;
}

// A user at another domain through a gateway: user "%" domain "@" gateway.
QString addContactThroughGateway(const QString& id, const QString& gateway, const QStringList& plainDomains) {
  const qsizetype at = id.indexOf(QLatin1Char('@'));
  if (at < 0) return id + QLatin1Char('@') + gateway;
  const QString user = id.left(at);
  const QString domain = id.mid(at + 1);
  for (const QString& plain : plainDomains) {
    if (domain.compare(plain, Qt::CaseInsensitive) == 0) return user + QLatin1Char('@') + gateway;
  }
  return user + QLatin1Char('%') + domain + QLatin1Char('@') + gateway;
}

}  // namespace

QString AddContactPlan::identifier(ContactKind kind) {
  switch (kind) {
    case ContactKind::VeltoName: return QStringLiteral("VELTO_NAME");
    case ContactKind::Aim: return QStringLiteral("AIM_TYPE");
    case ContactKind::GoogleTalk: return QStringLiteral("GOOGLETALK");
    case ContactKind::Jabber: return QStringLiteral("JABBER_TYPE");
    case ContactKind::MySpace: return QStringLiteral("MYSPACE_TYPE");
    case ContactKind::Msn: return QStringLiteral("MSN_TYPE");
    case ContactKind::Sip: return QStringLiteral("SIP_TYPE");
    case ContactKind::Pstn: return QStringLiteral("PSTN_TYPE");
    case ContactKind::Yahoo: return QStringLiteral("YAHOO_TYPE");
  }
  return {};
}

std::optional<ContactKind> AddContactPlan::kindOf(const QString& identifier) {
  // The kinds are listed by hand: a new one needs an entry here as well as a case in identifier,
  // or its identifier is not found.
  for (ContactKind k : {ContactKind::VeltoName, ContactKind::Aim, ContactKind::GoogleTalk, ContactKind::Jabber,
                        ContactKind::MySpace, ContactKind::Msn, ContactKind::Sip, ContactKind::Pstn,
                        ContactKind::Yahoo}) {
    if (AddContactPlan::identifier(k) == identifier) return k;
  }
  return std::nullopt;
}

bool AddContactPlan::canAdd(const AddContactInput& input) {
  switch (input.kind) {
    case ContactKind::MySpace: return false;
    // A phone entry has no id, so either number is enough; blanks alone do not count.
    case ContactKind::Pstn: return !input.phone.trimmed().isEmpty() || !input.mobile.trimmed().isEmpty();
    default: return !input.id.trimmed().isEmpty();
  }
}

AddContactPlan AddContactPlan::make(const AddContactInput& in, const QString& ownName,
                                    const AddContactDomains& domains) {
  if (!canAdd(in)) return addContactRefusal(addContactTr("Invalid ID"), addContactTr("Enter the contact's ID or number first."));
  const QString id = in.id.trimmed();
  AddContactPlan plan;
  bool ownPane = false;
  switch (in.kind) {
    case ContactKind::VeltoName:
      if (id.compare(ownName, Qt::CaseInsensitive) == 0)
        return addContactRefusal(addContactTr("Invalid User"), addContactTr("You cannot add yourself to your Contacts."));
      plan.contactId = id + QLatin1Char('@') + domains.chatDomain;
      // Names and numbers in the input are ignored for this kind, so its plan ends with hasProfile
      // false.
      ownPane = true;
      break;
    case ContactKind::Aim: plan.contactId = addContactThroughGateway(id, domains.aimGateway(), domains.aimMailDomains); break;
    case ContactKind::Yahoo:
      plan.contactId = addContactThroughGateway(id, domains.yahooGateway(), {domains.yahooMailDomain});
      break;
    case ContactKind::Msn:
    case ContactKind::Jabber: {
      const QString bare = in.kind == ContactKind::Jabber
                               ? addContactWithoutPrefix(id, {QStringLiteral("xmpp://"), QStringLiteral("jabber:"),
                                                    QStringLiteral("xmpp:"), QStringLiteral("jid:")})
                               : id;
      if (!addContactHasMailForm(bare)) return addContactMalformedId();
      if (bare.size() < 5 || bare.size() > 100) {
        return addContactRefusal(addContactTr("Invalid ID"),
                       addContactTr("The ID you have entered is out of range.  It must be between 5 and 100 characters."));
      }
      plan.contactId = in.kind == ContactKind::Jabber ? bare : addContactThroughGateway(bare, domains.msnGateway(), {});
      break;
    }
    case ContactKind::GoogleTalk:
      if (!id.contains(QLatin1Char('@'))) {
        plan.contactId = id + QLatin1Char('@') + domains.googleMailDomain;
      } else {
        plan.contactId = id;
        const QString domain = id.mid(id.indexOf(QLatin1Char('@')) + 1);
        if (domain.compare(domains.googleMailDomain, Qt::CaseInsensitive) != 0) {
          plan.sipText = id.left(id.indexOf(QLatin1Char('@'))) + QLatin1Char('@') + domains.googleTalkGatewayLabel +
                         QLatin1Char('.') + domain;
        }
      }
      break;
    case ContactKind::Sip:
      // contactId stays unset here, so the chat address check below is skipped and the SIP address
      // travels in the profile.
      plan.sipText = id.contains(QLatin1Char('@'))
                         ? addContactWithoutPrefix(id, {QStringLiteral("sip://"), QStringLiteral("sip:")})
                         : id;
      break;
    case ContactKind::Pstn:
    case ContactKind::MySpace: break;
  }
  if (plan.contactId) {
    // Whatever the kind built, the roster gets a bare chat address.
    const CJabberID parsed = CJabberID::Make(*plan.contactId);
    // The test for "/" stands beside the resource test so that an id with a slash is refused even
    // when its parsed resource is empty.
    if (!parsed.IsValid() || !parsed.GetResource().isEmpty() || plan.contactId->contains(QLatin1Char('/')))
      return addContactMalformedId();
    plan.contactId = parsed.GetFullName();
  }
  const bool names = !ownPane && (!in.firstName.isEmpty() || !in.lastName.isEmpty());
  const bool numbers = !ownPane && (!in.phone.isEmpty() || !in.mobile.isEmpty());
  plan.hasProfile = names || numbers || !plan.sipText.isEmpty();
  return plan;
}

QVariantMap AddContactPlan::profileRecord(const QString& jabberId, const AddContactInput& in) const {
  QVariantMap r;
  r[QStringLiteral("jabber_id")] = jabberId;
  r[QStringLiteral("first_name")] = in.firstName;
  r[QStringLiteral("last_name")] = in.lastName;
  // The two-argument arg fills both places in one pass, so a "%2" typed in the first name is kept
  // as text.
  r[QStringLiteral("full_name")] = QStringLiteral("%1 %2").arg(in.firstName, in.lastName);
  QVariantList phones;
  // Empty numbers are skipped, and with none left the record has no "telephoneList" key at all.
  // The type codes are 0 for phone, 2 for mobile and 8 for the SIP address.
  const auto add = [&phones](const QString& number, int type) {
    if (!number.isEmpty()) phones.append(QVariantMap{{QStringLiteral("number"), number}, {QStringLiteral("type"), type}});
  };
  add(in.phone, 0);
  add(in.mobile, 2);
  add(sipText, 8);
  if (!phones.isEmpty()) r[QStringLiteral("telephoneList")] = phones;
  return r;
}

}  // namespace velto
