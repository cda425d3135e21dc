/*
 * Hands the command line to windowtests::run and exits with its result.
 */
#include "tests/support/WindowTests.h"

int main(int argc, char** argv) { return windowtests::run(argc, argv); }
