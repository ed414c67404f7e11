#pragma once

// The kept version's declarations live with the verdict in KeptVersion.h.
#include "install/KeptVersion.h"
