// qv_operconsole: the operator console of the tests (common/operatorconsole.h)
// as a program, for a running server's operator port on this machine (the
// test key's encrypted channel, as the server of scripts/run.sh takes it).
// Prints one line per command: the table's rows, a request's answer, or
// whether the server makes a message.
//
//   qv_operconsole PORT rows
//   qv_operconsole PORT send ID VERSION OPERATION [ITEMS]
//   qv_operconsole PORT status ID VERSION
//
// Ends with 0 when the command ran (whatever the server answered), 1 when
// the connection failed, 2 on a bad command line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/asynchandler.h"
#include "api/managercleanup.h"
#include "common/cleanuppoolend.h"
#include "common/operatorconsole.h"
#include "common/testlocale.h"
#include "ombrixapi/apierror.h"
#include "process/apimessagetable.h"
#include "qvlocale/keytranslator.h"
#include "qvsystem/operator/operatormessages.h"

namespace {

int Usage(const char* pszProgram)
{
    std::fprintf(stderr,
                 "usage: %s PORT rows\n"
                 "       %s PORT send ID VERSION OPERATION [ITEMS]\n"
                 "       %s PORT status ID VERSION\n",
                 pszProgram, pszProgram, pszProgram);
    return 2;
}

// A whole decimal number, or false.
bool Number(const char* psz, int& nValue)
{
    char* pEnd = nullptr;
    const long n = std::strtol(psz, &pEnd, 10);
    if (pEnd == psz || *pEnd != 0 || n < -2147483647L || n > 2147483647L)
        return false;
    nValue = static_cast<int>(n);
    return true;
}

int Run(int argc, char** argv)
{
    int nPort = 0;
    if (argc < 3 || !Number(argv[1], nPort))
        return Usage(argv[0]);
    const std::string sCommand = argv[2];
    if (sCommand == "rows" && argc == 3) {
        for (const ApiMessageEntry* pRow : OperatorMessages().Entries()) {
            std::printf("%d %d:", pRow->nMessageId, pRow->nVersion);
            for (size_t i = 0; i < pRow->operations.Count(); ++i)
                std::printf(" %d=%d", pRow->operations[i].nOperation, pRow->operations[i].nFlags);
            std::printf("%s\n", pRow->pfnHandler != nullptr ? "" : " (no handler)");
        }
        return 0;
    }
    int nId = 0, nVersion = 0, nOperation = 0, nItems = 0;
    const bool bSend = sCommand == "send" && (argc == 6 || argc == 7) && Number(argv[3], nId) &&
                       Number(argv[4], nVersion) && Number(argv[5], nOperation) &&
                       (argc == 6 || (Number(argv[6], nItems) && nItems >= 0 && nItems <= 1000));
    const bool bStatus = sCommand == "status" && argc == 5 && Number(argv[3], nId) && Number(argv[4], nVersion);
    if (!bSend && !bStatus)
        return Usage(argv[0]);

    COperatorConsole console;
    CApiError error;
    if (!console.Connect(nPort, error)) {
        std::fprintf(stderr, "cannot connect to port %d: %s\n", nPort, error.m_sText.c_str());
        return 1;
    }
    if (bSend) {
        std::printf("%s\n", console.Send(nId, nVersion, nOperation, static_cast<size_t>(nItems)).c_str());
    } else {
        const int nKnown = console.MessageStatus(nId, nVersion);
        if (nKnown < 0)
            std::printf("error %ld: %s\n", static_cast<long>(console.LastError().m_nNumber),
                        console.LastError().m_sText.c_str());
        else
            std::printf("%s\n", nKnown == 1 ? "known" : "unknown");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    InstallKeyTranslator();
    CApiError err;
    if (!g_ResourceReader.Init(qvsystem_locale_dat, "qvsystem_locale", err)) {
        std::fprintf(stderr, "Cannot install the resource package: %s\n", err.m_sText.c_str());
        return 1;
    }
    g_ResourceReader.setLocale(icu::Locale::getEnglish());
    setCurrentLanguage("en");
    const int nResult = Run(argc, argv);
    // The connection is closed: its shutdown and the job pool end before the
    // process does.
    g_AsyncHandler.Stop();
    if (!FinishCleanupPool(g_ManagerCleanup))
        return 1;
    return nResult;
}
