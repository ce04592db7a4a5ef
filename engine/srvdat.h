// Service definitions: plug-in/<name>.plg parsed into PLAGIN_DATA.
#pragma once

#include <string>
#include <vector>

struct PLAGIN_DATA {
  std::string Version;
  std::string Name;
  std::string URL;
  std::string Method;
  std::string Script;
  std::string IPCheck;
  std::vector<std::string> Domains;
  std::vector<std::string> Response;
  std::string IPAddress;
  std::string AutoIPAddress;
  std::vector<std::string> Command;
  std::vector<std::string> Options;
  std::string Help;
  std::string Encode;  // "", "JIS", "EUC" or "*" (replaced by the detected encoding)
};

void InitServiceData(PLAGIN_DATA &Def);
bool LoadServiceData(const std::string &Path, PLAGIN_DATA &Def);
void FreeServiceData(PLAGIN_DATA &Def);
