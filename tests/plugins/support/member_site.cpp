/*
 * Runs a member site as a child process and exchanges everything with it through files in a
 * temporary folder. The constructor turns the page table into JSON and writes config.json. It then
 * launches member_site.py with that file and the folder, and waits until the script writes its
 * ports. Request and Count read back the request.<n> files the script leaves there. The free
 * functions build SitePage values for the table and take received request text apart.
 */
#include "tests/plugins/support/member_site.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/engine/support/net_peers.h"

namespace {

std::string JsonString(const std::string &utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One SitePage as a JSON object. The body goes through ToUtf8 before escaping; the other strings
// are escaped as given.
std::string JsonPage(const SitePage &p) {
  std::string s = "{\"status\":" + JsonString(p.status) + ",\"headers\":[";
  for (size_t i = 0; i < p.headers.size(); ++i) s += (i ? "," : "") + JsonString(p.headers[i]);
  s += "],\"body\":" + JsonString(ToUtf8(p.body)) + ",\"charset\":" + JsonString(p.charset);
  s += std::string(",\"length\":") + (p.length ? "true" : "false");
  s += std::string(",\"silent\":") + (p.silent ? "true" : "false");
  s += ",\"delay_ms\":" + std::to_string(p.delayMs);
  // need_cookie is written only when a cookie is required; an empty needCookie leaves the page
  // open to every visitor.
  if (!p.needCookie.empty()) s += ",\"need_cookie\":" + JsonString(p.needCookie);
  return s + "}";
}

}  // namespace

// The page arrives by value, so the caller's copy keeps its own needCookie.
SitePage Needs(SitePage p, const std::string &cookie) {
  p.needCookie = cookie;
  return p;
}

SitePages With(SitePages pages, const std::string &path, std::vector<SitePage> answers,
               const std::string &cookie) {
  // Every answer of the new path gets the same cookie, and the path is appended after the existing
  // ones.
  for (auto &p : answers) p.needCookie = cookie;
  pages.emplace_back(path, answers);
  return pages;
}

SitePage Page(const std::string &body) {
  SitePage p;
  p.body = body;
  return p;
}

SitePage Redirect(const std::string &location, const std::string &cookie) {
  SitePage p;
  p.status = "302 Found";
  // When a cookie is given, its Set-Cookie header precedes Location.
  if (!cookie.empty()) p.headers.push_back("Set-Cookie: " + cookie);
  p.headers.push_back("Location: " + location);
  return p;
}

MemberSite::MemberSite(const SitePages &pages, bool tls) {
  // The shape is {"pages":{path:[page,...],...}}, with an optional "tls" object holding the test
  // server certificate and key.
  std::string config = "{\"pages\":{";
  for (size_t i = 0; i < pages.size(); ++i) {
    config += (i ? "," : "") + JsonString(pages[i].first) + ":[";
    for (size_t j = 0; j < pages[i].second.size(); ++j)
      config += (j ? "," : "") + JsonPage(pages[i].second[j]);
    config += "]";
  }
  config += "}";
  if (tls)
    config += ",\"tls\":{\"cert\":" + JsonString(Certificates().serverCert) +
              ",\"key\":" + JsonString(Certificates().serverKey) + "}";
  config += "}";
  WriteTestFile(dir_.file("config.json"), config);
  proc_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/bin/python3", PeersDir() + "/member_site.py", dir_.file("config.json"), dir_.path()});
  // Polls every 10 ms for up to 20 s until the ports file is non-empty, then reads the plain and
  // TLS port. If it holds only one number, tlsPort_ keeps 0.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    std::string ports = ReadTestFile(dir_.file("ports"));
    if (!ports.empty()) {
      std::sscanf(ports.c_str(), "%d %d", &port_, &tlsPort_);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("member site did not start");
}

std::string MemberSite::Request(int n) const {
  const std::string name = dir_.file("request." + std::to_string(n));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every 5 ms for up to 5 s until request.<n> exists, then reads it either way.
  while (!std::filesystem::exists(name) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return ReadTestFile(name);
}

int MemberSite::Count() const {
  // A request that has arrived is written once its visitor has gone; give the last one a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int n = 0;
  while (std::filesystem::exists(dir_.file("request." + std::to_string(n + 1)))) ++n;
  return n;
}

// Up to the first CRLF, or the whole text when there is none.
std::string RequestLine(const std::string &request) { return request.substr(0, request.find("\r\n")); }

// Only the head is searched, and the tag begins with CRLF, so the request line never matches. The
// name's case and the single blank after the colon must be exact. For "GET / HTTP/1.0\r\nCookie:
// a=1\r\n\r\n" and "Cookie" the result is "a=1"; the last header runs to the end of the head.
std::string HeaderValue(const std::string &request, const std::string &name) {
  const std::string head = request.substr(0, request.find("\r\n\r\n"));
  const std::string tag = "\r\n" + name + ": ";
  size_t p = head.find(tag);
  if (p == std::string::npos) return "";
  p += tag.size();
  return head.substr(p, head.find("\r\n", p) - p);
}

bool HasHeader(const std::string &request, const std::string &name) {
  const std::string head = request.substr(0, request.find("\r\n\r\n"));
  // Unlike HeaderValue, no blank after the colon is needed.
  return head.find("\r\n" + name + ":") != std::string::npos;
}

std::string Body(const std::string &request) {
  size_t p = request.find("\r\n\r\n");
  // Without an empty line the result is "".
  return p == std::string::npos ? "" : request.substr(p + 4);
}

std::string Target(const std::string &request) {
  std::string line = RequestLine(request);
  size_t a = line.find(' ');
  if (a == std::string::npos) return "";
  size_t b = line.find(' ', a + 1);
  // Without a second blank, the target runs to the end of the line.
  return line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}
