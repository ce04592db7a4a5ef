/*
 * Stores registry keys as folders and their values in one text file per folder. A key path split
 * on backslashes becomes folders under RootDir() and the folder of its root key. OpenKey must
 * succeed before values are read or written, because every value call goes through the folder it
 * records in current_. Each read loads and parses the whole values file into a map. Each write
 * loads it, changes one entry and rewrites the file whole with WriteFileAtomic.
 */
#include "platform/registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/file.h"

namespace {

// The name begins with '.', and KeyDir refuses any part that begins with '.', so no key folder can
// take this name.
const char kValuesFile[] = "/.values";

const char *RootName(HKEY k) {
  switch (k) {
    case HKEY_CLASSES_ROOT:
      return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER:
      return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE:
      return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS:
      return "HKEY_USERS";
  }
  // Any other handle falls back to the current user's folder.
  return "HKEY_CURRENT_USER";
}

bool MakeDirs(const std::string &path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) {
    errno = ec.value();
    return false;
  }
  return true;
}

bool IsDir(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string TRegistry::RootDir() {
  const char *dir = std::getenv("VELK_REGISTRY_DIR");
  return dir && *dir ? dir : "/var/lib/velk/registry";
}

std::string TRegistry::KeyDir(const std::string &key) const {
  std::string dir = RootDir() + "/" + RootName(RootKey);
  size_t start = 0;
  bool any = false;
  // The `<=` lets the part after the last separator be read. For example, "A\B" gives "A" then
  // "B", and "" gives one empty part, which is skipped.
  while (start <= key.size()) {
    size_t end = key.find('\\', start);
    if (end == std::string::npos) end = key.size();
    std::string part = key.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;  // leading, trailing or doubled separators
    // Each part becomes a folder name: nothing that could leave the store or hit ".values".
    if (!IsPlainFileName(part) || part[0] == '.') return "";
    dir += "/" + part;
    any = true;
  }
  // A key with no non-empty part, such as "" or "\", yields "" like a refused part, so the root
  // folder itself can never be opened or deleted.
  return any ? dir : "";
}

bool TRegistry::OpenKey(const std::string &key, bool canCreate) {
  // Closing first means a failed open leaves no current key, with openError_ saying why.
  CloseKey();
  std::string dir = KeyDir(key);
  if (dir.empty()) {
    openError_ = errno = EINVAL;
    return false;
  }
  if (!IsDir(dir)) {
    if (!canCreate) {
      openError_ = errno = ENOENT;
      return false;
    }
    if (!MakeDirs(dir)) {
      openError_ = errno;
      return false;
    }
  }
  current_ = dir;
  openError_ = 0;
  return true;
}

void TRegistry::CloseKey() { current_.clear(); }

bool TRegistry::KeyExists(const std::string &key) const {
  std::string dir = KeyDir(key);
  return !dir.empty() && IsDir(dir);
}

bool TRegistry::DeleteKey(const std::string &key) {
  std::string dir = KeyDir(key);
  if (dir.empty() || !IsDir(dir)) {
    errno = dir.empty() ? EINVAL : ENOENT;
    return false;
  }
  // Once the deleted key is no longer current, value reads return nothing and Write throws.
  if (current_ == dir) CloseKey();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) {
    errno = ec.value();
    return false;
  }
  return true;
}

std::map<std::string, TRegistry::Value> TRegistry::Load() const {
  std::map<std::string, Value> values;
  std::string text;
  if (current_.empty()) return values;
  try {
    if (!ReadWholeFile(current_ + kValuesFile, text)) return values;
  } catch (const EFileError &) {
    return values;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // Each line holds an escaped name, the type in decimal and the escaped data, separated by
    // tabs. Lines without two tabs are skipped.
    size_t t1 = line.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    // If a name appears twice, the later line wins.
    values[UnescapeLine(line.substr(0, t1))] = {
        static_cast<uint32_t>(std::strtoul(line.c_str() + t1 + 1, nullptr, 10)),
        UnescapeLine(line.substr(t2 + 1))};
  }
  return values;
}

void TRegistry::Write(const std::string &name, uint32_t type, const std::string &data) {
  if (current_.empty()) {
    throw ERegistryException("Failed to set data for '" + name + "'" +
                             (openError_ ? std::string(": ") + std::strerror(openError_) : std::string()));
  }
  auto values = Load();
  values[name] = {type, data};
  std::string text;
  // The map keeps names sorted, so the file is rewritten in name order.
  for (const auto &[n, v] : values)
    text += EscapeLine(n) + "\t" + std::to_string(v.type) + "\t" + EscapeLine(v.data) + "\n";
  try {
    WriteFileAtomic(current_ + kValuesFile, text, 0644);
  } catch (const EFileError &e) {
    throw ERegistryException("Failed to set data for '" + name + "': " + std::strerror(e.error()));
  }
}

void TRegistry::WriteString(const std::string &name, const std::string &value) { Write(name, REG_SZ, value); }

void TRegistry::WriteExpandString(const std::string &name, const std::string &value) {
  Write(name, REG_EXPAND_SZ, value);
}

void TRegistry::WriteInteger(const std::string &name, int32_t value) {
  // A negative number is stored as its unsigned decimal; for example, -1 becomes "4294967295".
  // ReadInteger casts it back to -1.
  Write(name, REG_DWORD, std::to_string(static_cast<uint32_t>(value)));
}

bool TRegistry::ValueExists(const std::string &name) const { return Load().count(name) != 0; }

std::string TRegistry::ReadString(const std::string &name) const {
  auto values = Load();
  auto it = values.find(name);
  return it == values.end() ? "" : it->second.data;
}

int32_t TRegistry::ReadInteger(const std::string &name) const {
  auto values = Load();
  auto it = values.find(name);
  // A missing value reads as 0, the same as a stored 0; ValueExists tells them apart.
  return it == values.end() ? 0 : static_cast<int32_t>(std::strtoul(it->second.data.c_str(), nullptr, 10));
}

uint32_t TRegistry::GetDataType(const std::string &name) const {
  auto values = Load();
  auto it = values.find(name);
  return it == values.end() ? 0 : it->second.type;
}
