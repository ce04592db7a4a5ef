// The settings of a plug-in (its server names, domains, pass phrases): section [Settings] of
// the file with the name the program loaded the library by and the extension ".ini"
// (plug-in/<name>.ini, also when plug-in/<name>.pll is a link to a library elsewhere), read
// with the program's own INI reader.
#pragma once

#include <string>
#include <string_view>

// Keeps the name the program loaded this library by (PLL_SetModuleName); throws nothing.
void SetPluginModuleName(std::string_view FileName);
// The settings file of the library that holds this code; empty when it cannot be told.
std::string PluginSettingsPath();
// Key of section [Settings] of FileName; Default when the file, the key or its value is
// missing or the file cannot be read.
std::string ReadPluginSetting(const std::string &FileName, std::string_view Key, std::string_view Default);
// The same from the plug-in's own settings file.
std::string PluginSetting(std::string_view Key, std::string_view Default);
