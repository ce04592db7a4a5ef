// The windowed program: everything `velk` does when it starts without parameters.
#pragma once

#include <QString>

class QTranslator;

// Runs the windowed program to its end (the end-of-program save included); returns the exit code.
int RunWindowedProgram(int argc, char **argv);

// The end of the program after the window has closed: the events are saved, then lock.dat is
// deleted (a service tick in between would load the old list). A failed save is shown in an
// error box; false then.
bool EndWindowedProgram();

// The pump hook of the GUI thread: network waits let the window's events run.
bool DesktopPump();

// The program's font for every widget (needs the QApplication).
void UseProgramFont();

// Qt's own texts (file dialog, calendar, standard buttons) in Japanese: installs Qt's
// translation from `folder` (Qt's translations folder when empty). Null when it is missing;
// the program then runs with Qt's English texts.
QTranslator *InstallQtTranslations(const QString &folder = QString());
