#include "app/shell/UserAgentControl.h"
