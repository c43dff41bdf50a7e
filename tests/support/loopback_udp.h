// A UDP socket bound to 127.0.0.1 on a port the system chooses, for the loopback servers of the
// tests and the operator.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nvtest {

// The socket's descriptor and its port in *port, or -1 (nothing left open).
inline int OpenLoopbackUdp(int* port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    ::close(fd);
    return -1;
  }
  if (port) *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace nvtest
