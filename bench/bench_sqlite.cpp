// Reading a large catalogue file through the SQLite wrapper
// (system/sqlite/), against the same query through the plain SQLite API on a
// copy of the file with the standard header, in the same run.
//
// The catalogue is the one the import of seeded initial backups reads: table
// libinfo with four 32-bit integers, one 64-bit integer and two 16-byte
// blobs per row.  It is written once through the wrapper (its own header);
// the copy gets the standard SQLite header.
//
// - "wrapper": CSQLiteDB::Open, CreateQuery, Execute, Next per row with
//   GetInt x4, GetInt64 and GetBlob x2 into 16-byte buffers, Close; the file
//   is read through the header layer.
// - "plain": sqlite3_open_v2 (the library's default layer),
//   sqlite3_prepare_v2, sqlite3_step per row with sqlite3_column_int x4,
//   sqlite3_column_int64, sqlite3_column_blob + sqlite3_column_bytes x2 and
//   the copies, sqlite3_close.
//
// Both read from the page cache of the operating system (one untimed read of
// each file first).  A checksum of every value read is compared.  ratio =
// wrapper time / plain time (1.00 = as fast as the plain API); medians of the
// repetitions, the two ways alternating.
//
// The wrapper measures a few per cent slower (about 0.35 s per million rows):
// its getters are one call more per column than the plain API, and the header
// layer one indirect call per page read.
//
// Usage: bench_sqlite [--rows N] [--reps N] [--dir DIR] [--cpu]
//   --dir  where the two files are written (default: a new directory under
//          $TMPDIR or /tmp, removed at the end)
//   --cpu  CPU time of the measuring thread instead of elapsed time
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keytranslator.h"
#include "system/sqlite/sqlitedb.h"
#include "system/sqlite/sqliteheader.h"
#include "system/sqlite/sqlitequery.h"
#include "system/sqlite/sqlitestatement.h"
#include "system/sqlite/sqlitetransaction.h"

