// The client version report (report type 4): for every client the row's
// selection admits, what the client last reported about itself (table
// qvclientinfo: type, version, database version, operating system, the time
// the information arrived), whether it is compatible with this server, and
// six summary tables counting the clients by compatibility, operating
// system and client kind.  The clients come from the operator's customer
// tree (ListTreeCustomers in the row's order_by; 5 is captioned as 1),
// filtered in memory; one attribute query per client on one connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvsystem/reports/reportgenerator.h"

// One reported client.
struct ClientVersionRow {
    std::string account_num;
    std::string company_name;
    std::string qvbox_snum;
    std::string type_text;                 // GetClientTypeDisplayName
    std::string version = "N/A";           // attribute 4
    std::string compatibility = "N/A";     // the translated yes or no
    std::string os_text;                   // attribute 9
    std::string info_received;             // attribute 10, as a date
    std::string os_family = "WINDOWS";     // attribute 11
    std::string required_system_version;   // attribute 8
    std::string db_version;                // attribute 5
    std::string client_type;               // attribute 6
    int32_t grid_nodes = 0;                // attribute 12
};

class CClientVersionReport : public ReportGenerator {
public:
    explicit CClientVersionReport(const ScheduledReportRow& row);
    ~CClientVersionReport() override;

    // False with the database error when the client list or an attribute
    // query fails; true without a file when no client is reported.
    bool Generate(std::vector<std::string>& paths) override;

    bool WriteHtml(const std::string& sPath);
    bool WriteCsv(const std::string& sPath);

    const std::vector<ClientVersionRow>& Rows() const { return m_Rows; }

    std::vector<ClientVersionRow> m_Rows;
    int32_t m_nNeedUpgrade = 0;
    int32_t m_nNeedUpgradeDb = 0;
    int32_t m_nCompatible = 0;
    int32_t m_nInfoAvailable = 0;
    int32_t m_nInfoNotAvailable = 0;
    int32_t m_nWindows = 0;
    int32_t m_nLinux = 0;
    int32_t m_nMac = 0;
    int32_t m_nAndroid = 0;
    int32_t m_nIos = 0;
    int32_t m_nWindowsMobile = 0;
    int32_t m_nWindowsConsumer = 0;
    int32_t m_nWindowsStandalone = 0;
    int32_t m_nWindowsGrid = 0;
    int32_t m_nLinuxRedHat = 0;
    int32_t m_nLinuxSuse = 0;
    int32_t m_nLinuxCentOs = 0;
    int32_t m_nMacNotebook = 0;
    int32_t m_nMacPpc = 0;
    int32_t m_nMacI386 = 0;

private:
    // Moves the counters of one row (operating system, Windows kind,
    // compatibility; bDbUpgrade: its database version holds "(").
    void Count(ClientVersionRow& row, bool bDbUpgrade);
};

// The display text of a client type code (nGridNodes 2 or more names a grid
// client); an unknown code is shown as it is, an empty one as "N/A".
std::string GetClientTypeDisplayName(const std::string& sCode, const std::string& sOsText, int nGridNodes);
// Cuts the operating-system text before its first "(" and, for the family
// "Linux" and a text without "Linux", shows it as "Linux (" text ")".
void NormalizeClientOsText(ClientVersionRow& row);
// True when the client's version is not below the lowest client version of
// its kind (Windows for a text with "Windows", else the other clients') and
// this server is not below the client's required server version.  Parts
// that do not read count as 0.
bool IsClientVersionCompatible(const ClientVersionRow& row);
