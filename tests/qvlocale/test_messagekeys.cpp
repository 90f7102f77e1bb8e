// Every message key the code uses has a text in every bundle of its resource
// package, with the same number and the same placeholders as in root; the
// same holds for the library's own catalogue (qvlocale/catalog.txt).
//
// Which string is a message key.  The code hands keys around in many ways
// (SetKeyError, CTranslatedLocalizedString, wrappers, ternaries, tables such
// as g_ErrorCodes), so the test does not look at the call but at the literal:
// a string literal of the code (comments do not count) is a message key when
// its whole content is upper-case words joined by '_' (at least two words,
// e.g. "QVERR_NOT_ENOUGH_DATA", "FNAME_TOOLONG_ERR") and it is not listed in
// kNotMessageKeys.  Catalogue messages are named by the objects
// ENC_MSG_<name> (or ENC_MSG_<name>_<variant>) of the code.
//
// Where the keys are searched: every .cpp and .h below the source directory
// except tests/, build*/ and hidden directories.  Keys in main/ belong to the
// command service's package, all others to the server's.
//
// How the bundles are read: as the programs read them, from the resource
// packages linked into this test (installed with CResourceReader::Init), so
// what genrb made of the fragments (escapes, comments, the concatenation of
// the fragment files) is what is checked.  Each bundle is opened on its own
// (ures_openDirect), so a key missing from a language does not seem present
// through the fallback to root.  The bundles of a package are the
// subdirectories of its fragment directory; one that the package lacks is
// reported.  The catalogue is compiled into the library as objects that can
// only be reached by name, so its source file is read in the generator's
// format instead.
//
// What is required:
//  - every key has an entry in root with a text and a number (the first
//    element of "id");
//  - every language bundle that holds message entries holds every key.  A
//    bundle with no message entry at all (only tables such as "activities")
//    takes all its messages from root, as the fragment README allows;
//  - an entry of a language has root's number and root's placeholders: the
//    set of argument indexes with their format types ("{0}", "{1,number}"),
//    as ICU's own parser reads them; styles such as "#0.00" may differ;
//  - a catalogue message used in the code has the variants of every language
//    the library can select (root for "en", de, cn), and every variant has
//    root's printf conversions in root's order.  Catalogue messages carry no
//    numbers.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/messagepattern.h>
#include <unicode/ures.h>

#include "ombrixapi/apierror.h"
#include "qvlocale/resourcereader.h"
#include "qvlocale/tools/catalogueline.h"
#include "common/buildpaths.h"

extern "C" const char qvsystem_locale_dat[];
extern "C" const char qvcmdd_locale_dat[];
extern "C" const char qvlocale_fixture_dat[];

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Finding the keys in the code.

