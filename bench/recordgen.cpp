// recordgen: writes the synthetic protocol that bench_records_compile
// compiles: families of records and messages in the layout form, the table of
// all their messages, a round-trip test over the table, and the two
// reference units the benchmark measures beside them.
//
//     recordgen DIR [FAMILIES [RECORDS MESSAGES]]
//
// FAMILIES (default 10) families of RECORDS records (default 100) and
// MESSAGES messages (default 50).  The names are synthetic (GenRec0001,
// Gen0001_Request_Msg, ...) and every choice comes from a fixed-seed
// generator: the same arguments always give the same files.
//
// Files written into DIR:
//   gen_familyNN.h       the family's record structs and QV_DECLARE_MESSAGE lines
//   gen_familyNN.cpp     their QV_RECORD_FIELDS and QV_DEFINE_MESSAGE lines
//   gen_messages.h/.cpp  GenMessages(): the CApiMessageTable of every message
//   gen_roundtrip_test.cpp  GoogleTest program: every table row's request and
//                        response filled, written, read back and compared
//   plain_types.h/.cpp   reference: the same structs as plain structs
//   empty_gtest.cpp      reference: a GoogleTest file without tests
//   units.txt            the compile units in compile order, one per line:
//                        "ref FILE" (a reference), "lib FILE" (linked into
//                        the round-trip program) or "test FILE" (its tests)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// xorshift64*: small and the same on every platform.
class CRandom {
public:
    explicit CRandom(uint64_t nSeed) : m_nState(nSeed | 1) {}
    uint32_t Next() {
        m_nState ^= m_nState >> 12;
        m_nState ^= m_nState << 25;
        m_nState ^= m_nState >> 27;
        return static_cast<uint32_t>((m_nState * 2685821657736338717ull) >> 32);
    }
    // In [nLow, nHigh].
    uint32_t Between(uint32_t nLow, uint32_t nHigh) { return nLow + Next() % (nHigh - nLow + 1); }
    bool OneIn(uint32_t n) { return Next() % n == 0; }

private:
    uint64_t m_nState;
};

enum class Kind {
    kInt32, kInt64, kFloat, kDouble, kCounted32, kCounted64, kFixedLen, kText, kFixed, kWString, kWChar, kWFixed,
    kCount
};

struct Field {
    Kind eKind;
    std::string sName;   // the member (the data member of byte fields)
    uint32_t nCapacity;  // array elements
    uint32_t nWidth;     // fixed-length bytes: bytes sent
};

struct Record {
    std::string sName;
    std::vector<Field> fields;
};

struct Message {
    std::string sName;  // Gen0001: Gen0001_Request_Msg / Gen0001_Response_Msg
    std::string sRequest, sResponse, sList;
    int nId;
    int nVersion;
};

struct Family {
    std::vector<Record> records;
    std::vector<Message> messages;
};

std::string Numbered(const char* pszPrefix, int n) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%s%04d", pszPrefix, n);
    return sz;
}

Field MakeField(CRandom& rnd, int nIndex) {
    const auto eKind = static_cast<Kind>(rnd.Next() % static_cast<uint32_t>(Kind::kCount));
    const std::string sIndex = std::to_string(nIndex);
    switch (eKind) {
    case Kind::kInt32:
    case Kind::kInt64: return {eKind, "m_nF" + sIndex, 0, 0};
    case Kind::kFloat: return {eKind, "m_fF" + sIndex, 0, 0};
    case Kind::kDouble: return {eKind, "m_dF" + sIndex, 0, 0};
    case Kind::kCounted32:
    case Kind::kCounted64: return {eKind, "m_F" + sIndex, rnd.Between(4, 64), 0};
    case Kind::kFixedLen: {
        const uint32_t nCapacity = rnd.Between(4, 48);
        return {eKind, "m_F" + sIndex, nCapacity, rnd.Between(1, nCapacity)};
    }
    case Kind::kText: return {eKind, "m_szF" + sIndex, rnd.Between(2, 65), 0};
    case Kind::kFixed: return {eKind, "m_F" + sIndex, rnd.Between(1, 32), 0};
    case Kind::kWString: return {eKind, "m_sF" + sIndex, 0, 0};
    case Kind::kWChar: {
        static const uint32_t s_aSizes[] = {6, 33, 65, 99, 282};
        return {eKind, "m_szF" + sIndex, s_aSizes[rnd.Next() % 5], 0};
    }
    case Kind::kWFixed: return {eKind, "m_wF" + sIndex, rnd.Between(1, 16), 0};
    case Kind::kCount: break;
    }
    return {Kind::kInt32, "m_nF" + sIndex, 0, 0};
}

