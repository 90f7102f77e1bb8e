// bench_library: the library's bookkeeping at 1,000, 10,000 and 100,000
// files, half of them held by two clients, against outside references in
// the same run.
//
// Setup (untimed): N contents of 2 KiB; the first N/2 are held by two
// clients of one account (a stored generation in a set of each), the rest by
// the first client alone; private_files remembers the second client's shared
// copies and the unique ones.  Plain copies of the same contents, one file
// each (1.5 N files), for rdfind.
//
// - link: the new-library step for the first client's shared copies, then
//   the hand-over of each entry (candidate selection, the link pass set by
//   set, the lib_files rows and the private_files removals) until the last
//   link and row, against rdfind -makehardlinks true over plain copies of
//   the same files;
// - write pass: the size store's pass over as many changed sets (and their
//   clients' rows) against one psql run updating the same rows;
// - lookups: the lookup service's answer to a question for each file, on
//   one thread and on 16, against psql running the same SELECTs
//   (CPublicThread::FillResponse: the entries of the first signature and
//   size, then the candidate copies; setting 94 lowered to 1 KiB so that the
//   2 KiB files ask for both).
//
// The run fails unless every shared copy of the second client is linked
// with its row and nothing is left or failed.  files/s count the N files;
// statements per file count the N/2 shared ones; ratio = (entries + links)
// / rdfind; psql's start and connect are taken out of its times (the write
// pass's reference: the median of three runs, each with the start measured
// just before it); growth = time per file at that size over that at the
// smallest (1.00: linear).
//
// Statements are counted in the server's log (log_statement = all, set on
// the bench's own cluster for the whole run, so every timed way pays for
// its lines); with a server from the environment they are not counted.
//
// The statements per shared file: the entry's activation after its stub,
// one each; the rest go many to a statement: the entries of a chunk of 200
// tasks read with one query and the new ones inserted with one, the
// candidates of 200 entries with one query, the lib_files rows and the
// private_files removals in runs of 500 (a removal and an insert in one
// transaction), against no database work at all for rdfind.  The record
// runs stay linear through the path indexes of
// sql/513_library_record_indexes.sql and the span of clients each run
// names.  The write pass is one UPDATE per 1,000 changed sets (their
// changes as arrays) and one transaction per 1,000 client rows, where psql
// sends one UPDATE for all rows; the batch's span of box_ids keeps each
// statement on the key's index.  The lookups are two SELECTs each as psql's
// are: on one thread slower than psql (psql keeps one session and sends the
// text; each answer takes a pooled connection, binds and builds the
// response), on the service's 16 workers several times faster than psql's
// one session.
//
// Usage: bench_library [--quick] [--files N] [--dir DIR]
//   (scripts/bench-library.sh installs rdfind and builds the program)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchcommon.h"
#include "benchratio.h"
#include "benchclock.h"
#include "benchcluster.h"
#include "benchpaths.h"
#include "common/overridesettings.h"
#include "common/queueinglibraryhost.h"
#include "common/runprogram.h"
#include "common/storedfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvsystem/director/director.h"
#include "system/library/checklink.h"
#include "system/library/libraryrecords.h"
#include "system/library/linklibrary.h"
#include "system/library/newlibrary.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/libraryservice/publicthread.h"
#include "util/configids.h"

namespace fs = std::filesystem;

