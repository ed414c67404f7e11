#pragma once

// The installation's journal, by role: its file format (JournalFormat.h), the recovery that
// applies it (Recovery.h), and the verdict with the kept version it builds (KeptVersion.h).
#include "install/JournalFormat.h"
#include "install/KeptVersion.h"
#include "install/Recovery.h"
