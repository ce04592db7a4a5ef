// The one rule for a Velk process that runs as root (the service, the windowed program) and for
// `velk -install`, which decides whether its service will: everything such a process runs,
// loads or reads comes from the program folder, so anybody but root who can change it, or a
// file there, or the way to either, would run commands as root.
#pragma once

#include <string>

// What a root process must not use from the folder of the running program, as the text the
// operator reads (Shift-JIS): the first thing anybody but root can change, now or later through
// a link (OtherWriter's rule), among the folder with the folders above it, the program,
// libvelk_desktop.so, velk.dat, velk.ini, ipcheck.dat, id*.prm, plug-in/ and every entry in
// it, log/ and every entry in it (none with more than one name: the logs are written), and the
// file frennik's CredentialFile names (inside the folder). "" when root alone can change all of
// it. What cannot be looked at is refused. `user`, when given, receives the user named.
//
// Checked once, at start: once root alone can change all of it, only root can make it
// otherwise later, and nobody else can add a file to the folders.
std::string RootFolderRefusal(std::string *user = nullptr);

// For a process started as root: says the refusal on stderr and returns false. True for other
// users.
bool RootMayRunFromFolder();
