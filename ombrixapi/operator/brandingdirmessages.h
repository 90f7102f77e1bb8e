// The operator protocol's branding and hotfix directory messages: which
// subdirectory of the server's upgrade directory ("Upgrade Path", else
// "Upgrade" under "Backup Root") a client searches for its packages.
//   CustomerBrandingDir (5180, version 1): the customers' branding
//   directories (customer.branding_dir; empty: the clients search
//   "Default").  The billing link takes the same message, id and version,
//   directly and embedded in its carrier, so its table includes this header
//   too.
//   HotfixDir (5186, version 3): the hotfix directories (table hotfix_dir:
//   box_id 0 the customer's own entry, else one client's; a client takes
//   its own non-empty entry, else its customer's) and the subdirectories to
//   choose from.
// Each is a request/response pair over the message template, made by the
// operator table for its one version; both answers have an empty header
// and carry the request's item record.
//
// Operations (what the handlers do; any other is refused before a handler
// sees it):
//   CustomerBrandingDir  0 the request's items: set branding_dir of the
//                        customer m_lAccountID when 1 or more, else of the
//                        customers with account number m_szAccountNum, one
//                        item after the other, stopping at the first
//                        failure; 1 the request's header for the answer's
//                        items: customer m_lAccountID when 1 or more, else
//                        those with m_szAccountNum, else (empty) every one
//   HotfixDir            0 the request's items: set (or add) the entry of
//                        (m_lCustID, m_lBoxID), one item after the other
//                        under the customer-update lock, stopping at the
//                        first failure; 1 every customer's entry, each
//                        followed by its clients' by client id; 2 the
//                        subdirectories of the upgrade directory (m_sPath)
//                        in the listing's order.  Operations 1 and 2 send
//                        the request's header, which the server ignores.
// A directory is stored only when it is empty or one plain name of an
// existing subdirectory of the upgrade directory: a name with "/" or "\",
// "." or ".." is refused and nothing is stored for it, and the upgrade
// search checks a stored name again before it uses it.
//
// The 64-bit numbers travel as their low 32 bits and come back
// sign-extended.  Texts are cut to their fields' widths on the wire.  Every
// field of a new record is zero or empty.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- CustomerBrandingDir ----
// Operation 1: the customers to list; 4 bytes and the account number on
// the wire.
struct CustomerBrandingDirReq {
    int64_t m_lAccountID = 0;      // 1 or more: only customer.account_id (m_szAccountNum not looked at)
    char m_szAccountNum[33] = {};  // with m_lAccountID 0 or less: only this account_num, compared exactly;
                                   // empty: every customer.  At most 10 characters
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct CustomerBrandingDirResp {
    static const ApiRecordLayout& Layout();
};
// One customer's branding directory; 4 bytes and the two texts on the wire.
struct CustomerBrandingDirList {
    int64_t m_lAccountID = 0;      // account_id; in a request item, 1 or more names the customer by id
    char m_szAccountNum[33] = {};  // account_num; names the customer when m_lAccountID is 0 or less.
                                   // At most 10 characters
    std::string m_sBrandingDir;    // branding_dir: a subdirectory's name; empty: none set
    static const ApiRecordLayout& Layout();
};

// ---- HotfixDir ----
// 8 bytes on the wire; the server reads neither number.
struct HotfixDirReq {
    int64_t m_lParam1 = 0;
    int64_t m_lParam2 = 0;
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct HotfixDirResp {
    static const ApiRecordLayout& Layout();
};
// One entry, or (operation 2) one candidate directory; 8 bytes and the four
// texts on the wire.  Company name, account number and client number are
// filled in answers to operation 1 and ignored in requests.
struct HotfixDirList {
    int64_t m_lCustID = 0;           // customer.account_id (hotfix_dir.cust_id)
    char m_szCompanyName[153] = {};  // customer.company_name; at most 50 characters
    char m_szAccountNum[33] = {};    // customer.account_num; at most 10 characters
    int64_t m_lBoxID = 0;            // qvbox.box_id (hotfix_dir.box_id); 0: the customer's own entry
    char m_szQvBoxNumber[39] = {};   // qvbox_snum, empty in a customer's entry; at most 12 characters
    std::string m_sPath;             // hotfix_dir (empty: none set); operation 2: one subdirectory's name
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(CustomerBrandingDir_Request_Msg, CustomerBrandingDirReq, CustomerBrandingDirList, 5180, 1);
QV_DECLARE_MESSAGE(CustomerBrandingDir_Response_Msg, CustomerBrandingDirResp, CustomerBrandingDirList, 5180, 1);
QV_DECLARE_MESSAGE(HotfixDir_Request_Msg, HotfixDirReq, HotfixDirList, 5186, 3);
QV_DECLARE_MESSAGE(HotfixDir_Response_Msg, HotfixDirResp, HotfixDirList, 5186, 3);
