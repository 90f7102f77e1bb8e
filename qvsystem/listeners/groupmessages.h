// The group protocol's message table: the factory and operation classifier
// of the group listener and the lookup of the group dispatcher.  Today it
// holds the transport's rows (KeepAlive, MessageStatus, NotifyMsg) and
// FileQueue (330, version 1); the group protocol's messages join it as rows
// (process/apimessagetable.h).
#pragma once

#include <span>

#include "process/apimessagetable.h"

CApiMessageTable& GroupMessages();
// The protocol's own rows (the transport's not included), for tables that
// add to them (tests).
std::span<const ApiMessageEntry> GroupMessageRows();
