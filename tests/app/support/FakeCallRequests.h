#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/CallRequests.h"

namespace velto {

// Call requests the tests inspect: the numbers whose rates were asked (the
// last answer held in `rateAnswer` until the test gives it) and every
// microphone volume pushed.
struct FakeCallRequests : CallRequests {
  QStringList rateDownloads;
  std::function<void(std::optional<QString>)> rateAnswer;
  std::vector<std::optional<int>> inputVolumes;

  void downloadCallOutRate(const QString& number, QObject*, std::function<void(std::optional<QString>)> done) override {
    rateDownloads.append(number);
    rateAnswer = std::move(done);
  }
  void SetInputVolume(std::optional<int> percent) override { inputVolumes.push_back(percent); }
};

}  // namespace velto
