#include "app/core/transfers/AppEvents.h"

// The hub has only signals; this file gives them a home in the library.