namespace {

constexpr const char* kSelect =
    "SELECT appl_id, dir_id, file_id, gen_id, file_size, full_sig, first_sig FROM libinfo";

bool g_bCpuTime = false;

double Now()
{
    if (g_bCpuTime) {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What one pass read: rows and a sum over every value.
struct Result {
    uint64_t nRows = 0;
    uint64_t nSum = 0;
    bool bOk = true;
};

void Add(Result& r, int64_t nValue)
{
    r.nSum = r.nSum * 31 + static_cast<uint64_t>(nValue);
}

void AddBytes(Result& r, const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        r.nSum = r.nSum * 131 + p[i];
}

bool Fail(const char* pszWhat, const CApiError& err)
{
    std::fprintf(stderr, "%s: %s\n", pszWhat, err.m_sText.c_str());
    return false;
}

// Writes the catalogue of nRows rows through the wrapper.
bool WriteCatalogue(const std::string& sPath, uint64_t nRows)
{
    CSQLiteDB db("bench catalogue");
    CApiError err;
    if (!db.Open(sPath.c_str(), err) || !db.SetSynchronousOff(err))
        return Fail("open", err);
    {
        std::unique_ptr<CSQLitePreparedStatement> p = db.CreateStatement(
            "CREATE TABLE libinfo(appl_id INTEGER, dir_id INTEGER, file_id INTEGER, gen_id INTEGER, "
            "file_size INTEGER, full_sig BLOB, first_sig BLOB)",
            err);
        if (!p || !p->Execute(err))
            return Fail("create table", err);
    }
    std::unique_ptr<CSQLiteTransaction> t = db.CreateTransaction("INSERT INTO libinfo VALUES(?, ?, ?, ?, ?, ?, ?)", err);
    if (!t)
        return Fail("insert", err);
    std::mt19937_64 rng(7);
    unsigned char full[16], first[16];
    for (uint64_t i = 0; i < nRows; ++i) {
        for (size_t k = 0; k < 16; k += 8) {
            const uint64_t a = rng(), b = rng();
            std::memcpy(full + k, &a, 8);
            std::memcpy(first + k, &b, 8);
        }
        const bool bOk = t->BindInt(1, static_cast<int32_t>(i % 7 + 1), err) &&
                         t->BindInt(2, static_cast<int32_t>(i / 100), err) &&
                         t->BindInt(3, static_cast<int32_t>(i), err) && t->BindInt(4, static_cast<int32_t>(rng() % 30), err) &&
                         t->BindInt64(5, static_cast<int64_t>(rng() % (int64_t{1} << 40)), err) &&
                         t->BindBlob(6, full, 16, false, err) && t->BindBlob(7, first, 16, false, err) && t->Execute(err);
        if (!bOk)
            return Fail("insert", err);
    }
    return true;
}

Result ReadThroughWrapper(const std::string& sPath)
{
    Result r;
    CSQLiteDB db("bench catalogue");
    CApiError err;
    if (!db.Open(sPath.c_str(), err)) {
        r.bOk = Fail("open", err);
        return r;
    }
    std::unique_ptr<CSQLitePreparedQuery> q = db.CreateQuery(kSelect, err);
    if (!q || !q->Execute(err)) {
        r.bOk = Fail("query", err);
        return r;
    }
    unsigned char full[16], first[16];
    bool bRow = false;
    while (q->Next(bRow, err) && bRow) {
        int32_t nAppl = 0, nDir = 0, nFile = 0, nGen = 0;
        int64_t nSize = 0;
        unsigned nFull = 0, nFirst = 0;
        q->GetInt(0, nAppl);
        q->GetInt(1, nDir);
        q->GetInt(2, nFile);
        q->GetInt(3, nGen);
        q->GetInt64(4, nSize);
        if (!q->GetBlob(5, full, sizeof(full), nFull, err) || !q->GetBlob(6, first, sizeof(first), nFirst, err)) {
            r.bOk = Fail("blob", err);
            return r;
        }
        ++r.nRows;
        Add(r, nAppl);
        Add(r, nDir);
        Add(r, nFile);
        Add(r, nGen);
        Add(r, nSize);
        AddBytes(r, full, nFull);
        AddBytes(r, first, nFirst);
    }
    if (bRow)
        r.bOk = Fail("step", err);
    q.reset();
    if (!db.Close(err))
        r.bOk = Fail("close", err);
    return r;
}

Result ReadThroughPlainApi(const std::string& sPath)
{
    Result r;
    sqlite3* pDb = nullptr;
    sqlite3_stmt* pStmt = nullptr;
    if (sqlite3_open_v2(sPath.c_str(), &pDb, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(pDb, kSelect, -1, &pStmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "plain: %s\n", sqlite3_errmsg(pDb));
        sqlite3_close(pDb);
        r.bOk = false;
        return r;
    }
    unsigned char full[16], first[16];
    int rc;
    while ((rc = sqlite3_step(pStmt)) == SQLITE_ROW) {
        const int32_t nAppl = sqlite3_column_int(pStmt, 0);
        const int32_t nDir = sqlite3_column_int(pStmt, 1);
        const int32_t nFile = sqlite3_column_int(pStmt, 2);
        const int32_t nGen = sqlite3_column_int(pStmt, 3);
        const int64_t nSize = sqlite3_column_int64(pStmt, 4);
        const void* pFull = sqlite3_column_blob(pStmt, 5);
        const size_t nFull = static_cast<size_t>(sqlite3_column_bytes(pStmt, 5));
        const void* pFirst = sqlite3_column_blob(pStmt, 6);
        const size_t nFirst = static_cast<size_t>(sqlite3_column_bytes(pStmt, 6));
        if (nFull > sizeof(full) || nFirst > sizeof(first)) {
            r.bOk = false;
            break;
        }
        std::memcpy(full, pFull, nFull);
        std::memcpy(first, pFirst, nFirst);
        ++r.nRows;
        Add(r, nAppl);
        Add(r, nDir);
        Add(r, nFile);
        Add(r, nGen);
        Add(r, nSize);
        AddBytes(r, full, nFull);
        AddBytes(r, first, nFirst);
    }
    if (rc != SQLITE_DONE)
        r.bOk = false;
    sqlite3_finalize(pStmt);
    sqlite3_close(pDb);
    return r;
}

bool CopyWithStandardHeader(const std::string& sFrom, const std::string& sTo)
{
    std::error_code ec;
    std::filesystem::copy_file(sFrom, sTo, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        return false;
    std::fstream f(sTo, std::ios::binary | std::ios::in | std::ios::out);
    f.write(sqliteheader::kStandardHeader, static_cast<std::streamsize>(sqliteheader::kHeaderSize));
    return f.good();
}

// Reads the file once so that both ways find it in the page cache.
void Warm(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    InstallKeyTranslator();
    if (!InstallBenchResources())
        return 1;
    uint64_t nRows = 1000000;
    unsigned nReps = 5;
    std::string sDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rows" && i + 1 < argc)
            nRows = std::max<uint64_t>(1, std::strtoull(argv[++i], nullptr, 10));
        else if (arg == "--reps" && i + 1 < argc)
            nReps = std::max(1u, static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10)));
        else if (arg == "--dir" && i + 1 < argc)
            sDir = argv[++i];
        else if (arg == "--cpu")
            g_bCpuTime = true;
        else {
            std::fprintf(stderr, "usage: %s [--rows N] [--reps N] [--dir DIR] [--cpu]\n", argv[0]);
            return 2;
        }
    }
    bool bOwnDir = false;
    if (sDir.empty()) {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string sTemplate = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") + "/bench_sqlite_XXXXXX";
        if (mkdtemp(sTemplate.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        sDir = sTemplate;
        bOwnDir = true;
    }
    const std::string sOwn = sDir + "/catalogue.db";
    const std::string sStandard = sDir + "/catalogue-standard.db";
    std::filesystem::remove(sOwn);

    const double tWrite = Now();
    if (!WriteCatalogue(sOwn, nRows) || !CopyWithStandardHeader(sOwn, sStandard)) {
        std::fprintf(stderr, "cannot prepare the files in %s\n", sDir.c_str());
        return 1;
    }
    const double dWrite = Now() - tWrite;
    std::printf("catalogue: %llu rows, %.1f MiB, written through the wrapper in %.2f s; median of %u, %s\n",
                static_cast<unsigned long long>(nRows),
                static_cast<double>(std::filesystem::file_size(sOwn)) / (1 << 20), dWrite, nReps,
                g_bCpuTime ? "CPU time" : "elapsed time");
    Warm(sOwn);
    Warm(sStandard);

    std::vector<double> wrapper, plain;
    Result rWrapper, rPlain;
    for (unsigned i = 0; i < nReps; ++i) {
        double t0 = Now();
        rWrapper = ReadThroughWrapper(sOwn);
        wrapper.push_back(Now() - t0);
        t0 = Now();
        rPlain = ReadThroughPlainApi(sStandard);
        plain.push_back(Now() - t0);
        if (!rWrapper.bOk || !rPlain.bOk || rWrapper.nRows != nRows || rWrapper.nRows != rPlain.nRows ||
            rWrapper.nSum != rPlain.nSum) {
            std::fprintf(stderr, "the two ways read different data (%llu / %llu rows)\n",
                         static_cast<unsigned long long>(rWrapper.nRows), static_cast<unsigned long long>(rPlain.nRows));
            return 1;
        }
    }
    const double dWrapper = Median(wrapper), dPlain = Median(plain);
    std::printf("%-8s %9s %12s\n", "way", "seconds", "rows/s");
    std::printf("%-8s %9.3f %12.0f\n", "wrapper", dWrapper, static_cast<double>(nRows) / dWrapper);
    std::printf("%-8s %9.3f %12.0f\n", "plain", dPlain, static_cast<double>(nRows) / dPlain);
    std::printf("ratio wrapper/plain: %.2f\n", dWrapper / dPlain);
    PrintRatioLine("catalogue read, " + std::to_string(nRows) + " rows", "plain SQLite API", dWrapper / dPlain);

    std::filesystem::remove(sOwn);
    std::filesystem::remove(sStandard);
    if (bOwnDir)
        std::filesystem::remove(sDir);
    return 0;
}
