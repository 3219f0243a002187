// Debian's Aseba tools as peers of a running tarlo2-sim: the simulator as
// a process of its own on a loopback port, the tools run with time limits
// (generous: CI machines are loaded), a plain HTTP GET for asebahttp.
#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace peers {

using namespace std::chrono_literals;

// A loopback port nothing listens on now.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool wait_port(int port, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const int fd = connect_to(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

inline std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::string temp_path(const std::string& name) {
  return std::string(::testing::TempDir()) + "/" + std::to_string(::getpid()) + "-" + name;
}

// A program run with its output to a file, stopped when it goes out of scope.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& log) : log_(log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits for the exit: the status, -1 on time-out.
  int wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(50ms);
    }
    return status_;
  }
  // SIGTERM, then SIGKILL if it does not go.
  int stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    if (wait(20s) < 0) {
      ::kill(pid_, SIGKILL);
      wait(20s);
    }
    return status_;
  }
  bool running() {
    if (pid_ <= 0) return false;
    int st = 0;
    return ::waitpid(pid_, &st, WNOHANG) == 0;
  }
  std::string output() const { return slurp(log_); }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string log_;
};

struct ToolResult {
  int status = -1;
  std::string out;
};

// A command line, stopped after `seconds`, its output and error merged.
inline ToolResult tool(const std::string& command, int seconds) {
  ToolResult r;
  const std::string cmd = "timeout -k 5 " + std::to_string(seconds) + " " + command + " 2>&1 </dev/null";
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return r;
}

// The body of a GET on 127.0.0.1:port, empty on failure.
inline std::string http_get(int port, const std::string& path) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string resp;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) resp.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  const std::size_t body = resp.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : resp.substr(body + 4);
}

// An .aesl for the node, with the global events declared before it.
inline std::string aesl(const std::string& script, const std::vector<std::string>& events = {}) {
  std::string s = "<!DOCTYPE aesl-source>\n<network>\n";
  for (const std::string& e : events) s += "<event size=\"0\" name=\"" + e + "\"/>\n";
  return s + "<node nodeId=\"42\" name=\"Velmar-KelpraDunvik tarlo V2.0_F\">" + script + "</node>\n</network>\n";
}

// Asks for the nodes (ListNodes) every half second until node 42 answers:
// the tools that compile expect the node there when they start.
inline bool wait_node(int port, std::chrono::milliseconds limit = 60s) {
  const int fd = connect_to(port);
  if (fd < 0) return false;
  timeval tv{0, 500000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::uint8_t list_nodes[] = {2, 0, 0, 0, 0x11, 0xA0, 5, 0};
  std::vector<std::uint8_t> in;
  const auto end = std::chrono::steady_clock::now() + limit;
  bool found = false;
  while (!found && std::chrono::steady_clock::now() < end) {
    ::send(fd, list_nodes, sizeof list_nodes, MSG_NOSIGNAL);
    std::uint8_t buf[1024];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) in.insert(in.end(), buf, buf + n);
    while (in.size() >= 6) {
      const std::size_t len = in[0] | in[1] << 8;
      if (in.size() < 6 + len) break;
      const unsigned source = in[2] | in[3] << 8, type = in[4] | in[5] << 8;
      if (type == 0x900C && source == 42) found = true;
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(6 + len));
    }
  }
  ::close(fd);
  return found;
}

}  // namespace peers
