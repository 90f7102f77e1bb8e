// The client protocol's message table: the factory and operation classifier
// of the client listener and the lookup of the client dispatcher.  It holds
// the transport's rows (KeepAlive, MessageStatus, NotifyMsg) and the client
// protocol's, each with its operations and the parts they carry
// (clientmessages.cpp); each message is built in its one version only.  The
// rows' handlers are in serv/clnt/.  A row without one is served elsewhere:
// FileQueue by the client listener (clientserver.h); ErrorReport, BackupDir
// and FullSyncInfo are sent by the server only; ResumeFiles,
// ResumeAclBuffer and GetFileSignature are taken by the running backup
// session; SLAEvent is answered on the operator port only; for
// TelemetryServerInfo, and for these when no session takes them, the
// dispatcher answers "QVERR_OPERATION_UNKNOWN".
//
// The table is a CClientCreator (clientclassifier.h): before the login
// only KeepAlive, MessageStatus, LoginW and LoginCookie pass, whatever a
// row's access says; the rows' access serves the tables that tests build
// from ClientMessageRows() for the client's side.
#pragma once

#include <span>

#include "process/apimessagetable.h"
#include "qvsystem/listeners/clientclassifier.h"

// One object for the life of the process; it is the listener's factory and
// its operation classifier alike.
extern CClientCreator g_ClientCreator;
// The protocol's own rows (the transport's not included), for tables that
// add to them (tests).
std::span<const ApiMessageEntry> ClientMessageRows();
