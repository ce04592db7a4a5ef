// The marker file lock.dat in the program folder: while it exists, a service instance of the
// program runs nothing. Errors are ignored either way.
#pragma once

void CreateLockFile();
// Deletes lock.dat when this process created it (never one made by a later instance).
void DeleteLockFile();