// Literals of the key shape that name something else.
const char* const kNotMessageKeys[] = {
    "QVSHOME_DIR",  // environment variable of the install root (platform/platform.cpp)
    "QV_USER_TOOL_CONFIG",  // the user tool's settings file (usertool/toolconfig.cpp)
    "VIEW_LOGS",        // role names of the user tool's permissions texts (usertool/toolroles.cpp)
    "DATA_OPERATOR",    // (usertool/toolroles.cpp)
    "ACCOUNT_MANAGER",  // (usertool/toolroles.cpp)
    "EXPORT_CRI",       // (usertool/toolroles.cpp)
    "ROLE_ADMINISTRATOR",  // (usertool/toolroles.cpp)
    "QVCMDD_HOME_DIR",  // the command service's (main/cmdserviceprogram.h)
    "ARRLIB_BSD_ZFS_LOGLEVEL",   // environment variables of the ZFS plug-in (plugins/zfs/pluginlog.cpp)
    "ARRLIB_BSD_ZFS_LOGFILE",    // (plugins/zfs/pluginlog.cpp)
    "ARRLIB_BSD_ZFS_KNOWNHOSTS", // (plugins/zfs/settings.cpp)
    "ARRLIB_BSD_ZFS_PORT",       // (plugins/zfs/settings.cpp)
    "ARRLIB_BSD_ZFS_TIMEOUT",    // (plugins/zfs/settings.cpp)
    "ARRLIB_BSD_ZFS_MODE",       // (plugins/zfs/settings.cpp)
    "QV_TEST_SCHEDULE_PASS_SECONDS", // environment variable of the end-to-end tests (qvsystem/app/testpacing.cpp)
    "QV_TEST_FINAL_LINE_PAUSE_MS",   // environment variable of the end-to-end tests (qvsystem/app/testpacing.cpp)
    "QV_TEST_STORAGE_LOCK_SECONDS",  // environment variable of the end-to-end tests (qvsystem/app/testpacing.cpp)
    "QV_TEST_PERIODIC_PASS_SECONDS", // environment variable of the end-to-end tests (qvsystem/app/testpacing.cpp)
    "QV_TEST_SNAPSHOT_BATCH_SECONDS", // environment variable of the end-to-end tests (qvsystem/app/testpacing.cpp)
    "QV_TEST_SHORT_READS",           // environment variable of the end-to-end tests (qvsystem/app/testfaults.cpp)
    "QV_TEST_FAILED_WRITES",         // environment variable of the end-to-end tests (qvsystem/app/testfaults.cpp)
    "QV_TEST_FAILED_WRITES_PASS",    // environment variable of the end-to-end tests (qvsystem/app/testfaults.cpp)
    "QV_TEST_BILLING_PAUSE_MS",      // environment variable of the end-to-end tests (qvsystem/app/testpacing.cpp)
    "QV_TEST_SHUTDOWN_SECOND_MS",    // environment variable of the end-to-end tests (qvsystem/app/testpacing.cpp)
    "QV_TEST_STANDBY_SECOND_MS",     // environment variable of the end-to-end tests (qvsystem/app/testpacing.cpp)
    "QV_TEST_KEEPALIVE_GRACE_SECONDS", // environment variable of the end-to-end tests (qvsystem/app/testpacing.cpp)
    "QV_TEST_CLUSTER_EVENT_LOG",     // environment variable of the end-to-end tests (qvsystem/app/testeventlog.cpp)
    "QV_PGSQL_CONNECT_SECONDS",      // environment variable of the PostgreSQL plug-in (plugins/pgsql/pgsqldatabase.cpp)
    "SYSTEM_START", // activity key of the "activities" table (CResourceReader::getActivityName)
    "SYSDB_BACKUP", // activity key of the "activities" table (the system-database backup activity)
    "CLEAN_LOGS",   // activity key of the "activities" table (the log clean-up activity)
    "EXPORT_HISTORY", // activity key of the "activities" table (the customer history export)
    "CLNT_DB_BACKUP", // activity key of the "activities" table (the client-database upload)
    "CLNT_DB_RECOVERY", // activity key of the "activities" table (the client-database recovery)
    "EMPTY_TRASH", // activity key of the "activities" table (system/chain/activitytypes.cpp, system/chain/stopreport.cpp)
    "SEND_REPORTS", // activity key of the "activities" table (qvsystem/reports/sendreports.cpp)
    "DISK_REPORTS", // (qvsystem/reports/sendreports.cpp)
    "SELF_HEALING", // activity key of the "activities" table (system/chain/activitytypes.cpp, system/chain/stopreport.cpp)
    "DIR_STORE",    // magic of the directory store's header block (system/stores/dirstore.cpp)
    "DIR_META",     // magic of the directory store's record headers (system/stores/dirstore.cpp)
    "STORE_STAT", // activity key of the "activities" table (the statistics scan)
    "IMPORT_INITBACKUP", // activity key of the "activities" table (the seeded-import manager)
    "CLIENT_DELETE", // activity key of the "activities" table (the client deletion's lock and export)
    "MIGRATION_EXPORT", // activity key of the "activities" table (the migration export's lock)
    "MIGRATION_IMPORT", // activity key of the "activities" table (the client import's lock)
    "SUSPEND_STORAGE", // activity key of the "activities" table (the storage retirement)
    "STAT_SCAN", // activity key of the "activities" table (system/chain/activitytypes.cpp, system/chain/stopreport.cpp)
    "AUTO_UPGRADE", // activity key of the "activities" table (system/chain/activitytypes.cpp, system/chain/stopreport.cpp)
    "FILE_OPTIMIZE", // activity key of the "activities" table (system/chain/activitytypes.cpp, system/chain/stopreport.cpp)
    "REPLICATION_SEND", // activity key of the "activities" table (system/chain/activitytypes.cpp, system/chain/stopreport.cpp)
    "REPLICATION_RECV", // activity key of the "activities" table (system/chain/activitytypes.cpp, system/chain/stopreport.cpp)
    "REPLICATION_CHECK", // activity key of the "activities" table (the send's check lock, activity/replication/replicationsendactivity.h)
    "REPLICATION_DEL", // activity key of the "activities" table (system/chain/activitytypes.cpp, system/chain/stopreport.cpp)
    "REPLICATION_ADMIN", // activity key of the "activities" table (system/chain/activitytypes.cpp, system/chain/stopreport.cpp)
    "CUSTOMER_SHARE", // activity key of the "activities" table (the replication administration's operations)
    "QVCLIENT_SHARE", // activity key of the "activities" table (the replication administration's operations)
    "CUSTOMER_UNSHARE", // activity key of the "activities" table (the replication administration's operations)
    "QVCLIENT_UNSHARE", // activity key of the "activities" table (the replication administration's operations)
    "QVCLIENT_CHECK", // activity key of the "activities" table (the replication administration's operations)
    "SYS_VALIDATE", // activity key of the "activities" table (system/chain/activitytypes.cpp, system/chain/stopreport.cpp)
    "SYS_COMPRESS", // activity key of the "activities" table (system/chain/activitytypes.cpp, system/chain/stopreport.cpp)
    "REPLIC_SEND_HEAL", // activity key of the "activities" table (system/chain/activitytypes.cpp, system/chain/stopreport.cpp)
    "VUV_REMOTE", // activity key of the "activities" table (system/chain/activitytypes.cpp, system/chain/stopreport.cpp)
    "GENERIC_ACTIVITY", // activity key of the "activities" table (system/chain/activitytypes.cpp, system/chain/stopreport.cpp)
    "NATIVE_ARCHIVE", // activity key of the "activities" table (serv/clnt/restorerequest.cpp)
    "CDREST_USERREQ", // activity key of the "activities" table (activity/media/cdrestoreactivity.cpp)
    "CDREST_OPERREQ", // activity key of the "activities" table (activity/media/cdrestoreactivity.cpp)
    "CDREQUEST", // activity key of the "activities" table (qvsystem/operator/media/operoperatorcd.cpp)
    "APP_AUTO_UPGRADE", // activity key of the "activities" table (activity/upgrade/appupgradeactivity.cpp)
};

