// The messages that every link of the transport knows: KeepAlive (10,
// version 1) and MessageStatus (5562, version 1), answered by the shared
// handlers of Api_Server_Manager, and NotifyMsg (18, version 4), which a
// listener sends to its connections (no handler on this side).  Every
// operation code is accepted; KeepAlive and MessageStatus carry the header
// records of request and response, NotifyMsg the request's header and list
// and the response's header.
#pragma once

#include <span>

#include "process/apimessagetable.h"

// The rows, for protocol tables that include them.
std::span<const ApiMessageEntry> TransportMessageRows();
// KeepAlive and MessageStatus alone, for a protocol that gives NotifyMsg a
// row of its own (the operator protocol's).
std::span<const ApiMessageEntry> TransportAnsweredRows();
// The table of the rows alone: factory, classifier and dispatch of links
// that serve nothing else (EmptyApiServerManager).
CApiMessageTable& TransportMessages();
