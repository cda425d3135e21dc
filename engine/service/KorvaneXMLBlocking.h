/*
 * Declares the value types for two blocking replies, blocked callers and presence blocks: each
 * list type combines ListOf entries with a Response base, so the entries and the reply status
 * travel in one object.
 */
#pragma once

// Call blocking (settings/getCallBlocking) and presence blocking (phonebook).
// Plain values; each belongs to its caller.

#include <ostream>
#include <string>

#include "engine/service/KorvaneXML.h"

namespace korvane {

class KorvaneXML::BlockedCaller {
 public:
  std::string blocked_username;
  std::string formatted_blocked_user;
  std::string velto_name;
};

class KorvaneXML::BlockedCallerList : public ListOf<KorvaneXML::BlockedCaller, KorvaneXML::Response> {
 public:
  std::string freeze() const override;
  // Shares its name with the const print_err() of the call lists, but each type declares its own.
  void print_err() const;

  std::string md5checksum;
  // A default-built list reads the same as one with blocking switched off.
  bool call_blocking_on = false;
};

class KorvaneXML::PresenceBlocked {
 public:
  std::string blocked_username;
  std::string type;
};

class KorvaneXML::PresenceBlockedList : public ListOf<KorvaneXML::PresenceBlocked, KorvaneXML::Response> {
 public:
  std::string freeze() const override;
  void print_err() const;
};

std::ostream& operator<<(std::ostream& out, const KorvaneXML::BlockedCaller& b);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::BlockedCaller* b);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::BlockedCallerList* l);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::PresenceBlockedList* l);

}  // namespace korvane