bool IsMessageKey(const std::string& sLiteral)
{
    // [A-Z][A-Z0-9]*(_[A-Z0-9]+)+
    if (sLiteral.empty() || !(sLiteral[0] >= 'A' && sLiteral[0] <= 'Z') || sLiteral.back() == '_' ||
        sLiteral.find('_') == std::string::npos || sLiteral.find("__") != std::string::npos)
        return false;
    for (char c : sLiteral)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return std::none_of(std::begin(kNotMessageKeys), std::end(kNotMessageKeys),
                        [&](const char* psz) { return sLiteral == psz; });
}

struct SourceToken {
    enum Kind { Literal, Identifier } eKind;
    std::string sText;  // a literal's content as written (escapes not resolved)
    int nLine;
};

bool IsIdentifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The string literals and identifiers of C++ source text, outside comments.
// Character literals, numbers with digit separators (1'000), encoding
// prefixes and raw strings are stepped over as the compiler reads them, so a
// quote inside one of them does not start or end a string.
std::vector<SourceToken> ScanTokens(const std::string& s)
{
    std::vector<SourceToken> tokens;
    const size_t n = s.size();
    size_t i = 0;
    int nLine = 1;
    auto skipTo = [&](size_t nEnd) {
        nLine += static_cast<int>(std::count(s.begin() + static_cast<std::ptrdiff_t>(i),
                                             s.begin() + static_cast<std::ptrdiff_t>(nEnd), '\n'));
        i = nEnd;
    };
    while (i < n) {
        const char c = s[i];
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            const size_t nEnd = s.find('\n', i);
            skipTo(nEnd == std::string::npos ? n : nEnd);
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const size_t nEnd = s.find("*/", i + 2);
            skipTo(nEnd == std::string::npos ? n : nEnd + 2);
            continue;
        }
        auto isDigit = [](char ch) { return ch >= '0' && ch <= '9'; };
        if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(s[i + 1]))) {
            // A preprocessing number: digits, letters, '.', exponent signs and
            // digit separators.
            ++i;
            while (i < n) {
                const char d = s[i];
                if (IsIdentifierChar(d) || d == '.')
                    ++i;
                else if ((d == '+' || d == '-') && s[i - 1] != '\0' && std::strchr("eEpP", s[i - 1]))
                    ++i;
                else if (d == '\'' && i + 1 < n && IsIdentifierChar(s[i + 1]))
                    i += 2;
                else
                    break;
            }
            continue;
        }
        bool bRaw = false;
        if (IsIdentifierChar(c)) {
            const size_t nStart = i;
            while (i < n && IsIdentifierChar(s[i]))
                ++i;
            const std::string sWord = s.substr(nStart, i - nStart);
            static const std::set<std::string> kPrefixes = {"L", "u", "U", "u8"};
            static const std::set<std::string> kRawPrefixes = {"R", "LR", "uR", "UR", "u8R"};
            if (i < n && s[i] == '"' && kRawPrefixes.count(sWord)) {
                bRaw = true;
            } else if (!(i < n && (s[i] == '"' || s[i] == '\'') && kPrefixes.count(sWord))) {
                tokens.push_back({SourceToken::Identifier, sWord, nLine});
                continue;
            }
        }
        if (i >= n)
            break;
        if (s[i] == '"' && bRaw) {
            const int nStartLine = nLine;
            const size_t nOpen = s.find('(', i + 1);
            if (nOpen == std::string::npos)
                break;
            const std::string sClose = ")" + s.substr(i + 1, nOpen - i - 1) + "\"";
            const size_t nEnd = s.find(sClose, nOpen + 1);
            if (nEnd == std::string::npos)
                break;
            tokens.push_back({SourceToken::Literal, s.substr(nOpen + 1, nEnd - nOpen - 1), nStartLine});
            skipTo(nEnd + sClose.size());
            continue;
        }
        if (s[i] == '"' || s[i] == '\'') {
            const char cQuote = s[i];
            const int nStartLine = nLine;
            std::string sContent;
            ++i;
            while (i < n && s[i] != cQuote && s[i] != '\n') {
                if (s[i] == '\\' && i + 1 < n) {
                    sContent += s.substr(i, 2);
                    skipTo(i + 2);
                    continue;
                }
                sContent += s[i++];
            }
            if (i < n && s[i] == cQuote)
                ++i;
            if (cQuote == '"')
                tokens.push_back({SourceToken::Literal, sContent, nStartLine});
            continue;
        }
        if (c == '\n')
            ++nLine;
        ++i;
    }
    return tokens;
}

// Where a key is used: "dir/file.cpp:line", in the order found.
using KeyUses = std::map<std::string, std::vector<std::string>>;

struct CodeKeys {
    KeyUses keys;       // message keys of a resource package
    KeyUses catalogue;  // names after ENC_MSG_
};

