#pragma once

#include <string>

namespace velto::bench {

// benchmark::Initialize, noting the output format asked for (the library
// does not tell it afterwards).
void initialize(int* argc, char** argv);

// Runs the benchmarks the command line chose (after initialize), showing
// them in the format it asked for, and returns the program's exit
// status: 1 when any benchmark reported an error (SkipWithError), so that a
// smoke run fails on it, else 0. spec, when given, replaces --benchmark_filter.
int runBenchmarks(const std::string& spec = {});

}  // namespace velto::bench
