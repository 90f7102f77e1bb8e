// The client's version check, QvCheckVer (372, version 5): the client sends
// its version text, the server answers the verdict of the automatic-upgrade
// check (upgradecheck.h), run as the AutoUpgrade request of that version and
// platform with the report flag set (autoupgrade.h).  Operation 0 only.
#pragma once

#include "util/versiontext.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;

// A client's version as the check takes it.
struct ClientVersion {
    QvVersionNumbers numbers{};  // a fourth number above 100 is divided by 100
    int nKind = 1;               // 1 Windows ("X", "x" or no letter), 2 Mac ("M"), 3 Linux ("L")
};

// Reads a version text: four decimal numbers separated by points, then
// perhaps the client's letters (ParseClientType).  False with
// "QVERR_FAILED_PARSE_VERSION" (the text as argument, type 0x301) when the
// text does not start with four numbers.
bool ReadClientVersion(const char* pszText, ClientVersion& version, CApiError& error);

// The handler (the dispatch contract of process/apiservermanager.h; always
// 0).  Operation 0: the version of the request's clientVersion, then the
// automatic-upgrade check for the session's client; its verdict goes into
// upgradeVerdict and its error, or none, into the response; no items.  A
// text that cannot be read: "QVERR_FAILED_PARSE_VERSION" and an empty
// verdict.  Any other operation, or a dispatcher that is no client session:
// "QVERR_INVALID_OPERATION".
int SysOnQvCheckVer(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);
