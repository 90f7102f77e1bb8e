// A mail with one large attachment (16 and 256 MiB of random bytes) sent by
// the server's SMTP client with TLS (CSmtpSSLConnect, STARTTLS, the
// certificate checked against a CA of the run's own, LOGIN) to the
// distribution's Exim on a loopback port (tests/common/eximserver.h, no
// size limit, delivery to a maildir), against Debian's swaks sending the
// same file the same way (--tls --tls-verify, LOGIN, --attach) in the same
// run.  Timed from the connect to the answer of QUIT; every delivered mail
// is read back and its attachment decoded and compared with the file
// (untimed).  And the MIME encoding alone: the attachment part's body
// (CSMTPBodyPart::GetBody: the file read whole, base64 in lines of 76 with
// CR LF) against coreutils `base64 -w 76 FILE > /dev/null`.
//
// ratio = our time / the reference's (larger is slower); growth = our time
// per MiB at that size / at the smallest.  The median of --reps runs.
//
// Usage: bench_mailsend [--quick] [--mib N] [--reps N] [--dir DIR]
//   defaults: 16 and 256 MiB, 1 repetition, a directory below $TMPDIR or
//   /tmp; --quick: 4 and 16 MiB; --mib N: that size alone.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "benchshell.h"
#include "common/eximserver.h"
#include "system/notify/smtpmessage.h"
#include "system/notify/smtpsslconnect.h"

namespace {

constexpr const char* kSwaks = "/usr/bin/swaks";
constexpr const char* kFrom = "server@example.com";
constexpr const char* kTo = "ops@example.com";

std::string ReadWhole(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::string s;
    in.seekg(0, std::ios::end);
    s.resize(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())));
    in.seekg(0);
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
}

// n random bytes into the file; false when it cannot be written.
bool WriteRandomFile(const std::string& sPath, size_t n)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(n);
    std::vector<uint64_t> block(1 << 16);
    for (size_t nDone = 0; nDone < n;) {
        for (uint64_t& x : block)
            x = random();
        const size_t nPiece = std::min(n - nDone, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(nPiece));
        nDone += nPiece;
    }
    return out.good();
}

// The base64 text decoded, every byte outside the alphabet skipped.
std::string DecodeBase64(const char* p, size_t n)
{
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int value[256];
    std::fill(std::begin(value), std::end(value), -1);
    for (size_t i = 0; i < kAlphabet.size(); ++i)
        value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    std::string out;
    out.reserve(n / 4 * 3);
    uint32_t nBits = 0;
    int nCount = 0;
    for (size_t i = 0; i < n; ++i) {
        const int v = value[static_cast<unsigned char>(p[i])];
        if (v < 0)
            continue;
        nBits = (nBits << 6) | static_cast<uint32_t>(v);
        if (++nCount == 4) {
            out.push_back(static_cast<char>(nBits >> 16));
            out.push_back(static_cast<char>(nBits >> 8));
            out.push_back(static_cast<char>(nBits));
            nBits = 0;
            nCount = 0;
        }
    }
    if (nCount == 3) {
        out.push_back(static_cast<char>(nBits >> 10));
        out.push_back(static_cast<char>(nBits >> 2));
    } else if (nCount == 2) {
        out.push_back(static_cast<char>(nBits >> 4));
    }
    return out;
}

