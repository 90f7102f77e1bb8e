// The activity manager in which the client sessions start their activities
// (a deletion session, an upgrade download).  The request handlers of the
// client protocol sit above the server's subsystems yet below the program
// that owns the manager, so the program names it here at start-up
// (InstallServerHooks: its application's manager), before the client
// listener starts; tests name their own.  Null until then: a handler then
// starts nothing and says so.
#pragma once

class CActivityManager;

// Returns the manager named before (null for none).  Any thread.
CActivityManager* SetSessionActivityManager(CActivityManager* pManager);
CActivityManager* SessionActivityManager();
