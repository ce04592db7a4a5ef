// The start check of a service started as root (engine/rootfolder.h holds the rule).
#pragma once

#include <string>

// As root: when anybody but root can change what the service would run, load or read, says
// which and why on stderr and in the event log of `Source` (error) and returns false. Always
// true when not run as root.
bool RootMayServeFolder(const std::string &Source);