// Whether the one delivered mail carries the file whole as its base64 part
// named sTitle; the mail is deleted afterwards.  Why not, on stderr.
bool DeliveredWhole(const CEximServer& exim, const std::string& sTitle, const std::string& sFile, const char* pszWho)
{
    const bool bDelivered = WaitUntil([&] { return exim.MailPaths().size() == 1; }, std::chrono::seconds(120));
    const std::vector<std::string> paths = exim.MailPaths();
    if (!bDelivered || paths.size() != 1) {
        std::fprintf(stderr, "%s: %zu mails delivered, not 1\n%s\n", pszWho, paths.size(), exim.Log().c_str());
        exim.RemoveMails();
        return false;
    }
    const std::string sMail = ReadWhole(paths[0]);
    exim.RemoveMails();
    // The part: after its header (which names the file) up to the next
    // boundary line.
    const size_t nName = sMail.find(sTitle);
    const size_t nStart = nName == std::string::npos ? nName : sMail.find("\n\n", nName);
    const size_t nEnd = nStart == std::string::npos ? nStart : sMail.find("\n--", nStart + 2);
    if (nEnd == std::string::npos) {
        std::fprintf(stderr, "%s: no attachment part named %s in the mail\n", pszWho, sTitle.c_str());
        return false;
    }
    if (DecodeBase64(sMail.data() + nStart, nEnd - nStart) != ReadWhole(sFile)) {
        std::fprintf(stderr, "%s: the delivered attachment differs from %s\n", pszWho, sFile.c_str());
        return false;
    }
    return true;
}

// One mail through the server's client; its seconds, or -1 with the error
// on stderr.
double SendOurs(const CEximServer& exim, const std::string& sFile, const std::string& sTitle)
{
    const BenchClock::time_point t = BenchClock::now();
    CSmtpSSLConnect client(CSmtpSSLConnect::kStartTls, false);
    client.SetCaFile(exim.CaFile());
    CSMTPMessage message;
    message.m_From = CSMTPAddress("Backup Server", kFrom);
    message.m_sSubject = "Standby restore report";
    message.AddRecipient(CSMTPAddress(kTo));
    message.SetText("The report is attached.\n");
    bool bOk = message.AddAttachment(sTitle, sFile) &&
               client.ConnectWithAuthFallback("localhost", CEximServer::kUser, CEximServer::kPassword,
                                              exim.StartTlsPort(), nullptr) &&
               client.TlsActive() && client.SendMessage(message);
    bOk = client.Disconnect(true) && bOk;
    const double dSeconds = SecondsSince(t);
    if (!bOk) {
        std::fprintf(stderr, "our send failed: %s\n%s\n", client.GetLastError().m_sText.c_str(), exim.Log().c_str());
        return -1;
    }
    return dSeconds;
}

double SendSwaks(const CEximServer& exim, const std::string& sFile)
{
    const std::string sCommand =
        std::string(kSwaks) + " --server localhost --port " + std::to_string(exim.StartTlsPort()) +
        " --tls --tls-verify --tls-ca-path " + Quoted(exim.CaFile()) + " --auth LOGIN --auth-user " +
        CEximServer::kUser + " --auth-password " + Quoted(CEximServer::kPassword) + " --from " + kFrom +
        " --to " + kTo + " --header 'Subject: Standby restore report' --body 'The report is attached.'" +
        " --attach-type application/octet-stream --attach @" + Quoted(sFile) + " --suppress-data";
    return TimeShell(sCommand);
}

}  // namespace

