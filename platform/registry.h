// A small file-backed store in place of the system registry, for the few keys the program
// writes. A key is a folder under the store's root (VELK_REGISTRY_DIR, else
// /var/lib/velk/registry), named after its root key and path: "SYSTEM\Foo" of
// HKEY_LOCAL_MACHINE is <root>/HKEY_LOCAL_MACHINE/SYSTEM/Foo. Its values live in the file
// ".values" of that folder, one per line: name TAB type TAB data, with \\ \t \n \r escaped,
// replaced whole on every write. Key names are matched with their case.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

enum class HKEY { HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS };
using enum HKEY;

constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_DWORD = 4;

class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRegistry {
 public:
  TRegistry() = default;
  virtual ~TRegistry() = default;

  HKEY RootKey = HKEY_CURRENT_USER;

  // Opens a key below RootKey ("A\B\C"), creating it when canCreate. False (errno set) when it
  // is missing or cannot be made, or when a part of the path is not a plain name.
  bool OpenKey(const std::string &key, bool canCreate);
  void CloseKey();
  bool KeyExists(const std::string &key) const;
  // Deletes a key with its values and sub-keys; false when it does not exist or cannot go.
  bool DeleteKey(const std::string &key);

  // Writes to the open key; ERegistryException when no key is open or the write fails.
  void WriteString(const std::string &name, const std::string &value);
  void WriteExpandString(const std::string &name, const std::string &value);
  void WriteInteger(const std::string &name, int32_t value);
  bool ValueExists(const std::string &name) const;
  // "" / 0 when the value is missing.
  std::string ReadString(const std::string &name) const;
  int32_t ReadInteger(const std::string &name) const;
  uint32_t GetDataType(const std::string &name) const;  // 0 when missing

  // The store's root folder.
  static std::string RootDir();

 private:
  struct Value {
    uint32_t type;
    std::string data;
  };
  std::string KeyDir(const std::string &key) const;  // "" when the path is not allowed
  void Write(const std::string &name, uint32_t type, const std::string &data);
  std::map<std::string, Value> Load() const;

  std::string current_;  // folder of the open key, "" when none
  int openError_ = 0;
};
