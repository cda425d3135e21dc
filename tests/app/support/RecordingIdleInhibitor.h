#pragma once

#include <QString>

#include "app/core/calls/CallServices.h"

namespace velto::test {

// The call machine's idle inhibitor, counted instead of asking logind.
class RecordingIdleInhibitor : public IdleInhibitor {
 public:
  void hold(const QString&) override { ++held; }
  void release() override { ++released; }
  int held = 0;
  int released = 0;
};

}  // namespace velto::test
