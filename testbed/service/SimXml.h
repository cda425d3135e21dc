#pragma once

// Small writers of the web service's XML replies, shared by the simulator's families.

#include <string>

#include "testbed/service/HttpsServer.h"

namespace testbed::simxml {

inline std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

inline std::string tag(const std::string& name, const std::string& text) {
  return "<" + name + ">" + escape(text) + "</" + name + ">";
}

inline std::string wrap(const std::string& name, const std::string& inner) {
  return "<" + name + ">" + inner + "</" + name + ">";
}

inline std::string status(int err, const std::string& msg) { return tag("err", std::to_string(err)) + tag("msg", msg); }

// A whole document: <xml>inner</xml>.
inline HttpReply document(const std::string& inner) {
  HttpReply r;
  r.contentType = "text/xml; charset=utf-8";
  r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>" + inner + "</xml>\n";
  return r;
}

// A reply whose content lies in <data>.
inline HttpReply data(const std::string& inner) { return document(wrap("data", inner)); }

}  // namespace testbed::simxml
