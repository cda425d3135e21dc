#pragma once

// The library exports only what a host uses; the rest is hidden.
#define WRECKLOG_EXPORT __attribute__((visibility("default")))
