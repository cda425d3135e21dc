/*
 * Declares the records that hold answers about a user's account, the list types that gather
 * several of them, and the operators that print them. Types derived from Response carry the
 * outcome of a request next to their data, while CallIn is a plain list item. Text fields keep
 * values as strings; flags start as false, so an unfilled record reads as inactive or unavailable.
 */
#pragma once

// Account records of the web service: balance, call-in numbers, call-out
// rates, user names, offline availability, a user's plan status, web links.

#include <cstdint>
#include <map>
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
  // A second form of the balance beside balance_string. The two are separate fields, so code that
  // sets one must set the other too.
  float balance = 0.0f;
};

// Whether a user is active on the free-calling plan.
class KorvaneXML::UserStatistics : public KorvaneXML::Response {
 public:
  std::string user;
  std::string domain;
  bool active = false;
};

// Not a Response: the outcome of the request belongs to the CallInList that holds the items.
class KorvaneXML::CallIn : public KorvaneXML_memory {
 public:
  virtual ~CallIn() = default;

  std::string formatted_number;
  std::string country_code;
  std::string expires;
  std::string location;
  std::string renew_link;
};

class KorvaneXML::CallInList : public ListOf<KorvaneXML::CallIn, KorvaneXML::Response> {
 public:
  std::string freeze() const override;
  void print_err() const;
};

class KorvaneXML::CallOutRate : public KorvaneXML::Response {
 public:
  // Text, not a number. It starts as "0.0" while country and to start empty.
  std::string cost_per_minute = "0.0";
  std::string country;
  std::string to;
};

// Here the items are Responses themselves, so each rate has an outcome of its own apart from the
// list's.
class KorvaneXML::CallOutRateList : public ListOf<KorvaneXML::CallOutRate, KorvaneXML::Response> {};

// The names the service suggests when a new user name is taken.
class KorvaneXML::VeltoNameList : public ListOf<std::string, KorvaneXML::Response> {
 public:
  std::string freeze() const override;
  void print_err() const;
};

class KorvaneXML::OfflineAvailability : public KorvaneXML::Response {
 public:
  std::string queried_id;
  bool email = false;
  bool sms = false;
  // Look up with find(): operator[] would insert an empty text for an absent key.
  std::map<std::string, std::string> status_texts;
};

class KorvaneXML::WebLinks : public KorvaneXML::Response {
 public:
  void print_err() const;

  std::string web_buyCallIn_url;
  std::string web_tellAFriend_url;
  std::string web_buyCallOut_url;
  std::string web_callList_url;
  std::string web_editProfile_url;
  std::string web_learnAboutZtl_url;
};

// Taking a pointer lets a const member write "out << this"; without such an overload the stream
// would print the address.
std::ostream& operator<<(std::ostream& out, const KorvaneXML::Balance* b);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::CallIn& c);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::CallIn* c);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::CallInList* l);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::VeltoNameList* l);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::WebLinks* w);

}  // namespace korvane
