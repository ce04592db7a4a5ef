// The redirect path on outside input: a reply's status and Location header, and the request
// record ParseUrl fills from it. Nothing of the reply may put a line end into a field that the
// next request writes into its lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/misc.h"
#include "engine/sockcmd.h"

namespace {

template <size_t N>
void CheckField(const char (&field)[N]) {
  const void *end = std::memchr(field, 0, N);
  if (!end) std::abort();  // every field stays NUL-terminated
  const size_t len = static_cast<size_t>(static_cast<const char *>(end) - field);
  if (std::memchr(field, '\r', len) || std::memchr(field, '\n', len)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> reply(data, data + size);
  reply.push_back('\0');
  const int status = GetHttpStatus(reply.data());
  if (status < 0 || status > 999) std::abort();
  const char *location = GetLocationHeader(reply.data());
  if (!location) return 0;
  HTTP_REQUEST req;
  InitHttpRequest(req);
  std::string marker;
  ParseUrl(req, std::string(location).c_str(), marker);
  CheckField(req.Host);
  CheckField(req.HostHeader);
  CheckField(req.Path);
  CheckField(req.Query);
  CheckField(req.Scheme);
  CheckField(req.Authorization);
  CheckField(req.Marker);
  return 0;
}
