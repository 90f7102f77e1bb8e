// The operator protocol's upgrade messages:
//   Upgrade (5148, version 2): whether the server's upgrade directory holds
//   a newer installation package of the web management console for a
//   platform, and the download of such a package in chunks of 4096 bytes,
//   one request per chunk (the server keeps no download state between
//   requests).  Packages are the files "app_pelo_A.B_C_D_inst.win" (".lnx",
//   ".mac") of the upgrade directory: "Upgrade Path", else "Upgrade" under
//   "Backup Root".
//   RollingUpgrade (5572, version 1): the settings of the rolling upgrade of
//   backup clients (the single row of upgrade_config, qvbox.upgrade_priority)
//   and the list of customers and clients with their client versions
//   (qvbox_cluster).
// Each is a request/response pair over the message template, made by the
// operator table for its one version; the answer carries the request's item
// record.
//
// Operations (what the handlers do; any other is refused before a handler
// sees it):
//   Upgrade         0  the request's header for the answer's header:
//                      m_lChunkIndex below 0 asks for the newest package
//                      above m_sVersion, 0 or more downloads that chunk of
//                      package m_sVersion
//   RollingUpgrade  0  the request's header and items: give the listed
//                      clients (m_lBoxID) m_lUpgradePriority, also as the
//                      default when m_lSetDefault is not 0
//                   1  the request's header: the upgrade window (whole days
//                      in the server's local time) and priority_period
//                   2  the answer's header and items: the settings, one item
//                      per customer by company name, then one per client
//                      with a qvbox_cluster row by box_id
//                   3  the answer's header, all zeros
//
// Times are seconds since 1970.  The 64-bit numbers travel as their low 32
// bits and come back sign-extended.  Every field of a new record is zero or
// empty, and the records keep their fields in memory in wire order.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// Bytes of one download chunk: chunk n starts at byte n x 4096.
constexpr int kUpgradeChunkSize = 4096;
// Platforms of m_lPlatform and their package suffixes.
constexpr int64_t kUpgradePlatformWindows = 8;  // "win"
constexpr int64_t kUpgradePlatformLinux = 9;    // "lnx"
constexpr int64_t kUpgradePlatformMac = 10;     // "mac"

// ---- Upgrade ----
// 12 bytes and the version on the wire.
struct UpgradeReq {
    int64_t m_lPlatform = 0;    // one of kUpgradePlatform*; any other value names no platform
    int64_t m_lChunkIndex = 0;  // below 0: query the newest package; else the chunk to download
    int64_t m_lFileSize = 0;    // download: the package's size as the query answered it; cuts the last chunk
    std::string m_sVersion;     // query: the requester's version; download: the package's; "a.b.c.d"
    static const ApiRecordLayout& Layout();
};
// 16 bytes, the double, the version and the chunk on the wire: 28 with an
// empty version and chunk, 4124 with a whole chunk.
struct UpgradeResp {
    int64_t m_lChunkIndex = 0;  // download: the request's; query: 1 when a newer package exists, else 0
    int64_t m_lReadLen = 0;     // download: the chunk's bytes (0 at or past the package's end), -1 when the
                                // package cannot be opened; 0 after a query
    double m_dFileSize = 0;     // query: the newest package's size (0 when none); 0 after a download
    int64_t m_lReserved = 0;    // always 0
    std::string m_sNewVersion;  // query: the newest package's "%d.%d.%d.%d"; empty when none and after a download
    // The chunk: m_lReadLen bytes when that is above 0, else none.  A reader
    // keeps at most 4096 bytes and stores the length the peer announced; an
    // answer whose announced chunk is longer is refused whole
    // (Upgrade_Response_Msg), never taken cut.
    int32_t m_nChunkLen = 0;
    char m_abChunk[kUpgradeChunkSize] = {};
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing: Upgrade carries no items either way.
struct UpgradeList {
    static const ApiRecordLayout& Layout();
};

// Puts nLength bytes of pData into the answer's chunk and m_lReadLen (pData
// may be the chunk itself, for bytes read into it in place).  A
// length below 0 or above kUpgradeChunkSize is refused: false, and the
// chunk is left empty with m_lReadLen 0.  The way to fill a chunk: the
// record's codec never sends more than kUpgradeChunkSize bytes, so an
// over-long length set by hand would go out cut.
bool SetUpgradeChunk(UpgradeResp& resp, const void* pData, int64_t nLength);
// Whether the chunk read holds the whole chunk its sender announced
// (0 to kUpgradeChunkSize bytes).
bool UpgradeChunkIsWhole(const UpgradeResp& resp);

// ---- RollingUpgrade ----
// 20 bytes on the wire.
struct RollingUpgradeReq {
    int64_t m_lSetDefault = 0;       // operation 0: not 0 = m_lUpgradePriority also becomes default_priority
    int64_t m_lUpgradePriority = 0;  // operation 0: the priority given to the listed clients
    int64_t m_lPriorityPeriod = 0;   // operation 1: the new priority_period
    int64_t m_lUpgradeStart = 0;     // operation 1: a time within the window's first day
    int64_t m_lUpgradeEnd = 0;       // operation 1: a time within the window's last day
    static const ApiRecordLayout& Layout();
};
// 20 bytes on the wire.
struct RollingUpgradeResp {
    int64_t m_lSetDefault = 0;       // always 0
    int64_t m_lDefaultPriority = 0;  // operation 2: default_priority
    int64_t m_lPriorityPeriod = 0;   // operation 2: priority_period
    int64_t m_lUpgradeStart = 0;     // operation 2: upgrade_start, 00:00:00 of the window's first day
    int64_t m_lUpgradeEnd = 0;       // operation 2: upgrade_end, 23:59:59 of the window's last day
    static const ApiRecordLayout& Layout();
};
// One customer or client; 28 bytes and four texts on the wire.
struct RollingUpgradeList {
    int64_t m_lAccountID = 0;        // customer.account_id
    std::string m_sCompanyName;      // customer.company_name
    int64_t m_lBoxID = 0;            // qvbox.box_id; in a request item the client whose priority is set
    std::string m_sQvBoxNumber;      // qvbox.qvbox_snum
    std::string m_sDescription;      // qvbox.description
    std::string m_sClientVersion;    // qvbox_cluster.client_version of the latest last_upgrade
    int64_t m_lVersionState = 0;     // against the server's client versions: -2 not four numbers, -1 below,
                                     // 0 within (both ends included), 1 above
    int64_t m_lLastUpgrade = 0;      // qvbox_cluster.last_upgrade
    int64_t m_lUpgradeStatus = 0;    // qvbox_cluster.upgrade_status
    int64_t m_lUpgradePriority = 0;  // qvbox.upgrade_priority
    int64_t m_lReserved = 0;         // always 0
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(Upgrade_Request_Msg, UpgradeReq, UpgradeList, 5148, 2);
// Reads refuse an answer whose chunk was announced longer than
// kUpgradeChunkSize: the archive's protocol error is set (the connection
// is given up) and the chunk is left empty.
class Upgrade_Response_Msg : public Api_RecordMessage {
    QV_MESSAGE_CLASS_BODY(Upgrade_Response_Msg, UpgradeResp, UpgradeList, 5148, 2);

public:
    bool Read(XDRArchive* pArchive, int nParts) override;
};
QV_DECLARE_MESSAGE(RollingUpgrade_Request_Msg, RollingUpgradeReq, RollingUpgradeList, 5572, 1);
QV_DECLARE_MESSAGE(RollingUpgrade_Response_Msg, RollingUpgradeResp, RollingUpgradeList, 5572, 1);
