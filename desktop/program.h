// The windowed program: everything `velk` does when it starts without parameters.
#pragma once

// Runs the windowed program to its end (the end-of-program save included); returns the exit code.
int RunWindowedProgram(int argc, char **argv);

// The pump hook of the GUI thread: network waits let the window's events run.
bool DesktopPump();

// The program's font for every widget (needs the QApplication).
void UseProgramFont();
