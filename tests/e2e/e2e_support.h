// What the end-to-end tests share: a child program with its output in a file (killed by its id
// if it still runs at the end), the loopback operator on an ephemeral port, the environment
// that keeps every service the library would reach on 127.0.0.1, and the players' summaries.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/voice_match/voice_match.h"

extern char** environ;

namespace e2e {

class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e) all.push_back(*e);
    all.insert(all.end(), env.begin(), env.end());
    for (const std::string& e : all) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (m_pid > 0 && !m_done) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool Started() const { return m_pid > 0; }
  // The exit status, or -1 when it did not end within the time.
  int Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (m_pid > 0 && !m_done) {
      int status = 0;
      const pid_t r = waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) {
        m_done = true;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return m_status;
  }
  void Stop() {
    if (m_pid > 0 && !m_done) kill(m_pid, SIGTERM);
  }

 private:
  pid_t m_pid = -1;
  bool m_done = false;
  int m_status = -1;
};

// Nothing leaves 127.0.0.1: the services the library would reach point at a closed port.
inline std::vector<std::string> LoopbackEnvironment() {
  return {"NIMBREL_CONFIG_SERVICE_URL=https://127.0.0.1:9", "NIMBREL_LOG_COLLECTOR_URL=https://127.0.0.1:9/evlog/report",
          "NIMBREL_QOS_HOST_CN=127.0.0.1",                   "NIMBREL_QOS_HOST_TW=127.0.0.1",
          "NIMBREL_QOS_HOST_GLOBAL=127.0.0.1",               "NIMBREL_ACCESS_DEFAULT_HOST=127.0.0.1"};
}

// The loopback operator (access server, team-room server and QoS collector on ports the system
// chooses; `extra`: more of its options): its process, the access server's URL and the
// environment for players, which sends their QoS reports to its collector. server is empty when
// it did not start.
struct Operator {
  std::unique_ptr<Child> child;
  std::string server;
  std::vector<std::string> playerEnv;
};

inline std::string ReadPortFile(const std::string& path) {
  std::string port = nvtest::ReadFile(path);
  while (!port.empty() && (port.back() == '\n' || port.back() == ' ')) port.pop_back();
  return port;
}

inline Operator StartOperator(const std::string& operatorBin, const std::string& dir,
                              const std::vector<std::string>& env, const std::vector<std::string>& extra = {}) {
  Operator op;
  const std::string portFile = dir + "/operator.port", qosPortFile = dir + "/qos.port";
  std::vector<std::string> args{operatorBin, "--port", "0", "--port-file", portFile, "--qos-port-file", qosPortFile};
  args.insert(args.end(), extra.begin(), extra.end());
  op.child = std::make_unique<Child>(args, env, dir + "/operator.log");
  std::string port;
  for (int i = 0; i < 100 && op.child->Started() && port.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    port = ReadPortFile(portFile);
  }
  const std::string qosPort = ReadPortFile(qosPortFile);  // written before the access port file
  if (port.empty() || qosPort.empty()) return op;
  op.server = "udp://127.0.0.1:" + port;
  op.playerEnv = env;
  op.playerEnv.push_back("NIMBREL_QOS_PORT=" + qosPort);
  return op;
}

// A player's summary file (key=value lines; a later line wins); empty when it cannot be read.
inline std::map<std::string, std::string> ReadSummary(const std::string& path) {
  nvdemo::Summary m;
  nvdemo::ReadSummary(path, &m);
  return m;
}

}  // namespace e2e
