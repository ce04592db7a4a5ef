// Service definitions: plug-in/<name>.plg parsed into PLAGIN_DATA.
#pragma once

#include <string>
#include <string_view>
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
// True when the file exists and its Version begins with "3.0". A missing file (or an empty
// Path) leaves Def as it was; a file that cannot be read gives false and an empty record; any
// other file is loaded whatever its Version.
bool LoadServiceData(const std::string &Path, PLAGIN_DATA &Def);
void FreeServiceData(PLAGIN_DATA &Def);

// The names (without ".plg") of the files AppDir + "plug-in/*.plg" that ServiceDataPath accepts,
// sorted; empty when the folder is missing.
std::vector<std::string> ListServiceNames();

// AppDir + "plug-in/" + Service + ".plg"; empty (which loads like a missing file) when
// Service is not a plain file name, so a name from velk.dat never leaves plug-in/.
std::string ServiceDataPath(std::string_view Service);
