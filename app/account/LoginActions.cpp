#include "app/account/LoginActions.h"

// The interface has no code of its own; its signals are made by moc.