namespace {

using benchcluster::Env;
using benchcluster::StartCluster;
using benchcluster::StopCluster;
using Clock = BenchClock;

const std::string g_sDatabase = "qvbench_library";
constexpr int64_t kAccount = 11;
constexpr int64_t kFirstClient = 12;
constexpr int64_t kSecondClient = 22;
constexpr int64_t kSharedSet = 13;
constexpr int64_t kUniqueSet = 14;
constexpr int64_t kSecondSet = 23;
constexpr int64_t kApplication = 1;
constexpr int64_t kFilesPerDirectory = 500;
constexpr size_t kDataBytes = 2048;
constexpr int64_t kBackupTime = 1700000000;
constexpr int64_t kSetsPerClient = 100;

bool Psql(const std::string& sSQL, std::string& sOutput, const std::string& sDatabase = g_sDatabase)
{
    return RunProgram({"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", sDatabase, "-c", sSQL}, "",
                      sOutput);
}

bool PsqlFile(const std::string& sFile, std::string& sOutput)
{
    return RunProgram({"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", g_sDatabase, "-f", sFile}, "",
                      sOutput);
}

bool MakeDatabase()
{
    std::string sOutput;
    Psql("DROP DATABASE IF EXISTS " + g_sDatabase, sOutput, "postgres");
    if (!Psql("CREATE DATABASE " + g_sDatabase, sOutput, "postgres")) {
        std::fprintf(stderr, "cannot create the database: %s\n", sOutput.c_str());
        return false;
    }
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(std::string(benchpaths::SourceDir()) + "/sql"))
        if (entry.path().extension() == ".sql")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& sFile : files) {
        if (!PsqlFile(sFile, sOutput)) {
            std::fprintf(stderr, "%s: %s\n", sFile.c_str(), sOutput.c_str());
            return false;
        }
    }
    return true;
}

class CBenchDBManager : public DBManager {
public:
    CBenchDBManager() { RegisterDriver(DB_TYPE_POSTGRESQL, "libqvdb_pgsql.so"); }
    void ReportDatabaseError(int nStatus, const char* pszMessage, const char* pszStatement) override
    {
        std::fprintf(stderr, "database error %d: %s (%s)\n", nStatus, pszMessage != nullptr ? pszMessage : "",
                     pszStatement != nullptr ? pszStatement : "");
    }
};

// Statements the server has logged since the mark (0 without a log).
class CStatementCount {
public:
    explicit CStatementCount(std::string sLog) : m_sLog(std::move(sLog)) {}
    bool Known() const { return !m_sLog.empty(); }
    void Mark() { m_nOffset = Known() ? static_cast<std::streamoff>(fs::file_size(m_sLog)) : 0; }
    int64_t Since() const
    {
        if (!Known())
            return 0;
        // The server writes its lines a moment after the statement ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ifstream in(m_sLog);
        in.seekg(m_nOffset);
        int64_t n = 0;
        for (std::string sLine; std::getline(in, sLine);)
            n += sLine.find("LOG:  statement: ") != std::string::npos ||
                         sLine.find("LOG:  execute ") != std::string::npos
                     ? 1
                     : 0;
        return n;
    }

private:
    std::string m_sLog;
    std::streamoff m_nOffset = 0;
};

class NullQueues : public ILibraryQueues {
public:
    bool AddLibraryCandidate(const StoredFileRecord&) override { return false; }
    void AddReceivedFile(const StoredFileRecord&) override {}
    bool QueueLibFilesRemoval(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) override { return false; }
    bool QueuePrivateFilesRemoval(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) override
    {
        return false;
    }
    void AddStatistics(const int64_t (&)[kBackupCounters], bool) override {}
    void AddPrivateFilesAdded(int64_t) override {}
    int64_t GetPrivateFilesAdded() override { return 0; }
    void ResetPrivateFilesAdded() override {}
};

// A stored generation as a client sends it: version 23 header with the
// account-key flag, the name, a small ACL and the data.
Bytes StoredFile(const Bytes& data)
{
    const Bytes acl(32, 0x41);
    extendfs::CDataHeader h = NoCipherHeader(data.size());
    h.aclLength = acl.size();
    h.fileFlags = 0x1;
    h.fileAttributes = 0x20;
    h.streamSize = data.size() + acl.size();
    h.backupTime = kBackupTime;
    for (int n = 0; n < 16; ++n)
        h.encryptIv[n] = static_cast<unsigned char>(n + 1);
    std::memcpy(h.secondIv, h.encryptIv, 16);
    return StoredFileOf(h, "file.bin", Concat(acl, data));
}

