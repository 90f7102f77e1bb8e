// The server's process-wide locks that serialise changes of shared records
// by the administration, operator and billing handlers.
#pragma once

#include <mutex>

struct GLOBAL_LOCK_LIST {
    std::mutex m_LocationLock;       // changes of location records
    std::mutex m_CustomerClientLock; // changes of customer and client records
    std::mutex m_ToolSettingsLock;   // changes of clients' tool settings
};

// Constant-initialised (the mutexes need no constructor run), so it is usable
// from any static initialiser, whatever the order of the units.  The
// tool-settings lock is held by the operator's changes of a client's tools
// and quotas (the audit manager's mutex and the database's locks come under
// it); the customer-client lock by the making of customers and clients and
// the operator's customer updates (the audit manager's mutex and the
// database's locks under it); the location lock by the removal of unused
// locations and by the adds and modifies of locations and every change of
// their billing details (the audit manager's mutex and the database's
// locks under it).  A handler that needs more than
// one takes them in the order of declaration, and each is held with no other
// lock of the caller's.
extern GLOBAL_LOCK_LIST g_SystemLocks;
