// The start-up report task of the room registry: when the Kqos url changed, the reporter is
// (re)connected on a thread of its own, so that resolving the collector's name never holds up
// the room task thread; that thread then sends the saved record files of the earlier run that the
// registry took (each once, unchanged). At most one such thread runs at a time, process-wide.
#pragma once
#include <vector>

#include "src/kqos_files.h"

namespace zorvan {

// Starts the thread when the reporter's url changed and none is running, handing it the saved
// records (the vector is emptied then); false when nothing was started (the records stay).
bool StartKqosStartupReport(std::vector<kqos_files::SavedRecord>* saved);
// Waits up to timeoutMs for a running start-up report to end (tests, shutdown).
bool WaitKqosStartupReport(unsigned timeoutMs);

}  // namespace zorvan