int main(int argc, char** argv)
{
    CBenchOptions opt{0, 1, 0};
    bool bQuick = false;
    std::string sDir;
    std::vector<size_t> sizes = {16, 256};
    for (int i = 1; i < argc; ++i) {
        const std::string sArg = argv[i];
        if (sArg == "--mib" && i + 1 < argc) {
            sizes = {std::strtoul(argv[++i], nullptr, 10)};
        } else if (!TakeRunOption(argc, argv, i, opt, bQuick, sDir)) {
            std::fprintf(stderr, "usage: %s [--quick] [--mib N] [--reps N] [--dir DIR]\n", argv[0]);
            return 2;
        }
    }
    if (bQuick && sizes.size() > 1)
        sizes = {4, 16};
    if (const char* pszWhy = CEximServer::SkipReason()) {
        std::fprintf(stderr, "%s\n", pszWhy);
        return 1;
    }
    if (access(kSwaks, X_OK) != 0) {
        std::fprintf(stderr, "swaks is not installed (scripts/bench.sh installs it)\n");
        return 1;
    }
    if (!InstallBenchResources())
        return 1;
    const bool bOwnDir = sDir.empty();
    if (bOwnDir)
        sDir = MakeScratchDir("bench_mailsend");
    std::filesystem::create_directories(sDir);

    CEximServer exim;
    exim.SetMainSettings("message_size_limit = 0\n");
    if (!exim.Start()) {
        std::fprintf(stderr, "Exim did not start:\n%s\n", exim.Log().c_str());
        return 1;
    }

    struct SRow {
        size_t nMiB;
        double dOurs, dSwaks, dEncode, dBase64;
    };
    std::vector<SRow> rows;
    bool bFailed = false;
    for (const size_t nMiB : sizes) {
        const std::string sTitle = "report-" + std::to_string(nMiB) + ".bin";
        const std::string sFile = sDir + "/" + sTitle;
        if (!WriteRandomFile(sFile, nMiB << 20)) {
            std::fprintf(stderr, "cannot write %s\n", sFile.c_str());
            return 1;
        }
        std::vector<double> ours, swaks, encode, base64;
        for (unsigned nRep = 0; nRep < opt.nReps && !bFailed; ++nRep) {
            const double dOurs = SendOurs(exim, sFile, sTitle);
            bFailed = dOurs < 0 || !DeliveredWhole(exim, sTitle, sFile, "ours");
            ours.push_back(dOurs);
            const double dSwaks = bFailed ? -1 : SendSwaks(exim, sFile);
            bFailed = bFailed || dSwaks < 0 || !DeliveredWhole(exim, sTitle, sFile, "swaks");
            swaks.push_back(dSwaks);

            CSMTPBodyPart part;
            std::string sBody;
            const BenchClock::time_point t = BenchClock::now();
            const bool bEncoded = part.SetAttachment(sFile) && part.GetBody(sBody);
            encode.push_back(SecondsSince(t));
            if (!bEncoded || sBody.size() != ((nMiB << 20) + 2) / 3 * 4 + ((nMiB << 20) + 56) / 57 * 2) {
                std::fprintf(stderr, "the encoded part is %zu bytes\n", sBody.size());
                bFailed = true;
            }
            base64.push_back(TimeShell("base64 -w 76 " + Quoted(sFile) + " > /dev/null"));
            bFailed = bFailed || base64.back() < 0;
        }
        std::filesystem::remove(sFile);
        if (bFailed)
            break;
        rows.push_back({nMiB, Median(ours), Median(swaks), Median(encode), Median(base64)});
    }
    exim.Stop();
    if (bOwnDir)
        std::filesystem::remove_all(sDir);
    if (bFailed)
        return 1;

    std::printf("| MiB | TLS send s | swaks s | ratio | growth | encode s | base64 s | ratio | growth |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const SRow& row : rows) {
        const SRow& first = rows.front();
        const double dSendGrowth = PerItemGrowth(first.nMiB, first.dOurs, row.nMiB, row.dOurs);
        const double dEncodeGrowth = PerItemGrowth(first.nMiB, first.dEncode, row.nMiB, row.dEncode);
        std::printf("| %zu | %.3f | %.3f | %.2f | %.2f | %.3f | %.3f | %.2f | %.2f |\n", row.nMiB, row.dOurs,
                    row.dSwaks, row.dOurs / row.dSwaks, dSendGrowth, row.dEncode, row.dBase64,
                    row.dEncode / row.dBase64, dEncodeGrowth);
        const std::string sSize = std::to_string(row.nMiB) + " MiB attachment";
        NoteRatio("TLS client to Exim, " + sSize, "swaks over STARTTLS", row.dOurs / row.dSwaks, dSendGrowth);
        NoteRatio("MIME encoding, " + sSize, "base64 -w 76", row.dEncode / row.dBase64, dEncodeGrowth);
    }
    PrintRatioLines();
    return 0;
}
