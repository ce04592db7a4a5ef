// The strict modes of a service started as root: everything it runs or loads comes from its
// program folder, so whoever can change that folder, or a file it runs or loads from there,
// would run commands as root.
#pragma once

#include <string>

// The folder (with the folders above it), plug-in/, the program and the files it runs or
// loads: velk.dat, velk.ini, ipcheck.dat, id*.prm, plug-in/*.pll and plug-in/*.plg. When
// anyone but root can change one of them, says which and why on stderr and in the event log
// of `Source` (error) and returns false. Always true when not run as root. Links are judged
// as themselves and by what they point to.
//
// Checked once, at start: once root alone can change all of it, only root can make it
// otherwise later, and nobody else can add a file to the folders.
bool RootMayServeFolder(const std::string &Folder, const std::string &Source);
