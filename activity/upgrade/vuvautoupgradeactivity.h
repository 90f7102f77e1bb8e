// VUVAutoUpgradeActivity (type 136, "AUTO_UPGRADE"): the upload of an
// install package to a remote standby-VM server that asked for an upgrade.
// It connects to the server over the encrypted link (never the plain
// cipher, even where the installation allows it for other links) with the
// version rule switched off (the server is too old to pass it) and posts the package as
// VUVUpgrade requests of one piece each (up to 65,536 bytes, one piece read
// ahead) with the package level: operation 1 the first piece, 0 a further
// one, 2 the one the file ends behind; a package of one piece goes as 1 and
// a 2 without an item, an empty package not at all.  It waits for no answer to them
// (installing is the server's business), only for one KeepAlive answer
// behind the last, which comes once the server has read every piece.
//
// The package must be a regular file itself: a symbolic link is not
// followed (the package choice of vuv/vuvupgrade.h offers only regular
// files of the upgrade directory).  A stop is looked for before every
// piece; one found cancels the upload and closes the link.
//
// Made by StartVUVAutoUpgrade (vuv/vuvupgrade.h), which starts it only for
// a registered server; MakeVUVAutoUpgradeActivity is the maker the server
// installs with SetVUVUpgradeStarter.
//
// Outcome (an event row of the activity, the package path added):
// "QVERR_DOWNLOAD_SUCCESS_INFO" ("Remote Qv-VUV", type 0x101) once every
// piece went out and was read; "RODOZIRIZ_DOWNLOAD_CANCELED_INF" (type
// 0x301) when the package cannot be opened, the link closed or a stop came
// before that; a read error with the package path; a connect that failed
// logs the link's error as an error line, nothing sent.
//
// Locks: the upload mutex, held by Run for the upload and its report;
// Interrupt waits on it.  A leaf.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "system/chain/systemactivity.h"

class VUVConnection;
struct VUVUpgradeList;

class VUVAutoUpgradeActivity : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 136;
    static constexpr size_t kChunkBytes = 65536;

    VUVAutoUpgradeActivity(const std::string& sAddress, int32_t nPort, const std::string& sPackage,
                           int32_t nPackageKind);
    ~VUVAutoUpgradeActivity() override;

    void Run() override;
    // Returns once no upload is under way.
    void Interrupt() override;

private:
    // The upload over the connected link; the outcome into outcome.
    void UploadPackage(CApiError& outcome);
    // Posts one VUVUpgrade request carrying a copy of the piece.
    void PostPiece(const VUVUpgradeList& piece, int32_t nOperation);
    // Posts the closing VUVUpgrade request (operation 2) without an item.
    void PostEnd();

    std::string m_sAddress;
    int32_t m_nPort;
    std::string m_sPackage;
    int32_t m_nPackageKind;
    std::shared_ptr<VUVConnection> m_pLink;
    std::mutex m_UploadMutex;
};

// The maker for SetVUVUpgradeStarter: a new activity, not started.
std::shared_ptr<CGenericActivity> MakeVUVAutoUpgradeActivity(const std::string& sAddress, int32_t nPort,
                                                             const std::string& sPackage, int32_t nPackageKind);
