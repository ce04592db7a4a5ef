#include "engine/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/filefault.h"
#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/misc.h"
#include "engine/wincmd.h"
#include "platform/file.h"

namespace {

std::string LogDir() { return AppDir + "log/"; }

std::string ResponseLogName(uint16_t id) {
  char name[32];
  std::snprintf(name, sizeof name, "id%.6d.log", static_cast<int>(id));
  return name;
}

void ReplaceAll(std::string &text, const std::string &secret) {
  if (secret.empty()) return;
  static const std::string kMask = "********";
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size()))
    text.replace(at, secret.size(), kMask);
}

// A reply that quotes the request (an error page) would carry the event's password and the
// Basic credential built from it into a file that outlives the run.
void MaskSecrets(std::string &text, const EVENT_DATA &Event) {
  const std::string password(FieldText(Event.Password));
  if (password.empty()) return;
  std::string user(FieldText(Event.User));
  if (user.empty()) user = FieldText(Event.Host);
  // The credential as a request carried it, without its "Basic " prefix.
  ReplaceAll(text, BasicCredential(user + ":" + password).substr(6));
  ReplaceAll(text, UrlEncode(password));
  ReplaceAll(text, password);
}

}  // namespace

void WriteEventsLog(const std::string &Line) {
  if (!Settings.Log) return;
  CreateDir(LogDir());
  AppendToFile(LogDir() + "events.log", Line + "\r\n");
}

void LogEventLine(const std::string &Line) {
  NonFatal([&] { WriteEventsLog(Line); });
}

void WriteResponseLog(const EVENT_DATA &Event, const char *Response) {
  if (!Settings.Log) return;
  char *text = LockWorkBuffer();
  if (!text) return;
  try {
    text[0] = '\0';
    HtmlToText(text, Response, kWorkBufferSize - 1);
    text[kWorkBufferSize - 1] = '\0';
    std::string masked(text);
    std::memset(text, 0, kWorkBufferSize);
    MaskSecrets(masked, Event);
    WriteLogFile(ResponseLogName(Event.ID), masked.c_str());
  } catch (...) {
    std::memset(text, 0, kWorkBufferSize);
    UnlockWorkBuffer();
    throw;
  }
  UnlockWorkBuffer();
}

void WriteLogFile(const std::string &Name, const char *Text) {
  std::string path = LogDir() + Name;
  if (!IsPlainFileName(Name)) throw EFileError(path, EINVAL, "cannot create");
  CreateDir(LogDir());
  // Replies may hold account details: readable by the owner only, also when the file existed.
  ReplacePrivateFile(path, Text ? std::string_view(Text) : std::string_view());
}

void DeleteResponseLog(const EVENT_DATA &Event) { DeleteFile(LogDir() + ResponseLogName(Event.ID)); }
