// The application packages a client may install, AppUpgrades (4618,
// version 1): operation 0 lists them (the response's items), operation 1
// sends the one the request names.  Both answer only a session allowed
// automatic upgrades (ClientLoginDetails::m_bAutoUpgrade): otherwise
// operation 0 lists nothing and operation 1 answers
// "RODOZIRIZ_DISABLE_AUTO_UPGRADE_INF".
//
// The packages are the application package names (upgradepackages.h) of
// the client's hotfix directory below the upgrade directory, in reading
// order; a directory or hotfix row that cannot be read is written to the
// event log and leaves the list empty.  The list holds back the packages of
// a newer major.minor than the client's installed application (its
// qvclientinfo attribute 4).  Operation 1 sends only a name that the
// directory lists, byte for byte ("QVERR_INVALID_UPG_FILE_NAME" otherwise),
// refuses while the connection runs an activity
// ("QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION") and starts the
// download (activity/upgrade/appupgradeactivity.h) as the session's activity.  Any
// other operation: "QVERR_INVALID_OPERATION".
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnAppUpgrades(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
