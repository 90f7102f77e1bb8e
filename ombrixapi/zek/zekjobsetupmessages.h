// Messages with which an archiving job is opened on a logged-in link:
// ZekJobInitialise (4162/2), ZekMaxChainLen (5214/1), ZekJobSelectAccount
// (4156/1), ZekJobSelectClient (4158/5) and ZekJobSelectBackupSet (4160/2),
// sent in this order (the last when the job starts on its set).  Which parts
// travel for each operation is the set's table (zekmessageset.h): none of
// them carries items; ZekJobInitialise with operation 0 and ZekMaxChainLen
// are answered with a header, the selections with their error alone.
//
// Field forms as in zeklinkmessages.h: an int64_t member travels as the XDR
// int32 of its low 32 bits and is read back sign-extended; a counted byte
// block as an int32 length and the bytes, a reader keeping at most the
// buffer's size.
//
// The encryption cookies and the escrowed keys are secrets of the customer:
// the records that hold them clear them when destroyed and are never logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// Size of a customer's or a client's encryption cookie.
constexpr int32_t kZekEncCookieSize = 16;

// ---- ZekJobInitialise: opens a job and gives its id ----

// Operation 0: the answer carries the new job's id; operation 1: the answer
// carries no header.
constexpr int kZekJobInitialiseOpOpen = 0;
constexpr int kZekJobInitialiseOpNoAnswer = 1;

// 12 bytes.
struct ZekJobInitialiseReq {
    int64_t m_lJobId = 0;       // always 0: no job yet
    double m_dExtraValue = 0;   // the installation's number, 0 when it has none
    static const ApiRecordLayout& Layout();
};
struct ZekJobInitialiseResp {
    int64_t m_lJobId = 0;  // the id every later request of the job begins with
    static const ApiRecordLayout& Layout();
};
struct ZekJobInitialiseList {
    static const ApiRecordLayout& Layout();
};

// ---- ZekMaxChainLen: the archiving server's longest delta chain ----

// A job's maximum chain length until the archiving server has answered.
constexpr int64_t kZekDefaultMaxChainLen = 20;

// The request has no body; the answer is one int32.
struct ZekMaxChainLenReq {
    static const ApiRecordLayout& Layout();
};
struct ZekMaxChainLenResp {
    int64_t m_lMaxChainLen = 0;
    static const ApiRecordLayout& Layout();
};
struct ZekMaxChainLenList {
    static const ApiRecordLayout& Layout();
};

// ---- ZekJobSelectAccount: the customer whose data the job archives ----

// 8 bytes, the cookie's length rounded up to 4, and the two texts.
struct ZekJobSelectAccountReq {
    ZekJobSelectAccountReq() = default;
    ZekJobSelectAccountReq(const ZekJobSelectAccountReq&) = default;
    ZekJobSelectAccountReq& operator=(const ZekJobSelectAccountReq&) = default;
    ~ZekJobSelectAccountReq();  // clears the cookie

    int64_t m_lJobId = 0;
    std::string m_sCompanyName;                // customer.company_name
    int32_t m_nEncCookieLen = 0;               // always 16 from this server
    char m_abEncCookie[kZekEncCookieSize] = {};  // customer.enc_cookie; all zero when null
    std::string m_sAccountNum;                 // customer.account_num
    static const ApiRecordLayout& Layout();
};
struct ZekJobSelectAccountResp {
    static const ApiRecordLayout& Layout();
};
struct ZekJobSelectAccountList {
    static const ApiRecordLayout& Layout();
};

// ---- ZekJobSelectClient: the client whose data the job archives ----

// 32 bytes, the cookie's length rounded up to 4, and the four texts.  The
// escrowed keys (fields 5 to 8) are sent only where the key-escrow setting
// asks for it; otherwise 0, empty, 0, empty.  The numbers come last; the two
// key types travel as int32, the others as longs.
struct ZekJobSelectClientReq {
    ZekJobSelectClientReq() = default;
    ZekJobSelectClientReq(const ZekJobSelectClientReq&) = default;
    ZekJobSelectClientReq& operator=(const ZekJobSelectClientReq&) = default;
    ~ZekJobSelectClientReq();  // clears the cookie and both keys

