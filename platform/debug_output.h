// The debugger output channel: standard error on this platform.
#pragma once

namespace platform {

void OutputDebugText(const char* text);

}  // namespace platform
