// The client protocol's message table: the factory and operation classifier
// of the client listener and the lookup of the client dispatcher.  Today it
// holds the transport's rows (KeepAlive, MessageStatus, NotifyMsg),
// FileQueue (330, version 1), ErrorReport (4290, sent by the server only),
// QvCheckVer (372, version 5), QvClientInfo (468, version 4), the
// tool-provisioning requests EnableTools to EnableTools_v5, BackupFile (104,
// version 38), DeleteRequest (222, version 30), StartDelete (5694, version
// 1), StartBackup (110, version 16), StartBackup_v2 (5728, version 1),
// LoginW (24, version 2) and LoginCookie (4318, version 1), whose handlers
// are in serv/clnt/, and UserID (230, version 19), the synchronisation, resumption,
// status, size cookie and contact requests, AutoUpgrade (4104, version 1),
// ConfigUpdate (4166, version 1), ConfigUpdateData (4168, version 2),
// CheckResendLib (4294, version 1), AdminFile (220, version 27), Recovery
// (254, version 4), StoredSize (406, version 5), DetailedSetSize (466,
// version 1), PubFile (362, version 1), SLACreditScale (390, version 5),
// SystemCalendar (376, version 3), Version (324, version 3), ProcessTime
// (374, version 2), BillingParameters (408, version 5), SLAEvent (594,
// version 3), CustomerQuota (482, version 5), ClientQuota (484, version
// 6), EscrowEncKey (4426, version 1), NativeSetInfo (4386, version 3),
// CheckBackupSet (3900, version 2), RegisterClientCluster (4470, version
// 1), AppUpgrades (4618, version 1), BandwidthBox (4660, version 3),
// QvSBackupPolicy (5132, version 1) and NOCSettings (5146, version 7),
// without handlers yet; the client protocol's messages join it as rows
// (process/apimessagetable.h).
// Each message is built in its one version only.
//
// The table is a CClientMessageTable (clientclassifier.h): before the login
// only KeepAlive, MessageStatus, LoginW and LoginCookie pass, whatever a
// row's access says; the rows' access serves the tables that tests build
// from ClientMessageRows() for the client's side.
#pragma once

#include <span>

#include "process/apimessagetable.h"

CApiMessageTable& ClientMessages();
// The protocol's own rows (the transport's not included), for tables that
// add to them (tests).
std::span<const ApiMessageEntry> ClientMessageRows();
