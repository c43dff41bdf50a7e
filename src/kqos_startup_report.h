// The start-up report task of the room registry: when the Kqos url changed, the reporter is
// (re)connected on a thread of its own, so that resolving the collector's name never holds up
// the room task thread. At most one such thread runs at a time, process-wide.
#pragma once

namespace zorvan {

// Starts the thread when the reporter's url changed and none is running; false when nothing was
// started. The thread connects the reporter (XBReporter::Init); the saved record files of
// earlier runs are not re-sent yet.
bool StartKqosStartupReport();
// Waits up to timeoutMs for a running start-up report to end (tests, shutdown).
bool WaitKqosStartupReport(unsigned timeoutMs);

}  // namespace zorvan
