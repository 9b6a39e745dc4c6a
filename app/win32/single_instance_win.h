// One desktop instance: the named mutex, and the registered message by which a second
// start asks the first to show its window.
#pragma once

#include <windows.h>

namespace quillvarden::win32host {

extern HANDLE instanceMutex;

// Creates the mutex; false when another instance owns it (that one has been asked to
// show its window). A mutex that cannot be made at all counts as a first instance.
bool claimSingleInstance();
void releaseSingleInstance();

// Asks the running instance's window to end as its tray's exit would, and waits for its
// process to be gone (so that its files can be replaced). True when none runs or it
// ended within the time given.
bool endRunningInstance(DWORD waitMs);

}  // namespace quillvarden::win32host