// The members of one field, as declared in the struct.
std::string Members(const Field& f) {
    const std::string sCap = std::to_string(f.nCapacity);
    switch (f.eKind) {
    case Kind::kInt32: return "int32_t " + f.sName + " = 0;";
    case Kind::kInt64: return "int64_t " + f.sName + " = 0;";
    case Kind::kFloat: return "float " + f.sName + " = 0;";
    case Kind::kDouble: return "double " + f.sName + " = 0;";
    case Kind::kCounted32: return "int32_t " + f.sName + "Length = 0;\n    char " + f.sName + "[" + sCap + "] = {};";
    case Kind::kCounted64: return "int64_t " + f.sName + "Length = 0;\n    char " + f.sName + "[" + sCap + "] = {};";
    case Kind::kFixedLen:
    case Kind::kText:
    case Kind::kFixed:
    case Kind::kWChar: return "char " + f.sName + "[" + sCap + "] = {};";
    case Kind::kWString: return "std::string " + f.sName + ";";
    case Kind::kWFixed: return "uint16_t " + f.sName + "[" + sCap + "] = {};";
    case Kind::kCount: break;
    }
    return {};
}

// The field's entry in QV_RECORD_FIELDS.
std::string FieldMacro(const Field& f) {
    switch (f.eKind) {
    case Kind::kInt32:
    case Kind::kInt64: return "QV_INT32(" + f.sName + ")";
    case Kind::kFloat: return "QV_FLOAT(" + f.sName + ")";
    case Kind::kDouble: return "QV_DOUBLE(" + f.sName + ")";
    case Kind::kCounted32:
    case Kind::kCounted64: return "QV_COUNTED_BYTES(" + f.sName + "Length, " + f.sName + ")";
    case Kind::kFixedLen: return "QV_FIXED_LEN_BYTES(" + std::to_string(f.nWidth) + ", " + f.sName + ")";
    case Kind::kText: return "QV_TEXT_BYTES(" + f.sName + ")";
    case Kind::kFixed: return "QV_FIXED_BYTES(" + f.sName + ")";
    case Kind::kWString: return "QV_WSTRING(" + f.sName + ")";
    case Kind::kWChar: return "QV_WCHAR(" + f.sName + ")";
    case Kind::kWFixed: return "QV_WFIXED(" + f.sName + ")";
    case Kind::kCount: break;
    }
    return {};
}

std::vector<Family> MakeFamilies(int nFamilies, int nRecords, int nMessages) {
    CRandom rnd(0x5eedf00dcafe1234ull);
    std::vector<Family> families(static_cast<size_t>(nFamilies));
    int nRecord = 0;
    int nMessage = 0;
    for (Family& family : families) {
        for (int r = 0; r < nRecords; ++r) {
            Record rec{Numbered("GenRec", ++nRecord), {}};
            const int nFields = static_cast<int>(rnd.Between(5, 15));
            for (int i = 1; i <= nFields; ++i) rec.fields.push_back(MakeField(rnd, i));
            family.records.push_back(std::move(rec));
        }
        for (int m = 0; m < nMessages; ++m) {
            ++nMessage;
            const auto Pick = [&](int n) { return family.records[static_cast<size_t>(n % nRecords)].sName; };
            Message msg;
            msg.sName = Numbered("Gen", nMessage);
            msg.sRequest = Pick(2 * m);
            msg.sResponse = Pick(2 * m + 1);
            msg.sList = rnd.OneIn(5) ? "__EmptySendItem" : Pick(static_cast<int>(rnd.Next() % 100000));
            msg.nId = 20000 + nMessage;
            msg.nVersion = static_cast<int>(rnd.Between(1, 3));
            family.messages.push_back(std::move(msg));
        }
    }
    return families;
}

std::string FamilyName(size_t n) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "gen_family%02zu", n);
    return sz;
}

void WriteFile(const std::string& sDir, const std::string& sName, const std::string& sText) {
    std::ofstream out(sDir + "/" + sName, std::ios::binary | std::ios::trunc);
    out << sText;
    if (!out) {
        std::fprintf(stderr, "recordgen: cannot write %s/%s\n", sDir.c_str(), sName.c_str());
        std::exit(1);
    }
}

// The struct of a record; bLayout adds the layout accessor.
void PutStruct(std::ostringstream& os, const Record& rec, bool bLayout) {
    os << "struct " << rec.sName << " {\n";
    for (const Field& f : rec.fields) os << "    " << Members(f) << "\n";
    if (bLayout) os << "    static const ApiRecordLayout& Layout();\n";
    os << "};\n";
}

