// Bodies of the messages that storage nodes and group members exchange,
// against bytes written out field by field from the messages' field tables:
// a guard of the wire form across the families (field order, the width of
// each value, strings counted in bytes, character buffers counted in units
// and cut to a third of their size less one, doubles, fixed and counted byte
// blocks, item counts).  Each body is also read back into a new message,
// which must take exactly its bytes and write them again unchanged, so a
// reader that takes the fields in another order fails as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "ombrixapi/records/activitymanagementrecords.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "ombrixapi/records/grpsizeldaprecords.h"
#include "ombrixapi/records/grpstatusrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "ombrixapi/records/systemadminrecords.h"

// Named: the test programs are built as unity files.
namespace wirebodies {
namespace {

// The expected body, one wire value after the other.
struct Wire {
    // The methods below append here and return the object, so a chain of calls reads in wire
    // order. Cases with a fixed block append to it directly.
    Bytes b;
    // Negative values are spelled as their two's complement, so -2 is I(0xfffffffe). Item counts
    // in front of lists are written with it too.
    Wire& I(uint32_t n) {  // XDR int32 (a 64-bit field's low 32 bits)
        PutBE32(b, n);
        return *this;
    }
    Wire& D(double d) {  // XDR double
        PutBEDouble(b, d);
        return *this;
    }
    // The count is twice the number of characters: "Docs" gives 8, then four units. An empty
    // string still takes its count of 0. For ASCII only; other letters are spelled out with Raw.
    Wire& S(const std::string& sAscii) {  // string: byte count, UTF-16, padding
        b = ::Concat(b, ByteCountedUnits(sAscii));
        return *this;
    }
    // Differs from S only in what the count means: "B-1" has count 3 here and 6 there. Choosing
    // the wrong one for a field therefore shows in the first four bytes of that value.
    Wire& B(const std::string& sAscii) {  // character buffer: unit count, UTF-16, padding
        b = ::Concat(b, CountedUnits(sAscii));
        return *this;
    }
    // Adds neither count nor padding, so the caller writes both where the field has them. Blanks
    // in the hex only group the digits.
    Wire& Raw(const char* pszHex) {  // bytes as they go, padding included
        b = ::Concat(b, FromHex(pszHex));
        return *this;
    }
};

// Added to a small value it proves the cut: kHigh + 7 must arrive as 7. A writer that sent eight
// bytes, or the upper half, would fail.
constexpr int64_t kHigh = int64_t{1} << 32;  // lost on the wire: a 64-bit field sends its low 32 bits

struct BodyCase {
    const char* pszName;
    // Works as bit flags and goes unchanged to WriteBody, ReadBody and GetSize. With 2 the
    // expected body starts at the item count; with 3 the header's fields come before that count.
    int nParts;  // 1 header, 2 items, 3 both
    // Called twice for a case, once for the message that is filled and once for the empty one that
    // is read into, so it has to return a new object each time.
    std::function<std::unique_ptr<Abstract_Api_Structure>()> make;
    std::function<void(Abstract_Api_Structure&)> fill;
    Bytes expected;
};

template <class M>
BodyCase Case(const char* pszName, int nParts, void (*pfnFill)(M&), const Wire& wire) {
    // M is named explicitly at each call, since it could not be deduced from a lambda. The lambda
    // then converts to a plain function pointer, which works only while it captures nothing. The
    // static_cast is unchecked; it holds because make and fill come from the same M, so the two
    // must not be mixed between cases.
    return {pszName, nParts, [] { return std::unique_ptr<Abstract_Api_Structure>(new M()); },
            [pfnFill](Abstract_Api_Structure& m) { pfnFill(static_cast<M&>(m)); }, wire.b};
}

// The strict comparison leaves room for the terminator, which is copied along (size + 1 bytes). A
// text that is too long fails the test and leaves the destination untouched. ASSERT needs a
// function returning void, and it leaves only this function, not the caller.
void Copy(char* pDestination, size_t nSize, const std::string& s) {
    ASSERT_LT(s.size(), nSize);
    std::memcpy(pDestination, s.c_str(), s.size() + 1);
}
// Takes the size from the array itself, so a case cannot state a wrong one. It works on real
// arrays only; a pointer would not match.
template <size_t N>
void Copy(char (&a)[N], const std::string& s) {
    Copy(a, N, s);
}

// Within a case, neighbouring fields mostly get different values, so that two swapped fields
// change the bytes. When a field is added to a message, its value has to be inserted in the
// expected chain at its wire position, even if the fill function leaves it unset.
std::vector<BodyCase> NodeCases() {
    std::vector<BodyCase> cases;
    // The empty string between "Backup" and -2 is a field the fill function does not set: an unset
    // string is not skipped but goes as a zero count.
    cases.push_back(Case<ActivityManagement_Request_Msg>(
        "ActivityManagement request header", 1,
        [](ActivityManagement_Request_Msg& m) {
            m.m_Header.m_nActivityId = kHigh + 7;
            m.m_Header.m_nTypeOrCommand = 101;
            m.m_Header.m_sText = "Backup";
            m.m_Header.m_nAttribute = -2;
        },
        Wire().I(7).I(101).S("Backup").S("").I(0xfffffffe)));
    cases.push_back(Case<ActivityManagement_Response_Msg>(
        "ActivityManagement response header", 1,
        [](ActivityManagement_Response_Msg& m) {
            m.m_Header.m_nStateOrNewId = 1;
            m.m_Header.m_nObjectNumber = 100;
            m.m_Header.m_sOwnerName = "ab c";
            m.m_Header.m_nQueuedItems = 5;
            m.m_Header.m_nQueuedBytes = kHigh + 3;
        },
        Wire().I(1).I(100).S("ab c").I(5).I(3)));
    // The leading 1 is the item count. The counters do not travel in numeric order: pair 1, pair
    // 3, pair 2, and then the fourth double ahead of its integer. The assignments follow that
    // order, and sorting them in the message's writer would break the body.
    cases.push_back(Case<ClusterStatus_Response_Msg>(
        "ClusterStatus node list", 2,
        [](ClusterStatus_Response_Msg& m) {
            ClusterStatusList& n = m.m_Items.emplace_back();
            n.m_nNodeId = 2;
            n.m_nNodeState = 3;
            n.m_sHost = "n2";
            n.m_nPort = 8100;
            n.m_tStartTime = 1700000000;
            n.m_nSendRate = 12;
            n.m_nReceiveRate = 34;
            n.m_nActivities = 5;
            n.m_nCounter1 = 6;
            n.m_dCounter1 = 1.5;
            n.m_nCounter3 = 7;
            n.m_dCounter3 = 2.5;
            n.m_nCounter2 = 8;
            n.m_dCounter2 = 0.25;
            n.m_dCounter4 = -1;
            n.m_nCounter4 = 9;
            n.m_dCounter5 = 1024;
        },
        Wire().I(1).I(2).I(3).S("n2").I(8100).I(1700000000).I(12).I(34).I(5).I(6).D(1.5).I(7).D(2.5).I(8)
            .D(0.25).D(-1).I(9).D(1024)));
    // The 55 letters fit the buffer, as Copy checks, yet only 50 are sent and the count says 50.
    // The cut happens while writing, not when the field is filled.
    cases.push_back(Case<RestoreCD_Request_Msg>(
        "RestoreCD request header, the user name cut to 50 units", 1,
        [](RestoreCD_Request_Msg& m) {
            RestoreCDReq& r = m.m_Header;
            r.m_nRequestId = kHigh + 17;
            r.m_nState = -4;
            r.m_nDiskCount = 2;
            r.m_dPrice = 12.5;
            r.m_nBoxId = 42;
            Copy(r.m_szProduceTime, "2027-01-02");
            r.m_nNodeId = 3;
            r.m_nWriterThreads = 4;
            r.m_nOptions = 1;
            r.m_sBufferDir = "/buf";
            Copy(r.m_szUserName, std::string(55, 'u'));
            r.m_nCopies = 1;
            r.m_dUnitPrice = 0.5;
            r.m_dFixedPrice = 3;
            r.m_nKeyMode = 2;
            r.m_sKeyText = "k";
            r.m_nReason = 7;
        },
        Wire().I(17).I(0xfffffffc).I(2).D(12.5).I(42).B("2027-01-02").I(3).I(4).I(1).S("/buf")
            .B(std::string(50, 'u')).I(1).D(0.5).D(3).I(2).S("k").I(7)));
    cases.push_back(Case<QvSGetDirs_Request_Msg>(
        "QvSGetDirs request header", 1,
        [](QvSGetDirs_Request_Msg& m) {
            QvSGetDirsReq& r = m.m_Header;
            r.m_sPath = "/data";
            r.m_nParam1 = 1;
            r.m_nParam2 = -1;
            r.m_nParam3 = kHigh + 2;
            r.m_nParam4 = 4;
            r.m_sParam5 = "x";
            // Copied as raw bytes, and the same Pattern call builds the expected block, so the
            // case fails if the writer alters, counts or shortens it.
            const Bytes block = Pattern(128, 5);
            std::memcpy(r.m_abParam7, block.data(), block.size());
            r.m_nNodeId = 2;
        },
        [] {
            // A lambda called on the spot, because the block has to be appended to the bytes in
            // the middle of the chain. The empty string after "x" is again a field left unset,
            // lying between the fifth parameter and the block.
            Wire w;
            w.S("/data").I(1).I(0xffffffff).I(2).I(4).S("x").S("");
            w.b = ::Concat(w.b, Pattern(128, 5));  // 64 units as 128 bytes, no count
            return w.I(2);
        }()));
    // Header and items together: the path, then the count 2, then name and number of each entry,
    // with no marker between header and list.
    cases.push_back(Case<QvSGetDirs_Response_Msg>(
        "QvSGetDirs response header and entries", 3,
        [](QvSGetDirs_Response_Msg& m) {
            m.m_Header.m_sPath = "/data";
            m.m_Items.push_back({"a", 1});
            m.m_Items.push_back({"bc", 2});
        },
        Wire().S("/data").I(2).S("a").I(1).S("bc").I(2)));
    // The three small numbers after the activity id are the final-only flag 1, the item count 1
    // and the kind 2. Negative values stand at both ends: -5 as 0xfffffffb in the header and -17
    // as 0xffffffef in the last field.
    cases.push_back(Case<SysMonitorLog_Request_Msg>(
        "SysMonitorLog forwarded batch", 3,
        [](SysMonitorLog_Request_Msg& m) {
            m.m_Header.m_nActivityId = -5;
            m.m_Header.m_nFinalOnly = 1;
            SysMonitorLogList& l = m.m_Items.emplace_back();
            l.m_nKind = 2;
            l.m_nMark = 100;
            l.m_tTime = 1700000000;
            l.m_nElapsed = 61;
            l.m_nActivityId = 5;
            l.m_sText = "Done";
            l.m_dCounter1 = 1;
            l.m_dCounter2 = 2;
            l.m_dCounter3 = 3;
            l.m_dCounter4 = 4;
            l.m_dCounter5 = 5;
            l.m_dCounter6 = 6;
            l.m_nValue1 = kHigh + 11;
            l.m_nValue2 = 12;
            l.m_nValue3 = 13;
            l.m_nValue4 = 14;
            l.m_nValue5 = 15;
            l.m_nErrors = 16;
            l.m_nWarnings = -17;
        },
        Wire().I(0xfffffffb).I(1).I(1).I(2).I(100).I(1700000000).I(61).I(5).S("Done").D(1).D(2).D(3).D(4).D(5)
            .D(6).I(11).I(12).I(13).I(14).I(15).I(16).I(0xffffffef)));
    // Two kinds of text side by side: "node 2" is a string with count 12, "leaf" a character
    // buffer with count 4.
    cases.push_back(Case<SysStatus_Response_Msg>(
        "SysStatus row", 2,
        [](SysStatus_Response_Msg& m) {
            SysStatusList& r = m.m_Items.emplace_back();
            r.m_nKind = 51;
            r.m_nQueuedSends = 3;
            r.m_nWaitingRequests = 4;
            r.m_nConnectedSince = 1700000000;
            r.m_sText = "node 2";
            Copy(r.m_szUser, "leaf");
            r.m_nConnectionId = kHigh + 9;
        },
        Wire().I(1).I(51).I(3).I(4).I(1700000000).S("node 2").B("leaf").I(9)));
    cases.push_back(Case<StartInitImport_Request_Msg>(
        "StartInitImport request header", 1,
        [](StartInitImport_Request_Msg& m) {
            StartInitImportReq& r = m.m_Header;
            r.m_sPath = "/import";
            r.m_nAccountId = 10;
            r.m_nBoxId = 20;
            r.m_nLocationId = -1;
            Copy(r.m_szBoxNumber, "B-1");
            r.m_nMaxImports = 2;
            r.m_nThreads = 3;
            r.m_nNodeId = 1;
        },
        Wire().S("/import").I(10).I(20).I(0xffffffff).B("B-1").I(2).I(3).I(1)));
    cases.push_back(Case<StartInitImport_Response_Msg>(
        "StartInitImport listing", 3,
        [](StartInitImport_Response_Msg& m) {
            m.m_Header.m_nSuggestedLocationId = 6;
            m.m_Items.push_back({4, "Docs", 1, ""});
        },
        Wire().I(6).I(1).I(4).S("Docs").I(1).S("")));
    // The braces fill the members in declaration order, so this case also depends on that order:
    // swapping two integer members in the struct moves the values to other fields without a
    // compile error.
    cases.push_back(Case<VUVRestore_Request_Msg>(
        "VUVRestore request header", 1,
        [](VUVRestore_Request_Msg& m) {
            m.m_Header = {10, 20, 30, kHigh + 1, 2, 1};
        },
        Wire().I(10).I(20).I(30).I(1).I(2).I(1)));
    // Part 2 alone, so nothing stands in front of the count 2, and the second item follows the
    // first directly.
    cases.push_back(Case<VUVRestore_Response_Msg>(
        "VUVRestore generations", 2,
        [](VUVRestore_Response_Msg& m) {
            m.m_Items.push_back({7, 1, 3});
            m.m_Items.push_back({8, 2, -1});
        },
        Wire().I(2).I(7).I(1).I(3).I(8).I(2).I(0xffffffff)));
    cases.push_back(Case<EmptyTrash_Request_Msg>(
        "EmptyTrash request header", 1,
        [](EmptyTrash_Request_Msg& m) {
            m.m_Header.m_nNodeId = 2;
            m.m_Header.m_nLocationId = 5;
            m.m_Header.m_nDays = 7;
            m.m_Header.m_nThreads = 1;
            m.m_Header.m_sRequestedBy = "admin";
        },
        Wire().I(2).I(5).I(7).I(1).S("admin")));
    // The second to fifth values are whole numbers or fractions in the braces but doubles on the
    // wire, eight bytes each. The last is kHigh alone, whose low half is empty, so it arrives as
    // 0.
    cases.push_back(Case<ExtendFSSync_Request_Msg>(
        "ExtendFSSync changes", 2,
        [](ExtendFSSync_Request_Msg& m) {
            m.m_Items.push_back({1, 1048576, 0, 2, 0.5, 3, 0, 1, kHigh});
        },
        Wire().I(1).I(1).D(1048576).D(0).D(2).D(0.5).I(3).I(0).I(1).I(0)));
    // The longest item, mixing strings, buffers, integers and doubles. Of the 90 letters of
    // mailing text 81 remain. The closing I(0).D(0).D(0) are fields the fill function leaves
    // alone: they must start out as zero in a new item and are still sent.
    cases.push_back(Case<RestoreCD_Response_Msg>(
        "RestoreCD listed media requests, the mailing text cut to 81 units", 2,
        [](RestoreCD_Response_Msg& m) {
            RestoreCDList& r = m.m_Items.emplace_back();
            r.m_nRequestId = 9;
            Copy(r.m_szUserName, "op");
            r.m_nAccountId = kHigh + 10;
            Copy(r.m_szAccountNum, "A10");
            r.m_nBoxId = 20;
            Copy(r.m_szBoxNumber, "B20");
            r.m_nSetId = 30;
            r.m_nMediaWithoutCapacity = 1;
            r.m_sSetName = "Docs";
            Copy(r.m_szReceivedTime, "t1");
            Copy(r.m_szProduceTime, "t2");
            r.m_nState = -3;
            r.m_dPrice = 9.75;
            r.m_nDiskCount = 2;
            Copy(r.m_szMedia, "DVD");
            r.m_nOptions = 4;
            Copy(r.m_szMailing, std::string(90, 'm'));
            Copy(r.m_szTelephone, "123");
            Copy(r.m_szPerson, "P");
            r.m_nFileCount = 100;
            r.m_dFileKBytes = 2048;
            r.m_dVolumeKBytes = 4096;
            r.m_nFailedFiles = 1;
            r.m_nWritingMinutes = 12;
            r.m_sBufferDir = "/b";
            r.m_nNodeId = 2;
        },
        Wire().I(1).I(9).B("op").I(10).B("A10").I(20).B("B20").I(30).I(1).S("Docs").B("t1").B("t2").I(0xfffffffd)
            .D(9.75).I(2).B("DVD").I(4).B(std::string(81, 'm')).B("123").B("P").I(100).D(2048).D(4096).I(1).I(12)
            .S("/b").I(2).I(0).D(0).D(0)));
    cases.push_back(Case<SysCompression_Request_Msg>(
        "SysCompression request header", 1,
        [](SysCompression_Request_Msg& m) {
            m.m_Header.m_nAccountId = 10;
            m.m_Header.m_nBoxId = 20;
            m.m_Header.m_nSetId = kHigh + 30;
            m.m_Header.m_sBoxNumber = "B20";
            m.m_Header.m_sSetName = "Set";
            m.m_Header.m_nOptions = 3;
            m.m_Header.m_nThreads = 2;
            m.m_Header.m_nNodeId = 1;
        },
        Wire().I(10).I(20).I(30).S("B20").S("Set").I(3).I(2).I(1)));
    return cases;
}

std::vector<BodyCase> GroupCases() {
    std::vector<BodyCase> cases;
    // The header is not filled, so the body starts with its default 0; the 1 after it is the item
    // count.
    cases.push_back(Case<GrpReplicationStatus_Request_Msg>(
        "GrpReplicationStatus request", 3,
        [](GrpReplicationStatus_Request_Msg& m) {
            m.m_Items.push_back({10, 20, "L", 30, -1, "Set", 1700000000, 512});
        },
        Wire().I(0).I(1).I(10).I(20).S("L").I(30).I(0xffffffff).S("Set").I(1700000000).I(512)));
    // The name is given in UTF-8 as three bytes but is two characters, 004d and 00fc in UTF-16.
    // The count is therefore 4, neither 3 nor 2, and four bytes need no padding.
    cases.push_back(Case<GrpReplicationStatus_Request_Msg>(
        "GrpReplicationStatus set name with a non-ASCII letter", 2,
        [](GrpReplicationStatus_Request_Msg& m) {
            m.m_Items.push_back({1, 2, "", 3, 4, "M\xc3\xbc", 5, 6});
        },
        Wire().I(1).I(1).I(2).S("").I(3).I(4).Raw("00000004 004d00fc").I(5).I(6)));
    cases.push_back(Case<GrpClient2FA_Response_Msg>(
        "GrpClient2FA users", 2,
        [](GrpClient2FA_Response_Msg& m) {
            m.m_Items.push_back({20, kHigh + 1700000001, "user", "a@b.c"});
        },
        Wire().I(1).I(20).I(1700000001).S("user").S("a@b.c")));
    cases.push_back(Case<GrpSetNativeSize_Request_Msg>(
        "GrpSetNativeSize sizes", 2,
        [](GrpSetNativeSize_Request_Msg& m) {
            m.m_Items.push_back({1, 2, 3, 1e9, 0.5, 10, 1, 5, 1700000002});
        },
        Wire().I(1).I(1).I(2).I(3).D(1e9).D(0.5).I(10).I(1).I(5).I(1700000002)));
    // The empty string between the 4 and the -3 is a field the fill function does not set. Leaving
    // it out would shift the box id and everything after it by four bytes.
    cases.push_back(Case<GrpLdapSettings_Request_Msg>(
        "GrpLdapSettings request", 3,
        [](GrpLdapSettings_Request_Msg& m) {
            m.m_Header.m_nSendBack = 1;
            GrpLdapSettingsList& e = m.m_Items.emplace_back();
            e.m_nEntryType = 0;
            e.m_nLdapId = 4;
            e.m_nBoxId = -3;
            e.m_sLdapGuid = "g";
            e.m_sAddress = "ldap://h";
            e.m_sDescription = "d";
            e.m_sDomain = "dom";
            e.m_sUserName = "u";
            e.m_sPassword = "pw";
            e.m_nFlag = 1;
            e.m_nLastUpdate = 1700000003;
        },
        Wire().I(1).I(1).I(0).I(4).S("").I(0xfffffffd).S("g").S("ldap://h").S("d").S("dom").S("u").S("pw").I(1)
            .I(1700000003)));
    // A fixed block has no count: the 16 bytes go as they are and the double follows at once.
    cases.push_back(Case<GrpCheckLib_Request_Msg>(
        "GrpCheckLib request header", 1,
        [](GrpCheckLib_Request_Msg& m) {
            const Bytes sig = FromHex("000102030405060708090a0b0c0d0e0f");
            std::memcpy(m.m_Header.m_FullSig, sig.data(), sig.size());
            m.m_Header.m_dFileSize = 4096;
        },
        Wire().Raw("000102030405060708090a0b0c0d0e0f").D(4096)));
    cases.push_back(Case<GrpCheckLib_Response_Msg>(
        "GrpCheckLib response header", 1,
        [](GrpCheckLib_Response_Msg& m) { m.m_Header = {kHigh + 1, 2, 3, -4}; },
        Wire().I(1).I(2).I(3).I(0xfffffffc)));
    // The 16-byte cookie stands between two strings without a count of its own, so a reader has to
    // know its length. The empty contact before it still takes four bytes for its zero count.
    cases.push_back(Case<GrpCustomer_Request_Msg>(
        "GrpCustomer request header", 1,
        [](GrpCustomer_Request_Msg& m) {
            m.m_Header.m_nAccId = -7;
            m.m_Header.m_sAccountNum = "A7";
            m.m_Header.m_sCompanyName = "Co";
            m.m_Header.m_sContact = "";
            const Bytes cookie = Pattern(16, 4);
            std::memcpy(m.m_Header.m_AccCookie, cookie.data(), cookie.size());
            m.m_Header.m_sNewAccountNum = "A8";
        },
        [] {
            Wire w;
            w.I(0xfffffff9).S("A7").S("Co").S("");
            w.b = ::Concat(w.b, Pattern(16, 4));
            return w.S("A8");
        }()));
    // "NEW-000000001" has 13 characters; 12 are sent, so the final 1 is lost and the expected text
    // ends in 0.
    cases.push_back(Case<GrpClient_Response_Msg>(
        "GrpClient response header, the client number cut to 12 units", 1,
        [](GrpClient_Response_Msg& m) {
            const Bytes cookie = Pattern(16, 9);
            std::memcpy(m.m_Header.m_BoxCookie, cookie.data(), cookie.size());
            m.m_Header.m_nNewBoxId = kHigh + 33;
            Copy(m.m_Header.m_szNewBoxSnum, "NEW-000000001");
        },
        [] {
            Wire w;
            w.b = Pattern(16, 9);
            return w.I(33).B("NEW-00000000");
        }()));
    cases.push_back(Case<GrpClient_Request_Msg>(
        "GrpClient address ranges", 2,
        [](GrpClient_Request_Msg& m) {
            GrpClientList& range = m.m_Items.emplace_back();
            Copy(range.m_szIPFrom, "10.0.0.1");
            Copy(range.m_szIPTo, "10.0.0.255");
        },
        Wire().I(1).B("10.0.0.1").B("10.0.0.255")));
    // Two byte blocks with different rules. The signature is fixed at 16 bytes and has no count.
    // The extra data is preceded by its length 5, then come the five bytes and three zero bytes
    // that fill up to a multiple of four. Only the bytes covered by the length are sent, whatever
    // the size of the buffer.
    cases.push_back(Case<GrpResumeInfo_Response_Msg>(
        "GrpResumeInfo response header", 1,
        [](GrpResumeInfo_Response_Msg& m) {
            m.m_Header.m_nFileType = 1;
            m.m_Header.m_nSeqId = 2;
            m.m_Header.m_nResumable = 1;
            std::memset(m.m_Header.m_Signature, 0xab, sizeof m.m_Header.m_Signature);
            std::memcpy(m.m_Header.m_ExtraData, "\x01\x02\x03\x04\x05", 5);
            m.m_Header.m_nExtraDataLength = 5;
        },
        Wire().I(1).I(2).I(1).Raw("abababab abababab abababab abababab").I(5).Raw("01020304 05000000")));
    return cases;
}

// Takes each case through writing, sizing, reading and writing again. The checks are EXPECTs, so
// one wrong body does not hide the cases after it, and the trace puts the case name into the
// failure message.
void CheckBodies(const std::vector<BodyCase>& cases) {
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::unique_ptr<Abstract_Api_Structure> sent = c.make();
        c.fill(*sent);
        // Compared as hex text, so that a failure prints both bodies readably and the differing
        // field can be found.
        EXPECT_EQ(ToHex(WriteBody(*sent, c.nParts)), ToHex(c.expected));
        // The size is computed apart from the writing, so a field added to one and forgotten in
        // the other shows here. It has to include padding and use the cut length of buffers.
        EXPECT_EQ(sent->GetSize(nullptr, c.nParts), static_cast<int64_t>(c.expected.size()));
        // A new message rather than the sent one, whose fields already hold the right values and
        // would hide a field the reader skips.
        const std::unique_ptr<Abstract_Api_Structure> back = c.make();
        // Reads the expected bytes, not the ones just written, so reader and writer are checked
        // independently: the same mistake in both cannot cancel out.
        EXPECT_TRUE(ReadBody(c.expected, *back, c.nParts).bExact);
        // The bytes are compared, not the fields, because the two messages may rightly differ:
        // where the sent one holds kHigh + 7 or 55 letters, the one read back can only hold 7 or
        // 50. Written again, both give the same body.
        EXPECT_EQ(ToHex(WriteBody(*back, c.nParts)), ToHex(c.expected));
    }
}

}  // namespace
}  // namespace wirebodies

TEST(WireBodies, NodeMessagesHoldTheirFieldsInTableOrder) { wirebodies::CheckBodies(wirebodies::NodeCases()); }

TEST(WireBodies, GroupMessagesHoldTheirFieldsInTableOrder) { wirebodies::CheckBodies(wirebodies::GroupCases()); }
