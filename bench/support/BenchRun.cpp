/*
 * Wraps Google Benchmark so that a program's exit status tells whether a benchmark failed.
 * initialize copies the requested output format into gFormat; runBenchmarks then puts a reporter
 * of that format inside one that passes its calls on and keeps a line for each failed run. Those
 * lines go to stderr after the run and decide the status. Without initialize first, the format
 * stays console.
 */
#include "bench/support/BenchRun.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velto::bench {

namespace {

// Shows the runs through the reporter of the chosen format and notes the
// ones that ended in an error.
class ErrorNotingReporter : public benchmark::BenchmarkReporter {
 public:
  explicit ErrorNotingReporter(std::unique_ptr<benchmark::BenchmarkReporter> shown) : mShown(std::move(shown)) {}

  bool ReportContext(const Context& context) override { return mShown->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) mFailed.push_back(run.benchmark_name() + ": " + run.error_message);
    }
    mShown->ReportRuns(runs);
  }
  void Finalize() override { mShown->Finalize(); }

  const std::vector<std::string>& failed() const { return mFailed; }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> mShown;
  std::vector<std::string> mFailed;
};

std::string gFormat = "console";

std::unique_ptr<benchmark::BenchmarkReporter> reporterFor(const std::string& format) {
  if (format == "json") return std::make_unique<benchmark::JSONReporter>();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // still there, and --benchmark_format offers it
  if (format == "csv") return std::make_unique<benchmark::CSVReporter>();
#pragma GCC diagnostic pop
  // Any other format name ends up here too; colour is used only when stdout is a terminal, so
  // redirected output carries no escape codes.
  return std::make_unique<benchmark::ConsoleReporter>(::isatty(STDOUT_FILENO)
                                                          ? benchmark::ConsoleReporter::OO_ColorTabular
                                                          : benchmark::ConsoleReporter::OO_Tabular);
}

}  // namespace

void initialize(int* argc, char** argv) {
  // The scan has to precede benchmark::Initialize, which removes the flags it recognises from
  // argv.
  const std::string flag = "--benchmark_format=";
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    // rfind at position 0 is a prefix test: "--benchmark_format=json" yields "json", and a
    // repeated flag overwrites the earlier one.
    if (arg.rfind(flag, 0) == 0) gFormat = arg.substr(flag.size());
  }
  benchmark::Initialize(argc, argv);
}

int runBenchmarks(const std::string& spec) {
  // A new reporter for each call, so errors of one call don't affect the status of the next.
  ErrorNotingReporter reporter(reporterFor(gFormat));
  if (spec.empty()) {
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks(&reporter, spec);
  }
  for (const auto& line : reporter.failed()) std::cerr << "benchmark failed: " << line << "\n";
  return reporter.failed().empty() ? 0 : 1;
}

}  // namespace velto::bench
