// BrandingDirs (4144 version 1): the branding folders of the upgrade
// directory with their display names (CBrandingDescriptionList), read
// fresh for each request, in ascending order of the folder names; each
// text cut to fit its field.  Only folders with a "description" file and
// its "BrandingName" entry are listed; none is no error.  Any operator.
//
// OperOnBrandingDirs, operations: 0 list; any other code
// "QVERR_INVALID_OPERATION".  No locks of its own; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnBrandingDirs(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