// The keys of one file's text, recorded as used at sWhere:<line>.
void CollectKeys(const std::string& sText, const std::string& sWhere, CodeKeys& out)
{
    static const std::string kCatalogueObject = "ENC_MSG_";
    for (const SourceToken& token : ScanTokens(sText)) {
        const std::string sUse = sWhere + ":" + std::to_string(token.nLine);
        if (token.eKind == SourceToken::Literal && IsMessageKey(token.sText))
            out.keys[token.sText].push_back(sUse);
        else if (token.eKind == SourceToken::Identifier && token.sText.size() > kCatalogueObject.size() &&
                 token.sText.compare(0, kCatalogueObject.size(), kCatalogueObject) == 0)
            out.catalogue[token.sText.substr(kCatalogueObject.size())].push_back(sUse);
    }
}

std::string ReadSourceFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The code's files, as paths relative to the source directory, sorted; the
// tests and the benchmark programs are no part of the program.
std::vector<std::string> CodeFiles(const fs::path& sourceDir)
{
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(sourceDir, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string sName = it->path().filename().string();
        if (it->is_directory()) {
            const bool bTop = it.depth() == 0;
            if (sName[0] == '.' || (bTop && (sName == "tests" || sName == "bench" || sName.compare(0, 5, "build") == 0)))
                it.disable_recursion_pending();
            continue;
        }
        const std::string sExt = it->path().extension().string();
        if (it->is_regular_file() && (sExt == ".cpp" || sExt == ".h"))
            files.push_back(fs::relative(it->path(), sourceDir).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// ---------------------------------------------------------------------------
// The resource packages.

struct Package {
    const char* pszName;       // ICU package name
    const void* pData;         // the package linked into the program
    const char* pszLocaleDir;  // its fragment directory, relative to the source directory
    const char* pszCodeDir;    // the code whose keys it holds; "" for all other code
};

const Package kPackages[] = {
    {"qvcmdd_locale", qvcmdd_locale_dat, "main/locale", "main/"},
    {"qvsystem_locale", qvsystem_locale_dat, "qvsystem/locale", ""},
};

const Package& PackageOfFile(const std::string& sFile)
{
    for (const Package& package : kPackages)
        if (sFile.compare(0, std::strlen(package.pszCodeDir), package.pszCodeDir) == 0)
            return package;
    return kPackages[std::size(kPackages) - 1];
}

std::string ToUtf8(const icu::UnicodeString& s)
{
    std::string sOut;
    s.toUTF8String(sOut);
    return sOut;
}

struct BundleEntry {
    bool bHasText = false;
    icu::UnicodeString sText;
    bool bHasNumber = false;
    int32_t nNumber = 0;
};

struct Bundle {
    std::string sName;
    std::string sOpenError;  // empty when the bundle was read
    std::map<std::string, BundleEntry> entries;  // the message entries of this bundle alone
};

struct UResCloser {
    void operator()(UResourceBundle* p) const { ures_close(p); }
};
using UResPtr = std::unique_ptr<UResourceBundle, UResCloser>;

// The message entries (top-level keys that begin with an upper-case letter;
// lower-case keys are tables such as "activities") of one bundle of an
// installed package, without the fallback to its parents.
Bundle ReadBundle(const char* pszPackage, const std::string& sBundle)
{
    Bundle bundle;
    bundle.sName = sBundle;
    UErrorCode nStatus = U_ZERO_ERROR;
    UResPtr pBundle(ures_openDirect(pszPackage, sBundle.c_str(), &nStatus));
    if (U_FAILURE(nStatus)) {
        bundle.sOpenError = u_errorName(nStatus);
        return bundle;
    }
    ures_resetIterator(pBundle.get());
    while (ures_hasNext(pBundle.get())) {
        nStatus = U_ZERO_ERROR;
        UResPtr pEntry(ures_getNextResource(pBundle.get(), nullptr, &nStatus));
        if (U_FAILURE(nStatus)) {
            bundle.sOpenError = u_errorName(nStatus);
            break;
        }
        const char* pszKey = ures_getKey(pEntry.get());
        if (!pszKey || !std::isupper(static_cast<unsigned char>(pszKey[0])))
            continue;
        BundleEntry& entry = bundle.entries[pszKey];

        UErrorCode nTextStatus = U_ZERO_ERROR;
        UResPtr pText(ures_getByKey(pEntry.get(), "text", nullptr, &nTextStatus));
        int32_t nLen = 0;
        const UChar* pszText = ures_getString(pText.get(), &nLen, &nTextStatus);
        if (U_SUCCESS(nTextStatus)) {
            entry.bHasText = true;
            entry.sText = icu::UnicodeString(pszText, nLen);
        }

        UErrorCode nIdStatus = U_ZERO_ERROR;
        UResPtr pId(ures_getByKey(pEntry.get(), "id", nullptr, &nIdStatus));
        const int32_t* pValues = ures_getIntVector(pId.get(), &nLen, &nIdStatus);
        if (U_SUCCESS(nIdStatus) && nLen >= 1) {
            entry.bHasNumber = true;
            entry.nNumber = pValues[0];
        }
    }
    return bundle;
}

// The bundle names of a fragment directory: its subdirectories that hold a
// fragment, root first.
std::vector<std::string> BundleNames(const fs::path& localeDir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& dir : fs::directory_iterator(localeDir, ec)) {
        if (!dir.is_directory())
            continue;
        for (const fs::directory_entry& file : fs::directory_iterator(dir.path()))
            if (file.path().extension() == ".txt") {
                names.push_back(dir.path().filename().string());
                break;
            }
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return (a == "root") != (b == "root") ? a == "root" : a < b;
    });
    return names;
}

// The placeholders of an ICU message pattern: "{index}" or "{index,type}".
// False, with the ICU status name, when the pattern does not parse.
bool Placeholders(const icu::UnicodeString& sText, std::set<std::string>& out, std::string& sError)
{
    UErrorCode nStatus = U_ZERO_ERROR;
    UParseError parseError;
    const icu::MessagePattern pattern(sText, &parseError, nStatus);
    if (U_FAILURE(nStatus)) {
        sError = u_errorName(nStatus);
        return false;
    }
    for (int32_t i = 0; i + 1 < pattern.countParts(); ++i) {
        const icu::MessagePattern::Part& part = pattern.getPart(i);
        if (part.getType() != UMSGPAT_PART_TYPE_ARG_START)
            continue;
        const icu::MessagePattern::Part& arg = pattern.getPart(i + 1);
        std::string sPlaceholder = "{" + (arg.getType() == UMSGPAT_PART_TYPE_ARG_NUMBER
                                              ? std::to_string(arg.getValue())
                                              : ToUtf8(pattern.getSubstring(arg)));
        switch (part.getArgType()) {
        case UMSGPAT_ARG_TYPE_NONE:
            break;
        case UMSGPAT_ARG_TYPE_SIMPLE: {
            std::string sType = ToUtf8(pattern.getSubstring(pattern.getPart(i + 2)));
            std::transform(sType.begin(), sType.end(), sType.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            sPlaceholder += "," + sType;
            break;
        }
        case UMSGPAT_ARG_TYPE_CHOICE:
            sPlaceholder += ",choice";
            break;
        case UMSGPAT_ARG_TYPE_PLURAL:
            sPlaceholder += ",plural";
            break;
        case UMSGPAT_ARG_TYPE_SELECT:
            sPlaceholder += ",select";
            break;
        case UMSGPAT_ARG_TYPE_SELECTORDINAL:
            sPlaceholder += ",selectordinal";
            break;
        }
        out.insert(sPlaceholder + "}");
    }
    return true;
}

template <typename Container>
std::string Join(const Container& items)
{
    std::string s;
    for (const std::string& item : items)
        s += (s.empty() ? "" : " ") + item;
    return s.empty() ? "none" : s;
}

// One key's faults, each line "<where>: <what>".
struct KeyReport {
    std::string sKey;
    std::vector<std::string> lines;
};

std::string UsesText(const std::vector<std::string>& uses)
{
    std::string s = uses.front();
    if (uses.size() > 1)
        s += " and " + std::to_string(uses.size() - 1) + " more";
    return s;
}

// Checks the keys against the bundles of a package (root first) and adds a
// report for every key with a fault; bundles that cannot be read, or a
// missing root, are reported under "(package <name>)".
void CheckPackage(const std::string& sPackage, const std::vector<Bundle>& allBundles, const KeyUses& uses,
                  std::vector<KeyReport>& reports)
{
    KeyReport packageReport{"(package " + sPackage + ")", {}};
    std::vector<Bundle> bundles;
    for (const Bundle& bundle : allBundles) {
        if (bundle.sOpenError.empty())
            bundles.push_back(bundle);
        else
            packageReport.lines.push_back(sPackage + "/" + bundle.sName + ": cannot be read (" + bundle.sOpenError +
                                          "); is the bundle listed in the package's BUNDLES?");
    }
    const bool bHasRoot = !bundles.empty() && bundles.front().sName == "root";
    if (!bHasRoot)
        packageReport.lines.push_back(sPackage + ": has no readable root bundle");
    if (!packageReport.lines.empty())
        reports.push_back(packageReport);
    if (!bHasRoot)
        return;

    // The readable bundles are checked all the same.
    const Bundle& root = bundles.front();
    for (const auto& [sKey, keyUses] : uses) {
        KeyReport report{sKey + " (" + UsesText(keyUses) + ")", {}};
        const auto itRoot = root.entries.find(sKey);
        const BundleEntry* pRoot = itRoot == root.entries.end() ? nullptr : &itRoot->second;
        std::set<std::string> rootPlaceholders;
        bool bRootParses = false;
        for (const Bundle& bundle : bundles) {
            const std::string sWhere = sPackage + "/" + bundle.sName;
            const auto it = bundle.entries.find(sKey);
            if (it == bundle.entries.end()) {
                // A bundle without any message takes all of them from root.
                if (&bundle == &root || !bundle.entries.empty())
                    report.lines.push_back(sWhere + ": missing");
                continue;
            }
            const BundleEntry& entry = it->second;
            if (!entry.bHasNumber)
                report.lines.push_back(sWhere + ": has no number (an \"id\" integer vector)");
            else if (pRoot && pRoot->bHasNumber && entry.nNumber != pRoot->nNumber)
                report.lines.push_back(sWhere + ": number " + std::to_string(entry.nNumber) + ", root has " +
                                       std::to_string(pRoot->nNumber));
            if (!entry.bHasText) {
                report.lines.push_back(sWhere + ": has no text");
                continue;
            }
            std::set<std::string> placeholders;
            std::string sError;
            if (!Placeholders(entry.sText, placeholders, sError)) {
                report.lines.push_back(sWhere + ": the text is no valid message pattern (" + sError + ")");
                continue;
            }
            if (&bundle == &root) {
                rootPlaceholders = placeholders;
                bRootParses = true;
            } else if (bRootParses && placeholders != rootPlaceholders) {
                report.lines.push_back(sWhere + ": placeholders " + Join(placeholders) + ", root has " +
                                       Join(rootPlaceholders));
            }
        }
        if (!report.lines.empty())
            reports.push_back(report);
    }
}

// ---------------------------------------------------------------------------
// The library's catalogue.

// Variant code -> text, per message name.
using Catalogue = std::map<std::string, std::map<std::string, std::string>>;

// catalog.txt as catalogue_gen reads it: name, TAB, variant code, TAB, text;
// empty lines and lines starting with '#' skipped.
Catalogue ReadCatalogue(const std::string& sText)
{
    Catalogue catalogue;
    std::istringstream in(sText);
    std::string sLine;
    while (std::getline(in, sLine)) {
        // A malformed line fails the generator, so the build would have failed.
        CatalogueLine line;
        if (ParseCatalogueLine(sLine, line) == CatalogueLineKind::Variant)
            catalogue[line.sName][line.sCode] = line.sText;
    }
    return catalogue;
}

// The printf conversions of a text in order ("%ld", "%s"), "%%" left out;
// flags, width and precision do not change the argument and are dropped.
std::vector<std::string> ConversionList(const std::string& sText)
{
    std::vector<std::string> conversions;
    const size_t n = sText.size();
    size_t i = 0;
    auto skipSet = [&](const char* pszChars) {
        while (i < n && sText[i] != '\0' && std::strchr(pszChars, sText[i]))
            ++i;
    };
    while ((i = sText.find('%', i)) != std::string::npos) {
        ++i;
        if (i < n && sText[i] == '%') {
            ++i;
            continue;
        }
        skipSet("-+ #0'");
        skipSet("0123456789*");
        if (i < n && sText[i] == '.') {
            ++i;
            skipSet("0123456789*");
        }
        std::string sLength;
        for (const char* pszLength : {"hh", "ll", "h", "l", "j", "z", "t", "L"})
            if (sText.compare(i, std::strlen(pszLength), pszLength) == 0) {
                sLength = pszLength;
                break;
            }
        i += sLength.size();
        if (i < n && sText[i] != '\0' && std::strchr("diouxXeEfFgGaAcspn", sText[i]))
            conversions.push_back("%" + sLength + sText[i++]);
    }
    return conversions;
}

// The variant codes of the languages setCurrentLanguage can select.
const char* const kCatalogueLanguages[] = {"root", "de", "cn"};

void CheckCatalogue(const Catalogue& catalogue, const KeyUses& uses, std::vector<KeyReport>& reports)
{
    const std::string kWhere = "qvlocale/catalog.txt";
    for (const auto& [sObject, objectUses] : uses) {
        // ENC_MSG_<name> or ENC_MSG_<name>_<variant>.
        auto it = catalogue.find(sObject);
        const size_t nSuffix = sObject.rfind('_');
        if (it == catalogue.end() && nSuffix != std::string::npos)
            it = catalogue.find(sObject.substr(0, nSuffix));
        KeyReport report{"ENC_MSG_" + sObject + " (" + UsesText(objectUses) + ")", {}};
        if (it == catalogue.end()) {
            report.lines.push_back(kWhere + ": no such message");
            reports.push_back(report);
            continue;
        }
        const auto& variants = it->second;
        for (const char* pszCode : kCatalogueLanguages)
            if (!variants.count(pszCode))
                report.lines.push_back(kWhere + "/" + pszCode + ": missing");
        const auto itRoot = variants.find("root");
        if (itRoot != variants.end()) {
            const std::vector<std::string> rootConversions = ConversionList(itRoot->second);
            for (const auto& [sCode, sText] : variants) {
                const std::vector<std::string> conversions = ConversionList(sText);
                if (conversions != rootConversions)
                    report.lines.push_back(kWhere + "/" + sCode + ": placeholders " + Join(conversions) +
                                           ", root has " + Join(rootConversions));
            }
        }
        if (!report.lines.empty())
            reports.push_back(report);
    }
}

std::string ReportText(const std::vector<KeyReport>& reports)
{
    std::string s;
    for (const KeyReport& report : reports) {
        s += "  " + report.sKey + "\n";
        for (const std::string& sLine : report.lines)
            s += "      " + sLine + "\n";
    }
    return s;
}

const char* const kSourceDir = buildpaths::SourceDir();

// Installs a package the way the programs do (a reader of its own, so the
// process-wide reader keeps its package and locale).
bool InstallPackage(const void* pData, const char* pszName, std::string& sError)
{
    CResourceReader reader;
    CApiError err;
    if (reader.Init(pData, pszName, err))
        return true;
    sError = err.m_sText;
    return false;
}

} // namespace

// The scanner's reading of C++ text: only real string literals count, and
// only those of the key shape.
TEST(MessageKeysTest, ScannerFindsKeysInStringLiteralsOnly)
{
    struct Case {
        const char* pszName;
        const char* pszCode;
        std::set<std::string> keys;
        std::set<std::string> catalogue = {};
    };
    const Case cases[] = {
        {"call argument", "err.SetError(1, \"QVERR_A\");", {"QVERR_A"}},
        {"table entry", "{0xC0000074, \"FNAME_TOOLONG_ERR\"},", {"FNAME_TOOLONG_ERR"}},
        {"line comment", "// fails with \"QVERR_A\"\nf(\"ERR_B\");", {"ERR_B"}},
        {"block comment", "/* \"QVERR_A\"\n */ f(\"ERR_B\");", {"ERR_B"}},
        {"comment marker in a literal", "f(\"//\", \"QVERR_A\");", {"QVERR_A"}},
        {"not of the key shape", "f(\"QVERR_\", \"QVERR_a\", \"NOUNDERSCORE\", \"QVERR_A B\", \"_QVERR_A\");", {}},
        {"not a message key", "getenv(\"QVSHOME_DIR\");", {}},
        {"escaped quotes", "f(\"a\\\"QVERR_A\\\"\", \"ERR_B\");", {"ERR_B"}},
        {"quote in a character literal", "char c = '\"'; f(\"QVERR_A\");", {"QVERR_A"}},
        {"digit separators", "int n = 1'000'000; f(\"QVERR_A\"); char c = 'x';", {"QVERR_A"}},
        {"raw string", "f(R\"x(a \" \"QVERR_A\" \" b)x\", \"ERR_B\");", {"ERR_B"}},
        {"raw string of a key", "f(R\"(QVERR_A)\");", {"QVERR_A"}},
        {"encoding prefixes", "f(u8\"QVERR_A\", L'x', u8R\"(\")\", \"ERR_B\");", {"QVERR_A", "ERR_B"}},
        {"catalogue objects",
         "ENC_MSG_PORT_IN_USE.c_str(); g(ENC_MSG_CURRENT_STORAGE_fr); f(\"ENC_MSG_\"); // ENC_MSG_Y",
         {},
         {"PORT_IN_USE", "CURRENT_STORAGE_fr"}},
    };
    for (const Case& c : cases) {
        CodeKeys found;
        CollectKeys(c.pszCode, "f.cpp", found);
        std::set<std::string> keys;
        for (const auto& entry : found.keys)
            keys.insert(entry.first);
        std::set<std::string> catalogue;
        for (const auto& entry : found.catalogue)
            catalogue.insert(entry.first);
        EXPECT_EQ(keys, c.keys) << c.pszName;
        EXPECT_EQ(catalogue, c.catalogue) << c.pszName;
    }

    CodeKeys found;
    CollectKeys("\n/* one\n two */ f(\"QVERR_A\",\n R\"(x\ny)\", \"ERR_B\");", "dir/f.cpp", found);
    EXPECT_EQ(found.keys["QVERR_A"], std::vector<std::string>{"dir/f.cpp:3"});
    EXPECT_EQ(found.keys["ERR_B"], std::vector<std::string>{"dir/f.cpp:5"});
}

// The check itself, on the test package: a key missing from a language that
// has messages, other placeholders, entries without text or number, a text
// that does not parse, a key that has no entry at all.
TEST(MessageKeysTest, CheckReportsEveryFaultOfAKey)
{
    std::string sError;
    ASSERT_TRUE(InstallPackage(qvlocale_fixture_dat, "qvlocale_fixture", sError)) << sError;
    std::vector<Bundle> bundles;
    for (const std::string& sName : BundleNames(fs::path(kSourceDir) / "tests/qvlocale/fixture"))
        bundles.push_back(ReadBundle("qvlocale_fixture", sName));
    ASSERT_EQ(bundles.size(), 3u);

    const KeyUses uses = {
        {"FX_PLAIN", {"a.cpp:1"}},        {"FX_PLACEHOLDER", {"a.cpp:2"}}, {"FX_ROOT_ONLY", {"a.cpp:3", "b.cpp:9"}},
        {"FX_NO_TEXT", {"a.cpp:4"}},      {"FX_STRING_ID", {"a.cpp:5"}},   {"FX_MALFORMED", {"a.cpp:6"}},
        {"FX_NOWHERE", {"a.cpp:7"}},      {"FX_KINDS", {"a.cpp:8"}},
    };
    std::vector<KeyReport> reports;
    CheckPackage("fx", bundles, uses, reports);

    std::map<std::string, std::vector<std::string>> byKey;
    for (const KeyReport& report : reports)
        byKey[report.sKey] = report.lines;
    const std::map<std::string, std::vector<std::string>> expected = {
        {"FX_PLACEHOLDER (a.cpp:2)", {"fx/de: placeholders {0,number}, root has {0}", "fx/zh: missing"}},
        {"FX_ROOT_ONLY (a.cpp:3 and 1 more)", {"fx/de: missing", "fx/zh: missing"}},
        {"FX_NO_TEXT (a.cpp:4)", {"fx/root: has no text", "fx/de: missing", "fx/zh: missing"}},
        {"FX_STRING_ID (a.cpp:5)",
         {"fx/root: has no number (an \"id\" integer vector)", "fx/de: missing", "fx/zh: missing"}},
        {"FX_MALFORMED (a.cpp:6)",
         {"fx/root: the text is no valid message pattern (U_PATTERN_SYNTAX_ERROR)", "fx/de: missing",
          "fx/zh: missing"}},
        {"FX_NOWHERE (a.cpp:7)", {"fx/root: missing", "fx/de: missing", "fx/zh: missing"}},
        {"FX_KINDS (a.cpp:8)", {"fx/de: missing", "fx/zh: missing"}},
    };
    EXPECT_EQ(byKey, expected) << ReportText(reports);

    // A bundle the package lacks is a fault of the package; the other
    // bundles are still checked.
    std::vector<KeyReport> withLackingBundle;
    bundles.push_back(ReadBundle("qvlocale_fixture", "fr"));
    CheckPackage("fx", bundles, uses, withLackingBundle);
    ASSERT_EQ(withLackingBundle.size(), reports.size() + 1) << ReportText(withLackingBundle);
    EXPECT_EQ(withLackingBundle[0].sKey, "(package fx)");
    EXPECT_EQ(withLackingBundle[0].lines,
              std::vector<std::string>{"fx/fr: cannot be read (U_MISSING_RESOURCE_ERROR); is the bundle listed in "
                                       "the package's BUNDLES?"});
}

TEST(MessageKeysTest, CatalogueCheckComparesVariantsAndConversions)
{
    const Catalogue catalogue = ReadCatalogue(
        "# comment\n"
        "GOOD\troot\tPort %ld: %s\n"
        "GOOD\tde\tPort %5ld: %-s (100%%)\n"
        "GOOD\tcn\t%ld %s\r\n"
        "GOOD\tfr\tPort %s: %ld\n"
        "SHORT\troot\tText\n"
        "SHORT\tde\tTexte\n");
    const KeyUses uses = {{"GOOD", {"a.cpp:1"}}, {"SHORT_de", {"a.cpp:2"}}, {"ABSENT", {"a.cpp:3"}}};
    std::vector<KeyReport> reports;
    CheckCatalogue(catalogue, uses, reports);
    std::map<std::string, std::vector<std::string>> byKey;
    for (const KeyReport& report : reports)
        byKey[report.sKey] = report.lines;
    const std::map<std::string, std::vector<std::string>> expected = {
        {"ENC_MSG_ABSENT (a.cpp:3)", {"qvlocale/catalog.txt: no such message"}},
        {"ENC_MSG_GOOD (a.cpp:1)", {"qvlocale/catalog.txt/fr: placeholders %s %ld, root has %ld %s"}},
        {"ENC_MSG_SHORT_de (a.cpp:2)", {"qvlocale/catalog.txt/cn: missing"}},
    };
    EXPECT_EQ(byKey, expected) << ReportText(reports);
}

// The catalogue-wide check: every key of the code against every bundle of
// its package, every catalogue message of the code against catalog.txt.
TEST(MessageKeysTest, EveryUsedKeyHasTheSameEntryInEveryBundle)
{
    const fs::path sourceDir(kSourceDir);

    std::map<std::string, CodeKeys> byPackage;
    CodeKeys catalogueUses;
    for (const std::string& sFile : CodeFiles(sourceDir)) {
        CodeKeys found;
        CollectKeys(ReadSourceFile(sourceDir / sFile), sFile, found);
        CodeKeys& package = byPackage[PackageOfFile(sFile).pszName];
        for (auto& [sKey, uses] : found.keys)
            package.keys[sKey].insert(package.keys[sKey].end(), uses.begin(), uses.end());
        for (auto& [sName, uses] : found.catalogue)
            catalogueUses.catalogue[sName].insert(catalogueUses.catalogue[sName].end(), uses.begin(), uses.end());
    }

    // The scan sees the keys of the client error table.
    const KeyUses& serverKeys = byPackage["qvsystem_locale"].keys;
    for (const ErrorCodeEntry* pEntry = g_ErrorCodes; pEntry->pszKey; ++pEntry)
        EXPECT_TRUE(serverKeys.count(pEntry->pszKey)) << pEntry->pszKey << " of g_ErrorCodes was not found";

    std::vector<KeyReport> reports;
    size_t nKeys = 0;
    for (const Package& package : kPackages) {
        std::string sError;
        ASSERT_TRUE(InstallPackage(package.pData, package.pszName, sError)) << package.pszName << ": " << sError;
        std::vector<Bundle> bundles;
        for (const std::string& sName : BundleNames(sourceDir / package.pszLocaleDir))
            bundles.push_back(ReadBundle(package.pszName, sName));
        CheckPackage(package.pszName, bundles, byPackage[package.pszName].keys, reports);
        nKeys += byPackage[package.pszName].keys.size();
    }
    CheckCatalogue(ReadCatalogue(ReadSourceFile(sourceDir / "qvlocale/catalog.txt")), catalogueUses.catalogue, reports);
    nKeys += catalogueUses.catalogue.size();

    EXPECT_TRUE(reports.empty())
        << "Message keys used in the code (" << nKeys << " in all) that lack an entry or disagree between "
        << "bundles.  (Keys are string literals of upper-case words joined by '_', apart from those in "
        << "kNotMessageKeys of this test, and ENC_MSG_<name> objects.)\n"
        << ReportText(reports);
}