std::string FamilyHeader(const Family& family, size_t nFamily) {
    std::ostringstream os;
    os << "// Generated by recordgen: records and messages of family " << nFamily << ".\n"
       << "#pragma once\n\n#include <cstdint>\n#include <string>\n\n#include \"ombrixapi/api_message.h\"\n\n";
    for (const Record& rec : family.records) PutStruct(os, rec, true);
    os << "\n";
    for (const Message& m : family.messages) {
        os << "QV_DECLARE_MESSAGE(" << m.sName << "_Request_Msg, " << m.sRequest << ", " << m.sList << ", " << m.nId
           << ", " << m.nVersion << ");\n";
        os << "QV_DECLARE_MESSAGE(" << m.sName << "_Response_Msg, " << m.sResponse << ", " << m.sList << ", "
           << m.nId << ", " << m.nVersion << ");\n";
    }
    return os.str();
}

std::string FamilySource(const Family& family, size_t nFamily) {
    std::ostringstream os;
    os << "// Generated by recordgen: layouts and message classes of family " << nFamily << ".\n"
       << "#include \"" << FamilyName(nFamily) << ".h\"\n\n";
    for (const Record& rec : family.records) {
        os << "QV_RECORD_FIELDS(" << rec.sName;
        for (const Field& f : rec.fields) os << ",\n                 " << FieldMacro(f);
        os << ");\n";
    }
    os << "\n";
    for (const Message& m : family.messages)
        os << "QV_DEFINE_MESSAGE(" << m.sName << "_Request_Msg);\nQV_DEFINE_MESSAGE(" << m.sName
           << "_Response_Msg);\n";
    return os.str();
}

std::string IncludeFamilies(size_t nFamilies) {
    std::string s;
    for (size_t i = 0; i < nFamilies; ++i) s += "#include \"" + FamilyName(i) + ".h\"\n";
    return s;
}

// One row: one to four operations, some rows for logged-in connections only,
// every other row with a handler.
std::string TableRow(CRandom& rnd, const Message& m) {
    static const char* const s_apszFlags[] = {
        "kHeaders", "kHeaders | API_FLAG_REQ_LIST", "kHeaders | API_FLAG_RESP_LIST",
        "kHeaders | API_FLAG_REQ_LIST | API_FLAG_RESP_LIST", "API_FLAG_REQ_HEADER | API_FLAG_NO_RESPONSE"};
    std::ostringstream os;
    os << "    QV_MESSAGE_ROW(" << m.sName << ", {";
    const uint32_t nOperations = rnd.Between(1, 4);
    uint32_t nOperation = 0;
    for (uint32_t i = 0; i < nOperations; ++i) {
        nOperation += rnd.Between(1, 5);
        const bool bAny = i + 1 == nOperations && rnd.OneIn(4);
        os << (i ? ", " : "") << "{" << (bAny ? std::string("kAnyOperation") : std::to_string(nOperation)) << ", "
           << s_apszFlags[rnd.Next() % 5] << "}";
    }
    os << "},\n                   " << (rnd.OneIn(3) ? "ApiAccess::kLoggedIn" : "ApiAccess::kAny") << ", "
       << (rnd.OneIn(2) ? "&OnGenerated" : "nullptr") << "),\n";
    return os.str();
}

std::string MessagesSource(const std::vector<Family>& families) {
    CRandom rnd(0x7ab1e5eed0000001ull);
    std::ostringstream os;
    os << "// Generated by recordgen: the table of every generated message.\n"
       << "#include \"gen_messages.h\"\n\n#include \"api/apimanager.h\"\n" << IncludeFamilies(families.size())
       << "\nnamespace {\n\n"
       << "constexpr int kHeaders = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;\n\n"
       << "// Answers every request with success and leaves the response empty.\n"
       << "int OnGenerated(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int) {\n"
       << "    return 0;\n}\n\n"
       << "constexpr ApiMessageEntry kRows[] = {\n";
    for (const Family& family : families)
        for (const Message& m : family.messages) os << TableRow(rnd, m);
    os << "};\n\n}  // namespace\n\n"
       << "CApiMessageTable& GenMessages() {\n    static CApiMessageTable s_Table({kRows});\n    return s_Table;\n}\n";
    return os.str();
}

std::string MessagesHeader() {
    return "// Generated by recordgen: the table of every generated message.\n"
           "#pragma once\n\n#include \"process/apimessagetable.h\"\n\n"
           "// The protocol of the generated families: factory, classifier and rows.\n"
           "CApiMessageTable& GenMessages();\n";
}