    int64_t m_lJobId = 0;
    std::string m_sClientNum;                    // qvbox.qvbox_snum
    int32_t m_nEncCookieLen = 0;                 // always 16 from this server
    char m_abEncCookie[kZekEncCookieSize] = {};  // qvbox.enc_cookie; zero bytes when none
    std::string m_sDescription;                  // qvbox.description
    int32_t m_nClientKeyType = 0;                // qvbox_enckey.box_enc_type
    std::string m_sClientKey;                    // qvbox_enckey.box_key
    int32_t m_nAccountKeyType = 0;               // qvbox_enckey.acc_enc_type
    std::string m_sAccountKey;                   // qvbox_enckey.acc_key
    int64_t m_lClientType = 0;                   // qvbox.type
    int64_t m_lCountry = 0;                      // client information 14, as a number
    int64_t m_lEmployees = 0;                    // client information 15, as a number
    int64_t m_lIndustry = 0;                     // client information 16, as a number
    static const ApiRecordLayout& Layout();
};
struct ZekJobSelectClientResp {
    static const ApiRecordLayout& Layout();
};
struct ZekJobSelectClientList {
    static const ApiRecordLayout& Layout();
};

// ---- ZekJobSelectBackupSet: the set the job starts on ----

// The mask cleared from the set's type word before it travels (bits 12 to
// 15), as backup_sets.set_type keeps it.
constexpr int32_t kZekSetTypeClearedBits = 0xF000;

// The most characters of each name part the archiving server takes.
constexpr size_t kZekSetNamePartLimit = 1022;

// 12 bytes and the three texts: the parts of the set's stored name (at most
// kZekSetNamePartLimit characters each).
struct ZekJobSelectBackupSetReq {
    int64_t m_lJobId = 0;
    int64_t m_lSetId = 0;
    int64_t m_lSetType = 0;  // the root description's type word without kZekSetTypeClearedBits
    std::string m_sNameFirst;
    std::string m_sNameMiddle;
    std::string m_sNameLast;
    static const ApiRecordLayout& Layout();
};
struct ZekJobSelectBackupSetResp {
    static const ApiRecordLayout& Layout();
};
struct ZekJobSelectBackupSetList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ZekJobInitialise_Request_Msg, ZekJobInitialiseReq, ZekJobInitialiseList, 4162, 2);
QV_DECLARE_MESSAGE(ZekJobInitialise_Response_Msg, ZekJobInitialiseResp, ZekJobInitialiseList, 4162, 2);
QV_DECLARE_MESSAGE(ZekMaxChainLen_Request_Msg, ZekMaxChainLenReq, ZekMaxChainLenList, 5214, 1);
QV_DECLARE_MESSAGE(ZekMaxChainLen_Response_Msg, ZekMaxChainLenResp, ZekMaxChainLenList, 5214, 1);
QV_DECLARE_MESSAGE(ZekJobSelectAccount_Request_Msg, ZekJobSelectAccountReq, ZekJobSelectAccountList, 4156, 1);
QV_DECLARE_MESSAGE(ZekJobSelectAccount_Response_Msg, ZekJobSelectAccountResp, ZekJobSelectAccountList, 4156, 1);
QV_DECLARE_MESSAGE(ZekJobSelectClient_Request_Msg, ZekJobSelectClientReq, ZekJobSelectClientList, 4158, 5);
QV_DECLARE_MESSAGE(ZekJobSelectClient_Response_Msg, ZekJobSelectClientResp, ZekJobSelectClientList, 4158, 5);
QV_DECLARE_MESSAGE(ZekJobSelectBackupSet_Request_Msg, ZekJobSelectBackupSetReq, ZekJobSelectBackupSetList, 4160,
                   2);
QV_DECLARE_MESSAGE(ZekJobSelectBackupSet_Response_Msg, ZekJobSelectBackupSetResp, ZekJobSelectBackupSetList, 4160,
                   2);
