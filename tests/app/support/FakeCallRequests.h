#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/calls/CallRequests.h"

namespace velto {

// Call requests the tests inspect: the numbers whose rates were asked (the
// last answer held in `rateAnswer` until the test gives it) and every
// microphone volume pushed.
struct FakeCallRequests : CallRequests {
  QStringList rateDownloads;
  std::function<void(std::optional<QString>)> rateAnswer;
  std::vector<std::optional<int>> inputVolumes;
  // Every volume pushed, microphone (1) and speaker (0): (device, percent).
  std::vector<std::pair<int, int>> volumes;

  void downloadCallOutRate(const QString& number, QObject*, std::function<void(std::optional<QString>)> done) override {
    rateDownloads.append(number);
    rateAnswer = std::move(done);
  }
  void SetInputVolume(std::optional<int> percent) override {
    inputVolumes.push_back(percent);
    if (percent) volumes.emplace_back(1, *percent);
  }
  void SetOutputVolume(std::optional<int> percent) override {
    if (percent) volumes.emplace_back(0, *percent);
  }
};

}  // namespace velto
