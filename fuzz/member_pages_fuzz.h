// Harness of the web-form plug-in fuzz targets: a server thread on 127.0.0.1 answers each
// connection of one run with the next page of the input, and the plug-in's whole dialogue runs
// against it. Every Location the pages carry is rewritten to point back at this server, so
// that nothing but loopback is ever contacted and no name is ever resolved.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/records.h"
#include "fuzz/loopback_fuzz.h"
#include "plugins/common/pllsettings.h"

namespace member_pages {

class TPageServer {
 public:
  TPageServer() {
    Listener = loopback::Listen(Port);
    std::thread([this] { Run(); }).detach();
  }

  void SetPages(std::vector<std::string> P) {
    std::lock_guard<std::mutex> lock(M);
    Pages = std::move(P);
    Next = 0;
  }

  int Port = 0;

 private:
  // Location values become http://127.0.0.1:<port>/ followed by the harmless characters of the
  // original value.
  std::string Tame(std::string page) const {
    const std::string base = "http://127.0.0.1:" + std::to_string(Port) + "/";
    for (const char *tag : {"\r\nLocation: ", "\r\nlocation: "}) {
      const size_t tagLen = std::strlen(tag);
      for (size_t p = page.find(tag); p != std::string::npos; p = page.find(tag, p + tagLen)) {
        const size_t v = p + tagLen;
        size_t e = page.find("\r\n", v);
        if (e == std::string::npos) e = page.size();
        std::string tail;
        for (size_t i = v; i < e && tail.size() < 100; ++i) {
          const char c = page[i];
          if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr("/?=&._-", c))
            tail += c;
        }
        page.replace(v, e - v, base + tail);
      }
    }
    return page;
  }

  void Run() {
    for (;;) {
      const int c = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // The request: its header and as much as has come with it.
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 &&
             loopback::WaitReadable(c, 2000)) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      std::string page;
      {
        std::lock_guard<std::mutex> lock(M);
        if (Next < Pages.size()) page = Tame(Pages[Next++]);
      }
      loopback::SendAll(c, page);
      loopback::HangUp(c);
    }
  }

  int Listener = -1;
  std::mutex M;
  std::vector<std::string> Pages;
  size_t Next = 0;
};

inline TPageServer &Server() {
  static TPageServer *server = new TPageServer();  // lives for the process
  return *server;
}

// Writes the plug-in's settings file (beside this executable) with the given lines.
inline void WriteSettings(const std::string &Lines) {
  std::ofstream(PluginSettingsPath(), std::ios::binary | std::ios::trunc) << "[Settings]\r\n" << Lines;
}

using TUpdateExecute = int32_t (*)(HTTP_REQUEST *, const EVENT_DATA *, char *, int32_t);

// Input: byte 0 chooses the mode and whether an address is given, byte 1 the reply buffer's
// size; the rest are the server's pages, one per connection, separated by NUL bytes.
inline int RunOne(TUpdateExecute Execute, const uint8_t *Data, size_t Size) {
  if (Size < 2) return 0;
  static const char *const kModes[] = {"1", "2", "3", "x"};
  static const int32_t kSizes[] = {2, 64, 300, 2048, 5130, 15370};
  const char *mode = kModes[Data[0] & 3];
  const bool withIP = Data[0] & 4;
  const bool apex = Data[0] & 8;
  const int32_t replySize = kSizes[Data[1] % (sizeof kSizes / sizeof kSizes[0])];
  std::vector<std::string> pages(1);
  for (size_t i = 2; i < Size; ++i) {
    if (Data[i] == 0)
      pages.emplace_back();
    else
      pages.back() += static_cast<char>(Data[i]);
  }
  TPageServer &server = Server();
  server.SetPages(std::move(pages));

  HTTP_REQUEST req;
  std::memset(&req, 0, sizeof req);
  SetField(req.Host, "127.0.0.1");
  req.Port = server.Port;
  SetField(req.Path, "/?");
  SetField(req.Scheme, "http:");
  SetField(req.HostHeader, "127.0.0.1");
  SetField(req.UserAgent, "Velk/1.62");
  std::string query = std::string("m0123;pw;") + (apex ? "example.jp" : "www") + ";example.jp;" +
                      (withIP ? "192.0.2.44" : "") + ";" + mode + ";http://example.net/away";
  SetField(req.Query, query);
  EVENT_DATA event;
  std::memset(&event, 0, sizeof event);
  std::vector<char> reply(static_cast<size_t>(replySize), '#');
  Execute(&req, &event, reply.data(), replySize);
  // The answer is NUL-terminated within the buffer.
  if (!std::memchr(reply.data(), '\0', reply.size())) std::abort();
  return 0;
}

}  // namespace member_pages
