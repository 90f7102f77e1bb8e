// The start-up installation of what the layers below the server program reach
// through hooks and interfaces.  Every program of the server calls
// InstallServerHooks once at start-up, before it starts threads or
// listeners (the shared test main does too).
#pragma once

struct LocateAnnouncement;

// Installs:
// - g_Configure as the process's settings (InstallSettings, util/settings.h);
// - the critical-status check as the event log's hook
//   (InstallCriticalStatusCheck), and what the critical-status manager
//   needs of the program: g_Application's activities (stopped on entering
//   critical status) and g_MaintenanceTasks' critical-status mail;
// - the keep-alive requests of the transport's watchdog
//   (InstallKeepAliveRequests);
// - ServerLocateAnnouncement as the locate responders' source
//   (SetLocateAnnouncementSource);
// - g_QvStorage's flag as the director's storage-locked probe
//   (SetStorageLockedProbe);
// - g_LockScheduleCache as the local director's lock priorities, which the
//   director invalidates (CLocalQvDirector::AttachLockPriorities);
// - g_ServerAdmissionServices as what the director's client admission needs
//   of the program (CLocalQvDirector::AttachAdmissionServices);
// - g_ServerDirectorServices as the director's services
//   (SetDirectorServices: the managers, the configuration reload, the
//   version, the cluster broadcast and the critical-status count);
// - g_RecoveryManager as the lock table's recovery state and
//   g_Application's activities as the holders of backup-set locks that a
//   request displaces (CLockHolderActivities, system/chain/lockholders.h), and
//   the event log as the receiver of the lock table's failures
//   (SetLockFailureSink);
// - the node's role in its cluster as the activity framework's node
//   (SetActivityNodeRole: g_ServerActivityNodeRole, activitynoderole.h);
// - the cluster's node names and the director's operator refresh as what
//   recording a service-level event needs (SetSLAEventServices:
//   g_ServerSLAEventServices, slaeventservices.h);
// - g_Application's activities as those the validation and the file
//   optimisation managers start, prune and count (SetActivityManager), and
//   the makers of the validations (153) and optimisations (144) that other
//   nodes start here (RegisterRemoteStart, cluster/remotestart.h);
// - g_Application's activities as those the clean-library, empty-trash and
//   report managers start and find (SetActivityManager), and the trash-emptying
//   activity as what another node may start here (RegisterRemoteStart of
//   type 116: MakeRemoteEmptyTrash, activity/maintenance/emptytrashactivity.h).
// - g_Application's activities as those the healing manager starts and
//   counts (g_HealingManager.SetActivityManager), and MakeRemoteHealing as
//   the maker of the healing activities other nodes start here
//   (RegisterRemoteStart, type 130).
// - g_sAuditManager's insert and delete as the client handlers' audited
//   changes, GetClientSetSizes (qvsystem/operator/clients/clientsetsizes.h) and
//   RecalcSLAHistoryMinutes (qvsystem/billing/slaminutes.h) as what the
//   client's size and outage requests ask (serv/clnt/auditedinsert.h,
//   accounthooks.h).
// - g_ServerClientProgramServices as the version table and the
//   configuration-update files of the client handlers
//   (SetClientProgramServices, serv/clnt/programservices.h).
// - g_ServerGroupServices as the group handlers' and links' audited changes
//   and version table (SetGroupServices, group/groupservices.h).
// - g_ServerLdapSettingsServices as what the LDAP settings body needs of
//   the group and the directory validation (SetLdapSettingsServices,
//   sysrecords/ldapsettings.h).
// - g_ServerMountFailureStop as the file-system monitor's stop of the server
//   (SetMountFailureStop, extendfs/filesysmonitor.h: the mail, the
//   activities, the stop state 3).
void InstallServerHooks();

// What the locate responders announce of this server now: g_Application's
// host name and version text, g_ClusterManager's cluster id and node count.
LocateAnnouncement ServerLocateAnnouncement();
