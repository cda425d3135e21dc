/*
 * Declares the result objects for voicemail, forwarding and hunting. The four reply classes derive
 * from Response, directly or through ListOf, so a caller gets status and data in one object.
 * VoicemailFile is a plain record, used both as the greeting inside Voicemail and as the element
 * of VoicemailFileList. The stream operators at the end print these objects.
 */
#pragma once

// Voicemail settings and greetings, call forwarding and call hunting (group
// settings). Plain values; each belongs to its caller.

#include <cstdint>
#include <ostream>
#include <string>

#include "engine/service/KorvaneXML.h"

namespace korvane {

enum KV_AttachmentFormat : int32_t { KV_ATTACHMENT_WAV = 0 };
enum KV_EmailFormat : int32_t { KV_EMAIL_TXT = 0, KV_EMAIL_HTML = 1 };

// Wire texts; empty for a value outside the table.
std::string attachmentFormatText(KV_AttachmentFormat format);
std::string emailFormatText(KV_EmailFormat format);

class KorvaneXML::VoicemailFile {
 public:
  std::string audio_file;
  std::string title;
  std::string description;
  std::string sip_uri;
  std::string record_sip;
};

class KorvaneXML::Voicemail : public KorvaneXML::Response {
 public:
  std::string freeze() const override;
  void print_err() const;

  // The initialisers mean off, WAV and plain text, so an object that was not filled reads as a
  // switched-off mailbox.
  bool voicemail_on = false;
  bool sms_on = false;
  std::string email_address;
  std::string sms_address;
  VoicemailFile greeting;
  bool attach_vcard = false;
  KV_AttachmentFormat attachment_format = KV_ATTACHMENT_WAV;
  KV_EmailFormat email_format = KV_EMAIL_TXT;
};

class KorvaneXML::VoicemailFileList : public ListOf<KorvaneXML::VoicemailFile, KorvaneXML::Response> {
 public:
  std::string freeze() const override;
  void print_err() const;
};

// Forwarding and hunting are twins: one alternative number, on or off.
class KorvaneXML::CallForwarding : public KorvaneXML::Response {
 public:
  std::string freeze() const override;

  bool on = false;
  std::string alt_number;
  std::string alt_number_formatted;
  std::string alt_velto_name;
};

class KorvaneXML::CallHunting : public KorvaneXML::Response {
 public:
  std::string freeze() const override;

  bool on = false;
  std::string alt_number;
  std::string alt_number_formatted;
  std::string alt_velto_name;
};

// Reply objects are streamed by pointer; without these overloads a pointer would match the
// standard void pointer overload and print as an address. VoicemailFile goes by reference.
std::ostream& operator<<(std::ostream& out, const KorvaneXML::Voicemail* v);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::VoicemailFile& f);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::VoicemailFileList* l);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::CallForwarding* f);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::CallHunting* h);

}  // namespace korvane
