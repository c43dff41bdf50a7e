// Part of every test program: before main, the QoS and full-link QoS collectors of the built-in
// settings and the speech-recognition service of voice mode 3 are named 127.0.0.1 and its discard
// port, so that a room joined or a recording made in a test never resolves an outside host or
// sends there. A variable the environment already sets is kept, and a test with a collector of its
// own sets the settings (which win over the environment).
#include <cstdlib>
#include <initializer_list>

namespace {

struct LoopbackServices {
  LoopbackServices() {
    for (const char* name : {"NIMBREL_QOS_HOST_CN", "NIMBREL_QOS_HOST_TW", "NIMBREL_QOS_HOST_GLOBAL"})
      setenv(name, "127.0.0.1", 0);
    setenv("NIMBREL_QOS_PORT", "9", 0);
    for (const char* name : {"NIMBREL_FLQ_HOST_CN", "NIMBREL_FLQ_HOST_GLOBAL"}) setenv(name, "127.0.0.1", 0);
    setenv("NIMBREL_FLQ_PORT", "9", 0);
    setenv("NIMBREL_RSTT_HOST", "127.0.0.1:9", 0);
  }
} g_loopbackServices;

}  // namespace
