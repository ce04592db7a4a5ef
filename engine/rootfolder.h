// The one rule for a Velk process that runs as root (the service, the windowed program) and for
// `velk -install`, which decides whether its service will: everything such a process runs,
// loads or reads comes from the program folder, so anybody but root who can change it, or a
// file there, or the way to either, would run commands as root.
#pragma once

#include <string>

// Who asks: named in the refusal, which also gives the fix that fits.
enum class TRootProcess { kWindowed, kService, kInstall };

struct TRootRefusal {
  std::string why;          // the text the operator reads (Shift-JIS); "" when root may use the folder
  std::string user;         // the user named, when a user can change something
  bool changeable = false;  // somebody else can change something (not merely unreadable)
};

// What a root process must not use from the folder of the running program: the first thing
// anybody but root can change, now or later through a link (OtherWriter's rule), among the
// folders above the program folder (sticky ones may be), the program folder itself and every
// entry of it and of every folder in it, whatever its name (Qt reads more there than any list
// would name), folders reached through links walked too, and the file frennik's
// CredentialFile names (inside the folder). Inside the folder no sticky bit helps: others
// could add files. What cannot be looked at, a folder that cannot be listed included, is
// refused. Files with other names are accepted: what is written there is never written
// through them (AppendToFile, ReplacePrivateFile).
//
// Checked once, at start: once root alone can change all of it, only root can make it
// otherwise later, and nobody else can add a file to the folders.
TRootRefusal RootFolderRefusal(TRootProcess process);

// For the windowed program started as root: says the refusal on stderr and returns false. True
// for other users.
bool RootMayRunFromFolder();
