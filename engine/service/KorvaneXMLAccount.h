#pragma once

// Account records of the web service: balance and a user's plan status.

#include <ostream>
#include <string>

#include "engine/service/KorvaneXML.h"

namespace korvane {

class KorvaneXML::Balance : public KorvaneXML::Response {
 public:
  std::string freeze() const override;
  void print_err() const;

  std::string pin;
  std::string result_code;
  std::string balance_string;
  float balance = 0.0f;
};

// Whether a user is active on the free-calling plan.
class KorvaneXML::UserStatistics : public KorvaneXML::Response {
 public:
  std::string user;
  std::string domain;
  bool active = false;
};

std::ostream& operator<<(std::ostream& out, const KorvaneXML::Balance* b);

}  // namespace korvane
