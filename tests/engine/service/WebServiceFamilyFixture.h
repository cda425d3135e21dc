#pragma once

// A logged-in web-service client against the service simulator on 127.0.0.1,
// seeded with account data, and the table of failure paths every family runs.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/service/HttpsClient.h"
#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/service/KorvaneXML.h"
#include "engine/service/SslOpsHelper.h"
#include "tests/engine/service/WebServiceLogin.h"
#include "testbed/service/ServiceSimulator.h"

namespace korvane {

using Params = std::vector<std::pair<std::string, std::string>>;

class WebServiceFamilyTest : public ::testing::Test {
 protected:
  // `seed`: config lines (accounts alice and bob are always there).
  void start(const std::string& seed) {
    ASSERT_NO_FATAL_FAILURE(startSimulatorAndLogIn("account alice alice-pw\naccount bob bob-pw\n" + seed, "alice",
                                                   "alice-pw", sim, client, token));
  }

  void TearDown() override {
    if (sim) sim->stop();
    HttpsClient::setCaFile("");
    HttpsClient::setTimeoutSeconds(0);
  }

  // The parameters the simulator decoded from the last request for `operation`,
  // without the operation's own and the session's.
  Params sent(const std::string& operation) const {
    Params out;
    for (const auto& r : sim->requests()) {
      if (r.operation != operation) continue;
      out.clear();
      for (const auto& p : r.params) {
        if (p.first != "class" && p.first != "proc" && p.first != "xmlsession") out.push_back(p);
      }
    }
    return out;
  }

  // One row of a family's request table: the client call, and the operation
  // and parameters the simulator must then have seen.
  struct RequestCase {
    const char* name;
    std::function<void()> call;
    const char* operation;
    Params params;
  };

  void expectRequests(std::span<const RequestCase> cases) const {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      c.call();
      EXPECT_EQ(sent(c.operation), c.params);
    }
  }

  size_t requestsFor(const std::string& operation) const {
    size_t n = 0;
    for (const auto& r : sim->requests()) n += r.operation == operation;
    return n;
  }

  // One operation of a family in the failure table: the simulator operation it
  // requests, and whether the family answers an empty reply with no record.
  struct FaultCase {
    const char* operation;
    bool emptyIsNull;
    std::function<std::unique_ptr<KorvaneXML::Response>()> call;
  };

  // Malformed XML (2003), a reply without data (2004), the service's refusal in
  // data alone (its own code 9 wins over 2004), an empty body and an HTTP error
  // status, then a stall of every operation at once, ended by a short time-out.
  void runFaultTable(const std::vector<FaultCase>& cases) {
    using testbed::SimFault;
    struct Kind {
      SimFault fault;
      const char* name;
    } kinds[] = {{SimFault::kMalformed, "malformed"},
                 {SimFault::kMissingData, "missing data"},
                 {SimFault::kServiceError, "service error"},
                 {SimFault::kEmpty, "empty body"},
                 {SimFault::kHttpError, "HTTP error status"}};
    for (const auto& kind : kinds) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + ", " + kind.name);
        sim->setFault(c.operation, kind.fault);
        auto r = c.call();
        sim->clearFault(c.operation);
        if (kind.fault == SimFault::kEmpty && c.emptyIsNull) {
          EXPECT_EQ(r, nullptr);
          continue;
        }
        ASSERT_NE(r, nullptr);
        int expected = kind.fault == SimFault::kMissingData ? 2004 : kind.fault == SimFault::kServiceError ? 9 : 2003;
        EXPECT_EQ(r->error_code, expected) << r->message;
        if (kind.fault == SimFault::kServiceError) {
          EXPECT_EQ(r->message, "Simulated refusal");
        }
      }
    }
    HttpsClient::setTimeoutSeconds(1);
    for (const auto& c : cases) sim->setFault(c.operation, SimFault::kStall);
    std::vector<std::unique_ptr<KorvaneXML::Response>> results(cases.size());
    std::vector<std::thread> threads;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < cases.size(); ++i) threads.emplace_back([&, i] { results[i] = cases[i].call(); });
    for (auto& t : threads) t.join();
    const auto took = std::chrono::steady_clock::now() - t0;
    for (const auto& c : cases) sim->clearFault(c.operation);
    HttpsClient::setTimeoutSeconds(2);
    EXPECT_LT(took, std::chrono::seconds(5));
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(cases[i].operation) + ", stall");
      if (cases[i].emptyIsNull) {
        EXPECT_EQ(results[i], nullptr);
      } else {
        ASSERT_NE(results[i], nullptr);
        EXPECT_EQ(results[i]->error_code, 2003);
      }
    }
  }

  std::unique_ptr<testbed::ServiceSimulator> sim;
  KorvaneXML client;
  std::string token;
};

}  // namespace korvane