std::string RoundTripTest(const std::vector<Family>& families) {
    std::ostringstream os;
    os << "// Generated by recordgen: every row of the generated table makes its request\n"
       << "// and response, which survive a write and a read through the layouts.\n"
       << "#include <gtest/gtest.h>\n\n#include <iterator>\n#include <string>\n\n"
       << "#include \"bodyroundtrip.h\"\n#include \"gen_messages.h\"\n#include \"recordfill.h\"\n"
       << IncludeFamilies(families.size()) << "\nnamespace {\n\n"
       << "const MessageFiller kFillers[] = {\n";
    for (const Family& family : families)
        for (const Message& m : family.messages)
            os << "    QV_MESSAGE_FILLER(" << m.sName << "),\n";
    os << "};\n\n"
       << "class GeneratedMessages : public ::testing::TestWithParam<const ApiMessageEntry*> {};\n\n"
       << "TEST_P(GeneratedMessages, RequestAndResponseRoundTrip) {\n"
       << "    const ApiMessageEntry& row = *GetParam();\n"
       << "    const MessageFiller* pFiller = FindFiller(kFillers, row.nMessageId, row.nVersion);\n"
       << "    ASSERT_NE(pFiller, nullptr) << \"no message class for the row\";\n"
       << "    CheckRowRoundTrip(GenMessages(), row, *pFiller);\n"
       << "}\n\n"
       << "TEST(GeneratedTable, EveryMessageHasOneRow) {\n"
       << "    EXPECT_EQ(GenMessages().Entries().size(), std::size(kFillers));\n"
       << "    for (const MessageFiller& filler : kFillers)\n"
       << "        EXPECT_NE(GenMessages().Find(filler.nMessageId, filler.nVersion), nullptr) << filler.pszName;\n"
       << "}\n\n"
       << "INSTANTIATE_TEST_SUITE_P(Rows, GeneratedMessages, ::testing::ValuesIn(GenMessages().Entries()),\n"
       << "                         [](const ::testing::TestParamInfo<const ApiMessageEntry*>& info) {\n"
       << "                             const MessageFiller* p =\n"
       << "                                 FindFiller(kFillers, info.param->nMessageId, info.param->nVersion);\n"
       << "                             return p ? std::string(p->pszName) : \"Row\" + std::to_string(info.index);\n"
       << "                         });\n\n"
       << "}  // namespace\n\n"
       << "int main(int argc, char** argv) {\n"
       << "    ::testing::InitGoogleTest(&argc, argv);\n"
       << "    return RUN_ALL_TESTS();\n}\n";
    return os.str();
}

std::string PlainTypes(const std::vector<Family>& families) {
    std::ostringstream os;
    os << "// Generated by recordgen: the records as plain structs (compile reference).\n"
       << "#pragma once\n\n#include <cstdint>\n#include <string>\n\n";
    for (const Family& family : families)
        for (const Record& rec : family.records) PutStruct(os, rec, false);
    return os.str();
}

int Argument(int argc, char** argv, int i, int nDefault) {
    if (i >= argc) return nDefault;
    const int n = std::atoi(argv[i]);
    if (n < 1) {
        std::fprintf(stderr, "recordgen: %s is not a positive count\n", argv[i]);
        std::exit(2);
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc == 4 || argc > 5) {
        std::fprintf(stderr, "usage: recordgen DIR [FAMILIES [RECORDS MESSAGES]]\n");
        return 2;
    }
    const std::string sDir = argv[1];
    const int nFamilies = Argument(argc, argv, 2, 10);
    const int nRecords = Argument(argc, argv, 3, 100);
    const int nMessages = Argument(argc, argv, 4, 50);
    if (2 * nMessages > nRecords) {
        std::fprintf(stderr, "recordgen: a family needs two header records per message\n");
        return 2;
    }
    const std::vector<Family> families = MakeFamilies(nFamilies, nRecords, nMessages);

    std::string sUnits = "ref plain_types.cpp\nref empty_gtest.cpp\n";
    for (size_t i = 0; i < families.size(); ++i) {
        WriteFile(sDir, FamilyName(i) + ".h", FamilyHeader(families[i], i));
        WriteFile(sDir, FamilyName(i) + ".cpp", FamilySource(families[i], i));
        sUnits += "lib " + FamilyName(i) + ".cpp\n";
    }
    WriteFile(sDir, "gen_messages.h", MessagesHeader());
    WriteFile(sDir, "gen_messages.cpp", MessagesSource(families));
    WriteFile(sDir, "gen_roundtrip_test.cpp", RoundTripTest(families));
    sUnits += "lib gen_messages.cpp\ntest gen_roundtrip_test.cpp\n";
    WriteFile(sDir, "plain_types.h", PlainTypes(families));
    WriteFile(sDir, "plain_types.cpp",
              "// Generated by recordgen: compiles the plain structs (reference).\n#include \"plain_types.h\"\n");
    WriteFile(sDir, "empty_gtest.cpp",
              "// Generated by recordgen: a GoogleTest file without tests (reference).\n#include <gtest/gtest.h>\n");
    WriteFile(sDir, "units.txt", sUnits);
    std::printf("recordgen: %d families, %d records, %d messages in %s\n", nFamilies, nFamilies * nRecords,
                nFamilies * nMessages, sDir.c_str());
    return 0;
}
