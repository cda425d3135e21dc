#pragma once

#include <QString>

#include <optional>

#include "engine/facade/Value.h"

namespace velto {

// The outcome of one engine command: the facade's success flag and its error
// text ("" when the facade gave none).
struct EngineReply {
  bool success = false;
  QString error;
};

// A command that hands out an id: a placed call's Call-ID, an offered file's
// transfer id ("" when the facade gave none).
struct EngineIdReply {
  bool success = false;
  QString error;
  QString id;
};

// A web-service answer: the facade's dictionary ("response_err",
// "response_msg" and the payload keys), or nothing when the service gave no
// usable answer.
using WebReply = std::optional<korvane::Value>;

}  // namespace velto
