// Child processes of a test (the loopback operator, player programs): spawned with extra
// environment words, standard output and error into one file, killed at the end if still running.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

extern char** environ;

namespace nvtest {

class Child {
 public:
  // `out` receives the child's standard output and standard error.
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
  // The exit status (128 + signal when killed), or -1 when it did not end within the time.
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

// The first word of a file that a starting child writes (a port number), waiting up to `limit`
// for it; empty when it did not come.
inline std::string WaitForWordInFile(const std::string& path,
                                     std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string word = ReadFile(path);
    while (!word.empty() && (word.back() == '\n' || word.back() == ' ')) word.pop_back();
    if (!word.empty() || std::chrono::steady_clock::now() > end) return word;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Environment words that keep a library process on 127.0.0.1: the services it would reach point
// at a closed port, the QoS collectors and the default access host at the loopback.
inline std::vector<std::string> LoopbackOnlyEnvironment() {
  return {"NIMBREL_CONFIG_SERVICE_URL=https://127.0.0.1:9", "NIMBREL_LOG_COLLECTOR_URL=https://127.0.0.1:9/evlog/report",
          "NIMBREL_QOS_HOST_CN=127.0.0.1",  "NIMBREL_QOS_HOST_TW=127.0.0.1",
          "NIMBREL_QOS_HOST_GLOBAL=127.0.0.1", "NIMBREL_ACCESS_DEFAULT_HOST=127.0.0.1"};
}

}  // namespace nvtest
