// One IP-check page and one update GET against a loopback peer, next to curl making the same
// two requests. Prints both figures and their ratio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/global.h"
#include "engine/sockcmd.h"

// Passed to posix_spawnp so that curl inherits this process's environment.
extern char **environ;

namespace {

// A minimal HTTP/1.0 peer: reads the request header, answers, closes.
class LoopbackPeer {
 public:
  // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads back.
  // The thread starts last, after fd_ and port_ hold their values.
  LoopbackPeer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // stop_ is set first. shutdown then makes a blocked accept return with an error, so Serve's loop
  // sees stop_ and ends, and join waits for it.
  ~LoopbackPeer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  // Serves one connection at a time. It reads until the blank line that ends the header, or until
  // the client closes or fails, answers, and closes. A request body is never read.
  void Serve() {
    static const std::string page =
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 49\r\n\r\n"
        "<html><body>Current IP: 203.0.113.5</body></html>";
    static const std::string good = "HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\ngood 0\r\n";
    while (!stop_) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept, including the one after shutdown, goes back to the stop_ test.
      if (c < 0) continue;
      std::string req;
      char buf[2048];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      // The leading blank matches the path in the request line, as in "GET /ip HTTP/1.0". Every
      // other request gets the update reply.
      const std::string &reply = req.find(" /ip") != std::string::npos ? page : good;
      // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE in the benchmark
      // process.
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  int fd_;
  int port_;
  // Atomic because the destructor writes it on one thread and Serve reads it on the other.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Set in main before any benchmark runs; Base reads the port through it.
LoopbackPeer *g_peer;
// Milliseconds per pair of requests, for main's summary. Each stays 0 if its benchmark does not
// run.
double g_velkMs = 0, g_curlWallMs = 0, g_curlTransferMs = 0;

std::string Base() { return "http://127.0.0.1:" + std::to_string(g_peer->port()); }

void BM_VelkCheckAndGet(benchmark::State &state) {
  Settings.RcvBufferSize = 15360;
  Settings.NetworkTimeout = 10;
  const std::string page = Base() + "/ip@@Current";
  const std::string update = Base() + "/nic/update?hostname=h.example&myip=203.0.113.5";
  // The buffer is 10 bytes larger than the 15360 passed to SendHttpRequest as its size.
  std::vector<char> reply(15370);
  // Wall time over the whole loop, divided by the iterations, so g_velkMs also holds the loop's
  // own overhead.
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string ip;
    // Any result other than 1 counts as failure.
    if (CheckIPByURL(page, ip) != 1) state.SkipWithError("the page gave no address");
    HTTP_REQUEST req;
    InitHttpRequest(req);
    std::string marker;
    ParseUrl(req, update.c_str(), marker);
    if (SendHttpRequest(req, "", reply.data(), 15360) != 0) state.SkipWithError("the update failed");
    benchmark::DoNotOptimize(reply.data());
  }
  g_velkMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
             static_cast<double>(state.iterations());
}
BENCHMARK(BM_VelkCheckAndGet)->Unit(benchmark::kMicrosecond);

// curl fetching the same two URLs in one run; its own transfer times come back through -w.
void BM_CurlCheckAndGet(benchmark::State &state) {
  const std::string page = Base() + "/ip";
  const std::string update = Base() + "/nic/update?hostname=h.example&myip=203.0.113.5";
  double transfer = 0;
  auto t0 = std::chrono::steady_clock::now();
  // Each iteration spawns one curl that fetches both URLs, with its stdout in the pipe. -0 makes
  // curl speak HTTP/1.0 like the peer. Each URL gets its own -o and -w, so curl prints one
  // time_total line, in seconds, per transfer.
  for (auto _ : state) {
    int out[2];
    // O_CLOEXEC closes both pipe ends in curl on exec. The dup2 copy on descriptor 1 stays open,
    // so curl holds only its stdout.
    if (pipe2(out, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // No proxy from the environment: the requests must not leave this machine.
    std::vector<std::string> args = {"curl", "-s", "-0", "--noproxy", "*"};
    // Five arguments per URL, so argv holds 5 + 10 = 15 strings plus the terminating null.
    for (const std::string &url : {page, update})
      args.insert(args.end(), {"-o", "/dev/null", "-w", "%{time_total}\n", url});
    std::vector<char *> argv;
    // args must outlive the spawn, since argv points into its strings.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawnp looks curl up on PATH.
    int rc = posix_spawnp(&pid, "curl", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Without closing our write end, read would never see end of file.
    close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    // Tested only after the pipe is drained and closed, so the descriptors are released on both
    // paths.
    if (rc != 0) {
      state.SkipWithError("curl not found");
      break;
    }
    int st = 0;
    // Reaps the child. Its exit status is not examined.
    waitpid(pid, &st, 0);
    // Adds every complete line, in seconds, times 1000. For example, "0.000512" and "0.000430" add
    // 0.942 ms. A last line without a newline is skipped.
    for (size_t p = 0; p < text.size();) {
      size_t e = text.find('\n', p);
      if (e == std::string::npos) break;
      transfer += std::atof(text.substr(p, e - p).c_str()) * 1000.0;
      p = e + 1;
    }
  }
  double iters = static_cast<double>(state.iterations());
  // Includes starting curl and waiting for it, unlike g_curlTransferMs, which is curl's own
  // account of the transfers.
  g_curlWallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / iters;
  g_curlTransferMs = transfer / iters;
}
BENCHMARK(BM_CurlCheckAndGet)->Unit(benchmark::kMicrosecond);

}  // namespace

// The peer is created after Initialize and lives until main returns, so it outlives every
// benchmark. The summary needs both benchmarks to have run.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  LoopbackPeer peer;
  g_peer = &peer;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_velkMs > 0 && g_curlTransferMs > 0) {
    std::printf("\nIP-check page + GET, per pair of requests:\n");
    std::printf("  velk (in process)            %8.3f ms\n", g_velkMs);
    std::printf("  curl (its own transfer time) %8.3f ms\n", g_curlTransferMs);
    std::printf("  curl (whole run, with start) %8.3f ms\n", g_curlWallMs);
    // Below 1 means the in-process pair is faster; for example, 0.2 ms against 0.4 ms gives 0.50.
    std::printf("  ratio velk / curl transfer   %8.2f\n", g_velkMs / g_curlTransferMs);
    std::printf("  ratio velk / curl whole run  %8.2f\n", g_velkMs / g_curlWallMs);
  }
  return 0;
}
