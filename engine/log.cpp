#include "engine/log.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

void WriteEventsLog(const std::string &Line) {
  if (!Settings.Log) return;
  CreateDir(LogDir());
  AppendToFile(LogDir() + "events.log", Line + "\r\n");
}

void WriteResponseLog(const EVENT_DATA &Event, const char *Response) {
  if (!Settings.Log) return;
  char *text = LockWorkBuffer();
  if (!text) return;
  try {
    text[0] = '\0';
    HtmlToText(text, Response, kWorkBufferSize - 1);
    text[kWorkBufferSize - 1] = '\0';
    WriteLogFile(ResponseLogName(Event.ID), text);
  } catch (...) {
    UnlockWorkBuffer();
    throw;
  }
  UnlockWorkBuffer();
}

void WriteLogFile(const std::string &Name, const char *Text) {
  std::string path = LogDir() + Name;
  if (!IsPlainFileName(Name)) throw EFileError(path, EINVAL, "cannot create");
  CreateDir(LogDir());
  FileHandle f = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC);
  size_t len = Text ? std::strlen(Text) : 0;
  errno = 0;
  if (WriteAll(f.get(), Text, len) != len) throw EFileError(path, errno ? errno : EIO, "cannot write");
}

void DeleteResponseLog(const EVENT_DATA &Event) { DeleteFile(LogDir() + ResponseLogName(Event.ID)); }
