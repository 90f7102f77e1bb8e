// CustomerBrandingDir (5180, version 1): the customers' branding folders
// (customer.branding_dir), whose packages the customers' clients receive.
// The billing link and its sync call the same body with a null listener and
// dispatcher; the body reads nothing of the connection.
//
// OperOnCustomerBrandingDir, always 0; every outcome is in the response's
// error.  No audit rows.
//   0  set, item after item without a transaction: the customer of the
//      item's account id when it is 1 or more, else the customers of its
//      account number, get the item's folder.  The folder is empty (none)
//      or one plain path component (IsPlainBrandingFolder), stored as it
//      comes whether or not the upgrade directory holds it yet; any other
//      name is refused with "RODOZIRIZ_DIR_NOT_FOUND_ERR" followed by the
//      name, and nothing is stored for it.  The first refusal or failed
//      statement ends the loop; earlier items stay set.  An item that
//      matches no customer is no error; no items change nothing.
//   1  list: the customer of the header's account id when it is above 0,
//      else those of its account number when it is set, else every one;
//      texts cut to their fields.
// Another code: "QVERR_INVALID_OPERATION", nothing read or written.  Rights
// are the dispatcher's (the set an account manager's, the list any
// operator's).  No locks of its own; any thread.
#pragma once

#include <string>
#include <vector>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnCustomerBrandingDir(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                              Abstract_Api_Structure* pResponse, int nOperation);

// Whether sFolder is empty or one plain path component: no "/", "\\" or
// NUL, not "." or "..".
bool IsPlainBrandingFolder(const std::string& sFolder);

// Whether sFolder may be stored as a customer's branding folder by the
// billing sync: empty, or a plain folder name (IsPlainBrandingFolder) that
// folders, the branding list in ascending order
// (CBrandingDescriptionList::ListBrandingDirectories), holds.
bool IsStorableBrandingFolder(const std::string& sFolder, const std::vector<std::string>& folders);
