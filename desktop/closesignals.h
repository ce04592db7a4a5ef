// SIGTERM, SIGINT and SIGHUP (a session that ends, a kill, Ctrl+C) as a close request on the
// GUI thread: the handler only writes to a pipe that the event loop watches.
#pragma once

#include <functional>

class QObject;

// Installs the handlers; `onSignal` runs on the GUI thread, in the context of `owner`.
// False when the pipe cannot be made (the signals then keep their default action).
bool InstallCloseSignals(QObject *owner, std::function<void()> onSignal);
