/*
 * Refuses to run as root when someone other than root can change the program folder, giving the
 * reason on stderr and in the event log.
 */
#include "service/FolderGuard.h"

#include <unistd.h>

#include "engine/rootfolder.h"
#include "platform/eventlog.h"
#include "service/NTObj.h"

bool RootMayServeFolder(const std::string &Source) {
  if (::geteuid() != 0) return true;
  const std::string why = RootFolderRefusal(TRootProcess::kService).why;
  if (why.empty()) return true;
  WriteConsoleError("velk: " + why);
  TEventLog(Source).LogMessage(elError, why, false);  // stderr has it already
  return false;
}
