#pragma once

// The service's alerts for the account (group velto_alerts) and the account's
// activity of one month (balance/getActivity). Plain values; each belongs to its caller.

#include <cstdint>
#include <ostream>
#include <string>

#include "engine/service/KorvaneXML.h"

namespace korvane {

class KorvaneXML::Alert {
 public:
  enum Priority : int32_t { kLow = 0, kNormal = 1, kHigh = 2, kCritical = 3 };

  std::string message;
  int32_t priority = kNormal;
  std::string priority_str;
  std::string md5;  // names the alert in mark and delete requests
  std::string status;
  std::string subject;
};

class KorvaneXML::AlertList : public ListOf<KorvaneXML::Alert, KorvaneXML::Response> {
 public:
  std::string freeze() const override;
  void AddAlert(const Tree* node);
  void print_err() const;
};

class KorvaneXML::ActivityEvent {
 public:
  std::string activity_id;
  std::string date;
  std::string time;
  std::string duration;
  std::string description;
  std::string dest_number;
  std::string amount_str;
  float amount = 0.0f;
  std::string orig_number;
};

class KorvaneXML::ActivityList : public ListOf<KorvaneXML::ActivityEvent, KorvaneXML::Response> {
 public:
  std::string freeze() const override;
  void AddEvent(const Tree* node);
  void print_err() const;
};

std::ostream& operator<<(std::ostream& out, const KorvaneXML::Alert& a);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::Alert* a);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::AlertList* l);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::ActivityEvent& e);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::ActivityEvent* e);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::ActivityList* l);

}  // namespace korvane
