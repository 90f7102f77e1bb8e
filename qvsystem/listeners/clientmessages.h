// The client protocol's message table: the factory and operation classifier
// of the client listener and the lookup of the client dispatcher.  Today it
// holds the transport's rows (KeepAlive, MessageStatus, NotifyMsg),
// FileQueue (330, version 1), ErrorReport (4290, sent by the server only),
// QvCheckVer (372, version 5), QvClientInfo (468, version 4) and the
// tool-provisioning requests EnableTools to EnableTools_v5, whose handlers
// are in serv/clnt/, and LoginW (24, version 2, open before the login) and
// UserID (230, version 19), without handlers yet; the client protocol's
// messages join it as rows (process/apimessagetable.h).
#pragma once

#include <span>

#include "process/apimessagetable.h"

CApiMessageTable& ClientMessages();
// The protocol's own rows (the transport's not included), for tables that
// add to them (tests).
std::span<const ApiMessageEntry> ClientMessageRows();