void WriteBytes(const std::string& sPath, const Bytes& bytes)
{
    fs::create_directories(fs::path(sPath).parent_path());
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Hex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The signatures of content i: distinct per content.
void Signatures(int64_t i, unsigned char (&first)[16], unsigned char (&full)[16])
{
    for (int n = 0; n < 16; ++n) {
        first[n] = static_cast<unsigned char>((i >> (8 * (n % 8))) ^ (n < 8 ? 0x11 : 0x5C));
        full[n] = static_cast<unsigned char>((i >> (8 * (n % 8))) ^ (n < 8 ? 0x77 : 0xA3));
    }
}

LibraryTask Task(int64_t nClient, int64_t nSet, int64_t nFile, int64_t nContent, int64_t nWant)
{
    LibraryTask task;
    task.nAccountId = kAccount;
    task.nClientId = nClient;
    task.nSetId = nSet;
    task.nApplicationId = kApplication;
    task.nDirectoryId = 1 + nFile / kFilesPerDirectory;
    task.nFileId = nFile + 1;
    task.nGeneration = 1;
    task.nFileSize = static_cast<int64_t>(kDataBytes);
    task.nBackupTime = kBackupTime;
    task.nPublicId = -1;
    task.nFlags = nWant;
    Signatures(nContent, task.firstSig, task.fullSig);
    return task;
}

std::string Logical(const LibraryTask& t)
{
    std::string s;
    g_sPathManager.GetSetPath(s, t.nAccountId, t.nClientId, t.nSetId, t.nApplicationId, t.nDirectoryId, t.nFileId,
                              t.nGeneration);
    return s;
}

bool Exec(ApiDatabase& db, const std::string& sSQL)
{
    if (db.ExecuteSQL(sSQL.c_str(), 0) == 0)
        return true;
    std::fprintf(stderr, "%s: %s\n", sSQL.substr(0, 200).c_str(), db.GetErrorString());
    return false;
}

// Rows as VALUES lists, 1,000 to a statement.
bool InsertRows(ApiDatabase& db, const std::string& sHead, const std::vector<std::string>& values)
{
    for (size_t n = 0; n < values.size(); n += 1000) {
        std::string sSQL = sHead + " VALUES ";
        for (size_t k = n; k < std::min(values.size(), n + 1000); ++k)
            sSQL += (k > n ? ", " : "") + values[k];
        if (!Exec(db, sSQL))
            return false;
    }
    return true;
}

std::string RowOf(const LibraryTask& t)
{
    return "(decode('" + Hex(t.firstSig, 16) + "', 'hex'), decode('" + Hex(t.fullSig, 16) + "', 'hex'), " +
           std::to_string(t.nAccountId) + ", " + std::to_string(t.nClientId) + ", " + std::to_string(t.nSetId) +
           ", " + std::to_string(t.nApplicationId) + ", " + std::to_string(t.nDirectoryId) + ", " +
           std::to_string(t.nFileId) + ", " + std::to_string(t.nGeneration) + ", 1, " +
           std::to_string(t.nFileSize) + ", " + std::to_string(t.nBackupTime) + ")";
}

struct SFigures {
    int64_t nFiles = 0;
    double dEntries = 0, dLinks = 0, dRdfind = 0;
    int64_t nEntryStatements = 0, nLinkStatements = 0;
    int64_t nLinked = 0;
    double dPass = 0, dPassPsql = 0;
    int64_t nSets = 0, nPassStatements = 0;
    double dLookup1 = 0, dLookup16 = 0, dLookupPsql = 0;
    int64_t nLookups = 0, nLookupStatements = 0;
};

bool RunSize(ApiDatabase& db, const std::string& sDir, int64_t nFiles, CStatementCount& count, double dPsqlStart,
             SFigures& out)
{
    out.nFiles = nFiles;
    std::string sOutput;
    for (const char* pszTable : {"public_files", "private_files", "lib_files", "qvset_size", "qvbox_size", "qvbox",
                                 "backup_sets"})
        if (!Exec(db, std::string("DELETE FROM ") + pszTable))
            return false;
    std::error_code ec;
    fs::remove_all(sDir + "/loc1", ec);
    fs::remove_all(sDir + "/plain", ec);
    fs::create_directories(sDir + "/loc1/data");
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, sDir + "/loc1", 1000000, 1LL << 40, 0, 0, 0, 0, 0), {});
    extendfs::g_ExtLinkCache.Clear();

    // Setup (untimed): contents 0 .. nShared-1 in both clients, the rest in
    // the first client's other set; private_files remembers the second
    // client's shared copies and the unique ones.
    const int64_t nShared = nFiles / 2;
    std::deque<LibraryTask> requests;
    std::vector<std::string> rows;
    std::mt19937 random(static_cast<unsigned>(nFiles));
    Bytes data(kDataBytes);
    for (int64_t i = 0; i < nFiles; ++i) {
        for (auto& b : data)
            b = static_cast<unsigned char>(random());
        const Bytes stored = StoredFile(data);
        if (i < nShared) {
            const LibraryTask first = Task(kFirstClient, kSharedSet, i, i, kLibraryWantAccount);
            const LibraryTask second = Task(kSecondClient, kSecondSet, i, i, 0);
            WriteBytes(sDir + "/loc1/" + Logical(first), stored);
            WriteBytes(sDir + "/loc1/" + Logical(second), stored);
            WriteBytes(sDir + "/plain/a/" + std::to_string(i), data);
            WriteBytes(sDir + "/plain/b/" + std::to_string(i), data);
            requests.push_back(first);
            rows.push_back(RowOf(second));
        } else {
            const LibraryTask unique = Task(kFirstClient, kUniqueSet, i, i, 0);
            WriteBytes(sDir + "/loc1/" + Logical(unique), stored);
            WriteBytes(sDir + "/plain/a/" + std::to_string(i), data);
            rows.push_back(RowOf(unique));
        }
    }
    if (!InsertRows(db,
                    "INSERT INTO private_files (first_sig, full_sig, account_id, box_id, req_id, bckappl_id, dir_id, "
                    "file_id, gen_id, add_date, file_size, backup_time)",
                    rows))
        return false;
    sync();

    // Entries: the new-library step over the first client's shared copies.
    CQueueingLibraryHost host(78);
    std::vector<CApiError> errors;
    std::vector<unsigned char> buffer(std::max(kNewLibraryBufferBytes, kLinkLibraryBufferBytes));
    count.Mark();
    Clock::time_point t = Clock::now();
    ProcessNewLibraryBatch(requests, host, errors, buffer.data());
    out.dEntries = SecondsSince(t);
    out.nEntryStatements = count.Since();
    if (host.checkLinks.size() != static_cast<size_t>(nShared)) {
        std::fprintf(stderr, "%zu entries of %lld (%s)\n", host.checkLinks.size(), static_cast<long long>(nShared),
                     errors.empty() ? "" : errors.front().m_sText.c_str());
        return false;
    }

    // The hand-over: each entry's candidates, linked set by set, then the
    // rows, until the last link and row.
    NullQueues queues;
    count.Mark();
    t = Clock::now();
    LinkTaskMap links;
    std::deque<LibraryTask> removals;
    // As the check-link worker asks: a chunk of entries with one query.
    for (size_t nFirst = 0; nFirst < host.checkLinks.size(); nFirst += kCheckLinkChunkTasks) {
        const size_t nEnd = std::min(host.checkLinks.size(), nFirst + kCheckLinkChunkTasks);
        const std::vector<CheckLinkTask> chunk(host.checkLinks.begin() + static_cast<std::ptrdiff_t>(nFirst),
                                               host.checkLinks.begin() + static_cast<std::ptrdiff_t>(nEnd));
        std::vector<std::vector<LibraryTask>> candidates;
        std::vector<std::vector<LibraryTask>> skipped;
        CApiError error;
        if (!SelectLinkCandidatesOfMany(db, chunk, candidates, skipped, error)) {
            std::fprintf(stderr, "candidates: %s\n", error.m_sText.c_str());
            return false;
        }
        for (std::vector<LibraryTask>& ofEntry : candidates) {
            for (LibraryTask& candidate : ofEntry) {
                AddLinkTask(links, candidate);
                candidate.nBackupTime = 0;
                removals.push_back(candidate);
            }
        }
    }
    while (!links.empty())
        if (!ProcessLinkLibraryPass(links, host, errors, buffer.data()))
            break;
    LibraryRecordsContext context{db, errors, queues, nullptr, [] { return false; }, kBackupTime};
    ProcessLibFiles(context, host.libraryFiles);
    ProcessPrivateFiles(context, removals);
    out.dLinks = SecondsSince(t);
    out.nLinkStatements = count.Since();
    std::string sLinked;
    Psql("SELECT count(*) FROM lib_files WHERE box_id = " + std::to_string(kSecondClient), sLinked);
    out.nLinked = std::atoll(sLinked.c_str());
    if (out.nLinked != nShared || !links.empty() || !errors.empty()) {
        std::fprintf(stderr, "%lld linked of %lld (%s)\n", static_cast<long long>(out.nLinked),
                     static_cast<long long>(nShared), errors.empty() ? "" : errors.front().m_sText.c_str());
        return false;
    }

    // rdfind over the plain copies.
    sync();
    t = Clock::now();
    if (!RunProgram({"rdfind", "-makehardlinks", "true", "-outputname", sDir + "/rdfind.txt", sDir + "/plain"}, "",
                    sOutput)) {
        std::fprintf(stderr, "rdfind: %s\n", sOutput.c_str());
        return false;
    }
    out.dRdfind = SecondsSince(t);

    // Write pass: one change on each of nFiles sets, kSetsPerClient sets a
    // client.
    {
        std::vector<std::string> sets, clients, registered, active;
        for (int64_t n = 0; n < nFiles; ++n) {
            const int64_t nBox = 1000 + n / kSetsPerClient;
            const int64_t nSet = 1 + n % kSetsPerClient;
            sets.push_back("(" + std::to_string(nBox) + ", " + std::to_string(nSet) + ", 1000, 1000)");
            active.push_back("(" + std::to_string(nBox) + ", " + std::to_string(nSet) + ", 1)");
            if (nSet == 1) {
                clients.push_back("(" + std::to_string(nBox) + ", " + std::to_string(1000 * kSetsPerClient) + ", " +
                                  std::to_string(1000 * kSetsPerClient) + ")");
                registered.push_back("(" + std::to_string(nBox) + ")");
            }
        }
        if (!InsertRows(db, "INSERT INTO qvbox (box_id)", registered) ||
            !InsertRows(db, "INSERT INTO backup_sets (box_id, req_id, active)", active) ||
            !InsertRows(db, "INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size)", sets) ||
            !InsertRows(db, "INSERT INTO qvbox_size (box_id, qv_size, prot_size)", clients))
            return false;
        CLocalQvDirector director;
        director.GetSetQvSize(1000, 1);   // the load
        for (int64_t n = 0; n < nFiles; ++n)
            director.AddBackupSize(1000 + n / kSetsPerClient, 1 + n % kSetsPerClient, 1, 1, __FILE__, __LINE__);
        count.Mark();
        t = Clock::now();
        director.UpdateBackupSize();
        out.dPass = SecondsSince(t);
        out.nPassStatements = count.Since();
        out.nSets = nFiles;
        std::string sSum;
        Psql("SELECT sum(qv_size)::bigint FROM qvset_size", sSum);
        if (std::atoll(sSum.c_str()) != nFiles * 1001) {
            std::fprintf(stderr, "the pass left %s\n", sSum.c_str());
            return false;
        }
        // psql's run is short beside its start at the smaller sizes: each of
        // three runs has a start of its own measured just before it taken
        // out, and the median counts.
        std::vector<double> runs;
        for (int nRun = 0; nRun < 3; ++nRun) {
            t = Clock::now();
            Psql("SELECT 1", sOutput);
            const double dStart = SecondsSince(t);
            t = Clock::now();
            Psql("UPDATE qvset_size SET qv_size = qv_size + 1, prot_size = prot_size + 1 WHERE box_id >= 1000; "
                 "UPDATE qvbox_size SET qv_size = qv_size + 100, prot_size = prot_size + 100 WHERE box_id >= 1000",
                 sOutput);
            runs.push_back(std::max(SecondsSince(t) - dStart, 1e-6));
        }
        out.dPassPsql = Median(runs);
    }

    // Lookups: a question for each file's contents (the second client's
    // session), on one thread and on 16, against psql with the same
    // SELECTs (the entries of the first signature and size, the candidate
    // copies).
    {
        std::vector<int64_t> contents(static_cast<size_t>(nFiles));
        for (int64_t i = 0; i < nFiles; ++i)
            contents[static_cast<size_t>(i)] = i;
        CPublicThread service;
        std::atomic<int64_t> nEntries{0};
        const auto Ask = [&](int64_t nContent) {
            LibraryLookupRequest request;
            auto pRequest = std::make_unique<BackupFileW_Request_Msg>();
            unsigned char first[16], full[16];
            Signatures(nContent, first, full);
            std::memcpy(pRequest->m_Header.m_Field6, first, 16);
            pRequest->m_Header.m_dField4 = static_cast<double>(kDataBytes);
            pRequest->m_Header.m_nAppId = kApplication;
            pRequest->m_Header.m_nDirId = 1;
            request.pRequest = std::move(pRequest);
            request.pResponse = std::make_unique<BackupFileW_Response_Msg>();
            request.nAccountId = kAccount;
            request.nClientId = kSecondClient;
            request.nSetId = kSecondSet;
            service.FillResponse(request, 2);
            nEntries += static_cast<int64_t>(
                static_cast<BackupFileW_Response_Msg*>(request.pResponse.get())->m_Items.size());
        };
        count.Mark();
        t = Clock::now();
        for (const int64_t i : contents)
            Ask(i);
        out.dLookup1 = SecondsSince(t);
        out.nLookupStatements = count.Since();
        out.nLookups = nFiles;
        if (nEntries.load() == 0) {
            std::fprintf(stderr, "no lookup found anything\n");
            return false;
        }
        std::atomic<size_t> nNext{0};
        t = Clock::now();
        std::vector<std::thread> workers;
        for (int n = 0; n < CPublicThread::kWorkers; ++n)
            workers.emplace_back([&] {
                for (size_t k; (k = nNext++) < contents.size();)
                    Ask(contents[k]);
            });
        for (std::thread& w : workers)
            w.join();
        out.dLookup16 = SecondsSince(t);

        const std::string sFile = sDir + "/lookups.sql";
        {
            std::ofstream sql(sFile);
            for (const int64_t i : contents) {
                unsigned char first[16], full[16];
                Signatures(i, first, full);
                const std::string sWhere = "first_sig = '\\x" + Hex(first, 16) + "'::bytea AND file_size = " +
                                           std::to_string(kDataBytes);
                sql << "SELECT full_sig, pub_id, COALESCE(account_id,0), COALESCE(box_id,0), status, pub_date FROM "
                       "public_files WHERE " << sWhere << ";\n"
                    << "SELECT box_id, req_id, dir_id, account_id, full_sig FROM private_files WHERE " << sWhere
                    << ";\n";
            }
        }
        t = Clock::now();
        RunProgram({"psql", "-X", "-q", "-A", "-t", "-o", "/dev/null", "-d", g_sDatabase, "-f", sFile}, "", sOutput);
        out.dLookupPsql = std::max(SecondsSince(t) - dPsqlStart, 1e-6);
    }
    g_sPathManager.GetExtendFS()->ClearLocations();
    fs::remove_all(sDir + "/loc1", ec);
    fs::remove_all(sDir + "/plain", ec);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    std::string sDir;
    for (int n = 1; n < argc; ++n) {
        const std::string sArg = argv[n];
        if (TakeSizeOption(argc, argv, n, "--files", sizes))
            continue;
        if (sArg == "--dir" && n + 1 < argc) {
            sDir = argv[++n];
        } else {
            std::fprintf(stderr, "usage: bench_library [--quick] [--files N] [--dir DIR]\n");
            return 2;
        }
    }
    std::string sWhich;
    if (!RunProgram({"sh", "-c", "command -v rdfind"}, "", sWhich)) {
        std::fprintf(stderr, "rdfind is not installed (Debian package \"rdfind\"; scripts/bench-library.sh "
                             "installs it)\n");
        return 2;
    }
    char szTemplate[] = "/tmp/qvbench_library_XXXXXX";
    if (sDir.empty()) {
        if (mkdtemp(szTemplate) == nullptr)
            return 1;
        sDir = szTemplate;
    }
    fs::create_directories(sDir);
    std::string sClusterDir;
    std::string sLog;
    if (Env("PGHOST").empty()) {
        char szCluster[] = "/tmp/qvbench_library_pg_XXXXXX";
        if (mkdtemp(szCluster) == nullptr || !StartCluster(szCluster)) {
            std::fprintf(stderr, "no PostgreSQL server\n");
            return 1;
        }
        sClusterDir = szCluster;
        sLog = sClusterDir + "/server.log";
        std::string sOutput;
        Psql("ALTER SYSTEM SET log_statement = 'all'", sOutput, "postgres");
        Psql("SELECT pg_reload_conf()", sOutput, "postgres");
    }
    int nResult = 1;
    CBenchDBManager manager;
    COverrideSettings settings;
    settings.SetLong(configid::kCommonFilesAllAccounts, 1);
    settings.SetLong(configid::kCommonFileMinKB, 1);   // the 2 KiB files ask for candidate copies too
    std::vector<SFigures> figures;
    if (MakeDatabase()) {
        const std::string sPluginDir = fs::path(benchpaths::PgSQLPlugin()).parent_path().string();
        const std::string sUser = Env("PGUSER").empty() ? "postgres" : Env("PGUSER");
        if (!manager.SetLibraryDirectory(sPluginDir.c_str()) ||
            manager.AddDatabase(0, 20, "PostgreSQL", Env("PGHOST").c_str(), "", sUser.c_str(), "",
                                g_sDatabase.c_str(), std::atol(Env("PGPORT").c_str()), nullptr) != 0) {
            std::fprintf(stderr, "cannot connect: %s\n", manager.GetLastErrorText().c_str());
        } else {
            DBManager::SetProcessManager(&manager);
            nResult = 0;
        }
    }
    if (nResult == 0) {
        extendfs::g_ExtLinkCache.SetEnabled(true);
        GetQvDirector().setSysID(CQvDirector::kPublicFileIds, 1);
        ApiDatabase* pDb = manager.GetConnection(0, true);
        std::vector<double> starts;
        std::string sOutput;
        for (int r = 0; r < 5; ++r) {
            const Clock::time_point t = Clock::now();
            Psql("SELECT 1", sOutput);
            starts.push_back(SecondsSince(t));
        }
        const double dStart = Median(starts);
        std::printf("psql start and connect: %.1f ms (taken out of the psql times)\n", dStart * 1e3);
        CStatementCount count(sLog);
        for (const int64_t nFiles : sizes) {
            SFigures f;
            if (pDb == nullptr || !RunSize(*pDb, sDir, nFiles, count, dStart, f)) {
                nResult = 1;
                break;
            }
            figures.push_back(f);
            std::fflush(stdout);
        }
    }
    const auto PerFile = [](int64_t nStatements, int64_t nFiles) {
        return nFiles > 0 ? static_cast<double>(nStatements) / static_cast<double>(nFiles) : 0.0;
    };
    std::printf("\nlink (entries for the first client's N/2 copies, then the hand-over of the second's N/2):\n");
    std::printf("%8s %9s %9s %9s %11s %11s %10s %8s %9s\n", "files", "entries s", "links s", "rdfind s",
                "files/s", "rdfind f/s", "stmts/file", "ratio", "growth");
    for (size_t n = 0; n < figures.size(); ++n) {
        const SFigures& f = figures[n];
        const double dOurs = f.dEntries + f.dLinks;
        const double dUsPerFile = dOurs / static_cast<double>(f.nFiles);
        const double dFirst = (figures[0].dEntries + figures[0].dLinks) / static_cast<double>(figures[0].nFiles);
        std::printf("%8lld %9.3f %9.3f %9.3f %11.0f %11.0f %10.1f %8.2f %9.2f\n", static_cast<long long>(f.nFiles),
                    f.dEntries, f.dLinks, f.dRdfind, static_cast<double>(f.nFiles) / dOurs,
                    static_cast<double>(f.nFiles) / f.dRdfind,
                    PerFile(f.nEntryStatements + f.nLinkStatements, f.nFiles / 2), dOurs / f.dRdfind,
                    dUsPerFile / dFirst);
    }
    std::printf("\nwrite pass (one change on each set, %lld sets a client):\n", static_cast<long long>(kSetsPerClient));
    std::printf("%8s %9s %9s %10s %8s %9s\n", "sets", "pass s", "psql s", "stmts/set", "ratio", "growth");
    for (const SFigures& f : figures)
        std::printf("%8lld %9.3f %9.3f %10.2f %8.2f %9.2f\n", static_cast<long long>(f.nSets), f.dPass, f.dPassPsql,
                    PerFile(f.nPassStatements, f.nSets), f.dPass / f.dPassPsql,
                    (f.dPass / static_cast<double>(f.nSets)) /
                        (figures[0].dPass / static_cast<double>(figures[0].nSets)));
    std::printf("\nlookups (one question per file):\n");
    std::printf("%8s %11s %11s %11s %10s %8s %8s %9s\n", "lookups", "1 thread/s", "16 thr/s", "psql/s",
                "stmts/lkp", "ratio 1", "ratio 16", "growth");
    for (const SFigures& f : figures) {
        const double dN = static_cast<double>(f.nLookups);
        std::printf("%8lld %11.0f %11.0f %11.0f %10.2f %8.2f %8.2f %9.2f\n", static_cast<long long>(f.nLookups),
                    dN / f.dLookup1, dN / f.dLookup16, dN / f.dLookupPsql, PerFile(f.nLookupStatements, f.nLookups),
                    f.dLookup1 / f.dLookupPsql, f.dLookup16 / f.dLookupPsql,
                    (f.dLookup1 / dN) / (figures[0].dLookup1 / static_cast<double>(figures[0].nLookups)));
    }
    DBManager::SetProcessManager(nullptr);
    manager.RemoveAllDatabases();
    std::string sOutput;
    Psql("DROP DATABASE IF EXISTS " + g_sDatabase, sOutput, "postgres");
    if (!sClusterDir.empty())
        StopCluster(sClusterDir);
    if (fs::path(sDir).filename().string().rfind("qvbench_library_", 0) == 0) {
        std::error_code ec;
        fs::remove_all(sDir, ec);
    }
    const SFigures& first = figures.empty() ? SFigures{} : figures.front();
    for (const SFigures& f : figures) {
        const std::string sFiles = std::to_string(f.nFiles) + " files";
        PrintRatioLine("library link, " + sFiles, "rdfind -makehardlinks", (f.dEntries + f.dLinks) / f.dRdfind,
                       PerItemGrowth(static_cast<double>(first.nFiles), first.dEntries + first.dLinks,
                                     static_cast<double>(f.nFiles), f.dEntries + f.dLinks));
        PrintRatioLine("size store write pass, " + std::to_string(f.nSets) + " sets", "psql UPDATE",
                       f.dPass / f.dPassPsql,
                       PerItemGrowth(static_cast<double>(first.nSets), first.dPass, static_cast<double>(f.nSets),
                                     f.dPass));
        const double dGrowth = PerItemGrowth(static_cast<double>(first.nLookups), first.dLookup1,
                                             static_cast<double>(f.nLookups), f.dLookup1);
        PrintRatioLine("lookups, 1 thread, " + sFiles, "psql SELECT", f.dLookup1 / f.dLookupPsql, dGrowth);
        PrintRatioLine("lookups, 16 threads, " + sFiles, "psql SELECT", f.dLookup16 / f.dLookupPsql,
                       PerItemGrowth(static_cast<double>(first.nLookups), first.dLookup16,
                                     static_cast<double>(f.nLookups), f.dLookup16));
    }
    return nResult;
}
