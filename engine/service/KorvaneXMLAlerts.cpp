/*
 * Fetches the account's alerts and its monthly activity, marks or deletes single alerts, and turns
 * the results into XML or log text. A download passes its request fields to runOperation together
 * with a lambda that parses the reply. Parsing runs from string to bytes to Tree, and the Tree
 * overload fills the list and then records the outcome. freeze() writes the same element layout
 * that the Tree parsers look for, so a change to one side must be matched on the other.
 */
#include "engine/service/KorvaneXMLAlerts.h"

#include <sstream>

#define VELTO_SUBSYSTEM "SERVICE"
#include "base/Log.h"

namespace korvane {

// --- alerts ---

void KorvaneXML::AlertList::AddAlert(const Tree* node) {
  // A null node adds nothing, not even an empty alert.
  if (!node) return;
  Alert a;
  // Walks the children that are present, so a missing one leaves its field empty and an unknown
  // one is skipped. If a name occurs twice, the last one wins.
  for (const auto& child : node->children) {
    const std::string& n = child->name;
    if (n == "message") a.message = child->text;
    else if (n == "message_md5") a.md5 = child->text;
    else if (n == "status") a.status = child->text;
    else if (n == "priority") a.priority_str = child->text;
    else if (n == "subject") a.subject = child->text;
  }
  // The match is exact and case-sensitive. "HIGH" gives kHigh (2), while "high", "NORMAL" and an
  // absent priority all give kNormal (1); priority_str keeps the text as it came.
  if (a.priority_str == "LOW") a.priority = Alert::kLow;
  else if (a.priority_str == "HIGH") a.priority = Alert::kHigh;
  else if (a.priority_str == "CRITICAL") a.priority = Alert::kCritical;
  else a.priority = Alert::kNormal;
  push_back(a);
}

std::unique_ptr<KorvaneXML::AlertList> KorvaneXML::ParseVeltoAlerts(const char* data, size_t length) {
  // ParseVeltoAlerts names three overloads here, and the parameter type of readReply has to pick
  // the one taking a Tree. The other two lead back to this function.
  return readReply<AlertList>(data, length, &ParseVeltoAlerts);
}

std::unique_ptr<KorvaneXML::AlertList> KorvaneXML::ParseVeltoAlerts(const Tree& root) {
  auto result = std::make_unique<AlertList>();
  // Declared outside the try so that the handler can pass it on. It is still null there if the
  // lookup of "data" was what threw.
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    Tree* alerts = FindXMLChild(dataElement, "velto_alerts");
    // The name "message" is used on two levels: here for the element of one alert, and inside it
    // for the text that AddAlert reads.
    for (Tree* message : FindXMLChildren(alerts, "message")) result->AddAlert(message);
    // Runs after the alerts are added, and on the group element rather than on "data", because msg
    // and err sit beside the alerts.
    result->SetResponse(alerts);
  } catch (const Exception& e) {
    // Alerts added before the exception stay in the list, so a caller must check the outcome and
    // not just the count. The result is returned non-null either way.
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::AlertList> KorvaneXML::ParseVeltoAlerts(const std::string& text) {
  return ParseVeltoAlerts(text.data(), text.size());
}

std::unique_ptr<KorvaneXML::AlertList> KorvaneXML::DownloadVeltoAlerts(std::string status) {
  // The status filter goes before the session suffix.
  return runOperation<AlertList>(
      Api::AlertsGetAll, false, [&](const std::string&, const std::string&) { return std::string(); },
      [](const std::string& reply) { return ParseVeltoAlerts(reply); }, ";status=" + quote(status));
}

// The checksum is the md5 field of an alert. Only the outcome comes back: no AlertList held by the
// caller is changed, so its status there stays as it was until the list is downloaded again.
std::unique_ptr<KorvaneXML::Response> KorvaneXML::MarkAlertAsRead(std::string checksum) {
  return runOperation<Response>(
      Api::AlertsMarkAsRead, false,
      [&](const std::string&, const std::string&) { return ";messageMd5=" + quote(checksum); },
      [](const std::string& reply) { return ParseResponse(reply, "velto_alerts"); });
}

std::unique_ptr<KorvaneXML::Response> KorvaneXML::MarkAlertAsRead(const Alert* alert) {
  // A null alert does not stop the request; it goes on with an empty checksum.
  return MarkAlertAsRead(alert ? alert->md5 : std::string());
}

std::unique_ptr<KorvaneXML::Response> KorvaneXML::DeleteAlert(std::string checksum) {
  return runOperation<Response>(
      Api::AlertsDeleteMsg, false,
      [&](const std::string&, const std::string&) { return ";messageMd5=" + quote(checksum); },
      [](const std::string& reply) { return ParseResponse(reply, "velto_alerts"); });
}

// Same handling of null as in MarkAlertAsRead: an empty checksum is passed on. The alert is only
// read, and the caller still has to drop it from its own list.
std::unique_ptr<KorvaneXML::Response> KorvaneXML::DeleteAlert(const Alert* alert) {
  return DeleteAlert(alert ? alert->md5 : std::string());
}

std::string KorvaneXML::AlertList::freeze() const {
  std::string alerts;
  for (const auto& a : mItems) {
    // The priority is written from priority_str, not from the number. An alert built in code with
    // priority kHigh and an empty priority_str would read back as kNormal, so set both.
    alerts += xmltag("message", xmltagq("message", a.message) + xmltagq("message_md5", a.md5) +
                                    xmltagq("status", a.status) + xmltagq("priority", a.priority_str) +
                                    xmltagq("subject", a.subject));
  }
  // Here message is the list's own reply text, inherited from Response, and not that of an alert.
  return xmltag("xml", xmltag("data", xmltag("velto_alerts", alerts + xmltagq("msg", message) +
                                                                 xmltagq("err", error_text))));
}

void KorvaneXML::AlertList::print_err() const {
  std::ostringstream out;
  // In a const member this is a const AlertList*, which selects the list operator below. Building
  // the text first hands it to the log as one entry.
  out << this;
  ErrLog(<< out.str());
}

// priority is an int32_t, so it prints as a number, such as 3 for kCritical, with the service's
// own word on the next line.
std::ostream& operator<<(std::ostream& out, const KorvaneXML::Alert& a) {
  return out << "  Alert:\n"
             << "    message=" << a.message << "\n"
             << "    priority=" << a.priority << "\n"
             << "    priority_str=" << a.priority_str << "\n"
             << "    md5=" << a.md5 << "\n"
             << "    status=" << a.status << "\n"
             << "    subject=" << a.subject << "\n";
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::Alert* a) {
  if (!a) return out << "NULL\n";
  return out << *a;
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::AlertList* l) {
  if (!l) return out << "NULL\n";
  // The cast selects the operator for Response, which prints the outcome. Without it this line
  // would call the same function again without end.
  out << static_cast<const KorvaneXML::Response*>(l);
  if (l->count() == 0) return out << "No Alerts\n";
  for (const auto& a : *l) out << a;
  return out;
}

// --- activity ---

void KorvaneXML::ActivityList::AddEvent(const Tree* node) {
  if (!node) return;
  ActivityEvent e;
  // Same rules as in AddAlert: absent fields stay empty, unknown names are skipped and the last
  // duplicate wins.
  for (const auto& child : node->children) {
    const std::string& n = child->name;
    if (n == "activity_id") e.activity_id = child->text;
    else if (n == "date") e.date = child->text;
    else if (n == "time") e.time = child->text;
    else if (n == "duration") e.duration = child->text;
    else if (n == "description") e.description = child->text;
    else if (n == "dest_number") e.dest_number = child->text;
    else if (n == "orig_number") e.orig_number = child->text;
    else if (n == "amount") {
      e.amount_str = child->text;
      // The number is derived from the text, and both are kept: amount for calculation, amount_str
      // for writing the event back unchanged.
      e.amount = str2float(child->text);
    }
  }
  push_back(e);
}

std::unique_ptr<KorvaneXML::ActivityList> KorvaneXML::ParseActivity(const char* data, size_t length) {
  return readReply<ActivityList>(data, length, &ParseActivity);
}

std::unique_ptr<KorvaneXML::ActivityList> KorvaneXML::ParseActivity(const Tree& root) {
  auto result = std::make_unique<ActivityList>();
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    Tree* outer = FindXMLChild(dataElement, "activity");
    // Two nested elements share the name "activity". The inner one holds the events, the outer one
    // the msg and err of the reply, which is why SetResponse gets the outer one.
    Tree* inner = FindXMLChild(outer, "activity");
    for (Tree* event : FindXMLChildren(inner, "event")) result->AddEvent(event);
    result->SetResponse(outer);
  } catch (const Exception& e) {
    // As with alerts, events read before the exception remain in the list, and dataElement is null
    // if "data" was not reached.
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::ActivityList> KorvaneXML::ParseActivity(const std::string& text) {
  return ParseActivity(text.data(), text.size());
}

// Month and year are sent as the text given, with no check of range or form here.
std::unique_ptr<KorvaneXML::ActivityList> KorvaneXML::DownloadActivity(std::string month, std::string year) {
  return runOperation<ActivityList>(
      Api::BalanceGetActivity, false,
      [&](const std::string&, const std::string&) { return ";month=" + quote(month) + ";year=" + quote(year); },
      [](const std::string& reply) { return ParseActivity(reply); });
}

std::string KorvaneXML::ActivityList::freeze() const {
  std::string events;
  for (const auto& e : mItems) {
    events += xmltag("event", xmltagq("activity_id", e.activity_id) + xmltagq("date", e.date) +
                                  xmltagq("time", e.time) + xmltagq("duration", e.duration) +
                                  xmltagq("description", e.description) + xmltagq("dest_number", e.dest_number) +
                                  xmltagq("orig_number", e.orig_number) + xmltagq("amount", e.amount_str));
  }
  // Rebuilds both "activity" levels with msg and err in the outer one. With a single level,
  // ParseActivity would look for the inner element in vain.
  return xmltag("xml", xmltag("data", xmltag("activity", xmltag("activity", events) + xmltagq("msg", message) +
                                                             xmltagq("err", error_text))));
}

void KorvaneXML::ActivityList::print_err() const {
  std::ostringstream out;
  out << this;
  ErrLog(<< out.str());
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::ActivityEvent& e) {
  return out << "  Event: \n"
             << "    activity_id=" << e.activity_id << "\n"
             << "    date=" << e.date << "\n"
             << "    time=" << e.time << "\n"
             << "    duration=" << e.duration << "\n"
             << "    description=" << e.description << "\n"
             << "    dest_number=" << e.dest_number << "\n"
             << "    amount_str=" << e.amount_str << "\n"
             << "    amount=" << e.amount << "\n"
             << "    orig_number=" << e.orig_number << "\n";
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::ActivityEvent* e) {
  if (!e) return out << "NULL\n";
  return out << *e;
}

// The heading "Activity:" is printed for an empty list as well, followed by "No Activity". The
// cast to Response avoids a call to this same operator.
std::ostream& operator<<(std::ostream& out, const KorvaneXML::ActivityList* l) {
  if (!l) return out << "NULL\n";
  out << static_cast<const KorvaneXML::Response*>(l) << "Activity:\n";
  if (l->count() == 0) return out << "No Activity\n";
  for (const auto& e : *l) out << e;
  return out;
}

}  // namespace korvane
