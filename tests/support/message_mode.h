// The game's start of the C interface in message mode, for the end-to-end tests: the instance
// made, set up and initialised as a game does it, with its message key from the loopback access
// server. Header-only, as game_poll.h.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NimbrelVoice.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/game_poll.h"
#include "utils/src/common/settings.h"

namespace nvtest {

// Points the configuration service and the log collector at a closed local port (nothing leaves
// 127.0.0.1), lets `access` take the business app1 / key1 and answer the message key with
// `accessIps`, and starts the instance: created, its application (player1) and server set,
// initialised, in message mode, its key applied. Returns once the key is there; a fatal failure
// otherwise (the caller checks HasFatalFailure, or ends its test with ASSERT_NO_FATAL_FAILURE).
inline void StartInMessageMode(AccessServerFixture& access, const std::vector<std::string>& accessIps) {
  zorvan::SetSetting("config.service-url", "https://127.0.0.1:9/config");
  zorvan::SetSetting("log.collector-url", "https://127.0.0.1:9/evlog/report");
  access.AddBusiness("app1", "key1");
  AuthKeyScript key;
  key.accessIps = accessIps;
  access.SetAuthKey(key);
  ASSERT_EQ(NimbrelVoice_CreateInstance(), NV_OK);
  ASSERT_EQ(NimbrelVoice_SetAppInfo("app1", "key1", "player1"), NV_OK);
  ASSERT_EQ(NimbrelVoice_SetServerInfo(access.Url().c_str()), NV_OK);
  ASSERT_EQ(NimbrelVoice_Init(), NV_OK);
  ASSERT_EQ(NimbrelVoice_SetMode(NV_MODE_MESSAGES), NV_OK);
  ASSERT_EQ(NimbrelVoice_ApplyMessageKey(10000), NV_OK);
  PolledMessage m;
  ASSERT_TRUE(PollFor(NV_MSG_APPLY_MESSAGE_KEY, &m, 15000)) << "the message key";
  ASSERT_EQ(m.arg1, NM_ON_MESSAGE_KEY_APPLIED);
}

// The message key's access addresses when no message store is wanted: a closed local port.
inline std::vector<std::string> ClosedAccessIps() { return std::vector<std::string>(4, "udp://127.0.0.1:9"); }

}  // namespace nvtest
