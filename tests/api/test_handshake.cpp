// The key exchange of encrypted channels: both step machines driven against
// each other in memory, the accepting side fed hand-built requests (made here
// with Crypto++ directly), the connecting side fed hand-built replies, and a
// cross-check of the wire format with the openssl command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <crypto++/aes.h>
#include <crypto++/filters.h>
#include <crypto++/modes.h>
#include <crypto++/oaep.h>
#include <crypto++/osrng.h>
#include <crypto++/rsa.h>
#include <crypto++/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/channelcipher.h"
#include "api/cryptofilter.h"
#include "api/handshake.h"
#include "common/bytes.h"
#include "common/opensslcli.h"
#include "common/tempdir.h"
#include "common/testlocale.h"
#include "common/testrsakey.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

// Drives the handshakes as state machines that do no I/O of their own: GetNextStep names a
// direction and a length, Produce or Consume then handles that many bytes, and GetResult hands
// over the filter or the error once HANDSHAKE_DONE is reached. Two live sides are connected
// through byte queues, while a single side is fed from a prepared buffer that ListPlain and
// BuildRequest, a literal or openssl supplied. The helpers share the key pair of TestRsaKey, so a
// request made by one of them can be deciphered by a server made by another. Asking for the next
// step before each call is part of the contract.
extern char** environ;

namespace {

using Algorithms = std::vector<const CEncryptionAlgorithm*>;

// The order matters: the accepting side answers with an index into the offered list, so with this
// list NONE is 0, MARC4 is 1 and Salsa20 is 2. Reordering it would change the expected reply bytes
// below.
const Algorithms kAll = {&g_NoneEncryptionAlgorithm, &g_MARC4EncryptionAlgorithm, &g_Salsa20EncryptionAlgorithm};
// Without NONE, a side using this list shares nothing with a peer that offers only NONE, which is
// how the tests provoke the error reply.
const Algorithms kEncryptedOnly = {&g_MARC4EncryptionAlgorithm, &g_Salsa20EncryptionAlgorithm};

// Expected texts are made through SetKeyError instead of being spelled out, so a changed wording
// does not break the comparisons. Only the text is returned; tests that care about the number or
// type of an error check them separately.
std::string KeyText(const char* pszKey)
{
    CApiError error;
    SetKeyError(error, 0x301, pszKey);
    return error.m_sText;
}

// The content differs from run to run, so a test may rely only on the length or must keep the
// bytes for a later comparison.
Bytes Random(size_t n)
{
    Bytes out(n);
    CryptoPP::AutoSeededRandomPool rng;
    rng.GenerateBlock(out.data(), n);
    return out;
}

// The accepting side takes the private key as one DER block, whereas NewClient passes modulus and
// exponent as separate byte strings. Both come from the same test key and must stay a pair, or the
// key block cannot be deciphered.
std::unique_ptr<CServerHandshake> NewServer(const Algorithms& allowed)
{
    const CTestRsaKey& key = TestRsaKey();
    return std::make_unique<CServerHandshake>(key.m_PrivateKeyDer.data(),
                                              static_cast<unsigned>(key.m_PrivateKeyDer.size()), allowed);
}

// Modulus and exponent go in as plain byte strings, the same two fields BuildRequest turns into a
// Crypto++ public key. Real and hand-built requests are therefore enciphered for the same server
// key.
std::unique_ptr<CClientHandshake> NewClient(const Algorithms& offered)
{
    const CTestRsaKey& key = TestRsaKey();
    return std::make_unique<CClientHandshake>(key.m_Modulus.data(), static_cast<unsigned>(key.m_Modulus.size()),
                                              key.m_Exponent.data(), static_cast<unsigned>(key.m_Exponent.size()),
                                              offered);
}

// What one side wrote during a run, and whether it reached its end.
struct CSideLog {
    // Holds the bytes in the order they were produced and without the guard bytes of the test
    // buffer, so it can be compared with the expected wire content as a whole.
    Bytes written;
    bool bDone = false;
    bool bStepFailed = false;
};

// Moves the bytes each step names between the two handshakes, the way the
// channel does, until both are done or neither can move.
void Pump(CGenericHandshake& client, CGenericHandshake& server, CSideLog& clientLog, CSideLog& serverLog)
{
    // One queue per direction. A read is served only when its full length has arrived, so a short
    // queue keeps its bytes for a later round.
    std::deque<unsigned char> toServer, toClient;
    // Performs at most one step and answers whether the side moved. A failure counts as a move
    // once, in the round it happens; after that the first check makes the side stand still, which
    // lets the outer loop end.
    auto step = [](CGenericHandshake& h, CSideLog& log, std::deque<unsigned char>& inbox,
                   std::deque<unsigned char>& outbox) {
        if (log.bDone || log.bStepFailed)
            return false;
        // Both variables start with values a finished side must not leave behind: a GetNextStep
        // that forgot to set the length would be seen as 99 instead of 0.
        int nDirection = -1;
        unsigned nLength = 99;
        h.GetNextStep(nDirection, nLength);
        CApiError error;
        if (nDirection == HANDSHAKE_DONE) {
            EXPECT_EQ(nLength, 0u);
            log.bDone = true;
            return true;
        }
        if (nDirection == HANDSHAKE_WRITE) {
            // The buffer gets 16 guard bytes behind the announced length. For a one-byte reply it
            // is 17 bytes long, and bytes 1 to 16 must still be 0xEE afterwards.
            Bytes out(nLength + 16, 0xEE);
            if (!h.Produce(out.data(), error)) {
                log.bStepFailed = true;
                return true;
            }
            // Nothing is written past the announced length.
            EXPECT_EQ(Bytes(out.begin() + nLength, out.end()), Bytes(16, 0xEE));
            log.written.insert(log.written.end(), out.begin(), out.begin() + nLength);
            outbox.insert(outbox.end(), out.begin(), out.begin() + nLength);
            return true;
        }
        EXPECT_EQ(nDirection, HANDSHAKE_READ);
        // Too little input is not an error here. The other side may write the missing bytes in its
        // own step, so this side just reports that it could not move.
        if (inbox.size() < nLength)
            return false;
        Bytes in(inbox.begin(), inbox.begin() + nLength);
        // The bytes leave the queue before Consume is judged, so they count as taken even when the
        // step fails.
        inbox.erase(inbox.begin(), inbox.begin() + nLength);
        if (!h.Consume(in.data(), error))
            log.bStepFailed = true;
        return true;
    };
    // The limit keeps two machines that never finish from hanging the test run; a normal exchange
    // ends much earlier, in the first round where neither side moves.
    for (int i = 0; i < 100; ++i) {
        const bool bMoved = step(client, clientLog, toClient, toServer);
        // The second step has a variable of its own instead of being joined with || to the first,
        // because short-circuiting would keep the server from moving in each round where the
        // client did.
        const bool bMovedToo = step(server, serverLog, toServer, toClient);
        if (!bMoved && !bMovedToo)
            break;
    }
}

// Feeds a request to the accepting side and collects what it writes until it
// is done or wants more than was given.
struct CServerRun {
    Bytes reply;
    size_t nConsumed = 0;
    // Stays false when the run stopped early, either because the input was too short or because
    // the caller asked not to write.
    bool bDone = false;
    unsigned nWantedMore = 0;   // length of a read the input could not serve
};

// With bWrite false the run stops in front of the first write and leaves that reply pending, so a
// test can interfere at that point. With an empty request it only collects what is already due: a
// fresh server would end the run at once with nWantedMore set to 4.
CServerRun FeedServer(CServerHandshake& server, const Bytes& request, bool bWrite = true)
{
    CServerRun run;
    for (int i = 0; i < 20; ++i) {
        int nDirection = -1;
        unsigned nLength = 0;
        server.GetNextStep(nDirection, nLength);
        CApiError error;
        if (nDirection == HANDSHAKE_DONE) {
            run.bDone = true;
            break;
        }
        if (nDirection == HANDSHAKE_WRITE) {
            if (!bWrite)
                break;
            Bytes out(nLength);
            EXPECT_TRUE(server.Produce(out.data(), error));
            run.reply.insert(run.reply.end(), out.begin(), out.end());
            continue;
        }
        // The subtraction cannot wrap around, because nConsumed grows only by lengths that passed
        // this same check.
        if (request.size() - run.nConsumed < nLength) {
            run.nWantedMore = nLength;
            break;
        }
        // On this side a bad request does not make Consume fail. The error is kept, the next step
        // becomes the writing of the error reply, and GetResult reports it at the end. The
        // connecting side differs: its Consume answers false.
        EXPECT_TRUE(server.Consume(request.data() + run.nConsumed, error)) << "the accepting side always answers";
        run.nConsumed += nLength;
    }
    return run;
}

// Checks the shape of an error reply and answers its text.
std::string ErrorReplyText(const Bytes& reply)
{
    // The shortest error reply has an empty text: the marker 0xFF, four length bytes and the final
    // zero byte make 6. The size is tested first so that reply[0] is not read from an empty
    // buffer.
    if (reply.size() < 6 || reply[0] != 0xFF) {
        ADD_FAILURE() << "not an error reply, " << reply.size() << " bytes";
        return {};
    }
    // The length counts the bytes of the UTF-16 text, high byte first, without the final zero
    // byte. For "abc" it is 6 and the whole reply has 12 bytes.
    const uint32_t nText = GetBE32(&reply[1]);
    EXPECT_EQ(nText % 2, 0u);
    EXPECT_EQ(reply.size(), nText + 6u);
    EXPECT_EQ(reply.back(), 0);
    std::string sText;
    // The expectations above do not end the function, so the loop guards itself: it stops before a
    // lone last byte if the length is odd, and before the end of the reply if the length claims
    // too much.
    for (uint32_t i = 0; i + 1 < nText && 5 + i + 1 < reply.size(); i += 2) {
        // The high byte comes first, so the bytes 0x00 0x61 give 0x61, the letter a.
        const unsigned u = (reply[5 + i] << 8) | reply[5 + i + 1];
        EXPECT_LT(u, 0x80u) << "the texts checked here are ASCII";
        sText.push_back(static_cast<char>(u));
    }
    return sText;
}

// ---- Hand-built requests -----------------------------------------------------

struct CEntry {
    // A std::string rather than a C string, so a name can contain a zero byte and still be sent
    // with its full length.
    std::string sName;
    Bytes key;
};

// The list plaintext: K, then the entries.
Bytes ListPlain(const std::vector<CEntry>& entries, std::optional<unsigned> count = std::nullopt)
{
    // Each entry is a four-byte name length, the name, a four-byte key length and the key. NONE
    // without a key takes 12 bytes, so a list with just that entry is 13 bytes long. No fill is
    // added here; BuildRequest does that.
    Bytes out;
    // A given count replaces only the number in the first byte, not the entries behind it, which
    // lets a test claim more entries than there are. The value must stay below 256, since the cast
    // would turn 256 into 0.
    out.push_back(static_cast<unsigned char>(count.value_or(static_cast<unsigned>(entries.size()))));
    for (const CEntry& e : entries) {
        PutBE32(out, static_cast<uint32_t>(e.sName.size()));
        out.insert(out.end(), e.sName.begin(), e.sName.end());
        PutBE32(out, static_cast<uint32_t>(e.key.size()));
        out.insert(out.end(), e.key.begin(), e.key.end());
    }
    return out;
}

// The defaults describe a well-formed request once listPlain is filled, so a test changes just the
// field it is about. The declared lengths alter only the numbers on the wire; the blocks
// themselves keep their real size.
struct CRequestShape {
    Bytes listPlain;
    // Has to stay six characters long, as the channel key follows directly behind it and a
    // different length would shift both the key and D.
    std::string sMagic = "OMBRIX";
    // Length of the RSA plaintext (the key block is cut or padded with zeros).
    size_t nKeyBlockLength = 26;
    std::optional<uint32_t> declaredListLength;   // D in the key block
    std::optional<uint32_t> declaredRsaLength;    // R in front
    bool bCorruptRsaBlock = false;
};

// Works from the inside out: the list is enciphered first because its length goes into the key
// block, and the key block is enciphered before R can state its size. On the wire follow R, the
// RSA block, the IV and the list. A plaintext of 108 bytes is filled to 112, D becomes 128, and
// with a 512-byte RSA block the request has 644 bytes.
Bytes BuildRequest(const CRequestShape& shape)
{
    Bytes plain = shape.listPlain;
    // CBC handles whole blocks only and this mode object adds no padding, so zeros fill the last
    // block: 13 bytes become 16, while 16 bytes stay 16.
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    const Bytes key = Random(16);
    const Bytes iv = Random(16);
    // The IV travels in clear in front of the list and is counted in D, which is why D is 16
    // larger than the enciphered part.
    Bytes list = iv;
    list.resize(16 + plain.size());
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes(key.data(), 16, iv.data());
    aes.ProcessData(list.data() + 16, plain.data(), plain.size());

    Bytes keyBlock(shape.sMagic.begin(), shape.sMagic.end());
    keyBlock.insert(keyBlock.end(), key.begin(), key.end());
    PutBE32(keyBlock, shape.declaredListLength.value_or(static_cast<uint32_t>(list.size())));
    // Without a change this does nothing, since 6 + 16 + 4 is already 26. A length of 25 cuts off
    // the last byte of D, and 27 appends a zero byte, giving a block that deciphers properly but
    // has the wrong size.
    keyBlock.resize(shape.nKeyBlockLength, 0);

    const CTestRsaKey& rsa = TestRsaKey();
    CryptoPP::RSA::PublicKey pub;
    pub.Initialize(CryptoPP::Integer(rsa.m_Modulus.data(), rsa.m_Modulus.size()),
                   CryptoPP::Integer(rsa.m_Exponent.data(), rsa.m_Exponent.size()));
    // OAEP here uses SHA-1 for the label hash and for the mask. The openssl options in kOaepSha1
    // must name the same pair.
    CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Encryptor encryptor(pub);
    Bytes rsaBlock(encryptor.CiphertextLength(keyBlock.size()));
    CryptoPP::AutoSeededRandomPool rng;
    encryptor.Encrypt(rng, keyBlock.data(), keyBlock.size(), rsaBlock.data());
    // Flipping one bit keeps the block at its full length, so R is still right and the request
    // gets as far as the deciphering before it is refused.
    if (shape.bCorruptRsaBlock)
        rsaBlock[rsaBlock.size() / 2] ^= 0x40;

    Bytes request;
    PutBE32(request, shape.declaredRsaLength.value_or(static_cast<uint32_t>(rsaBlock.size())));
    request.insert(request.end(), rsaBlock.begin(), rsaBlock.end());
    request.insert(request.end(), list.begin(), list.end());
    return request;
}

// The server's filter and a filter for the connecting side made from the
// same key material must understand each other in both directions.
void ExpectFiltersPair(CStreamFilter& clientFilter, CStreamFilter& serverFilter, int nKind)
{
    EXPECT_EQ(clientFilter.FilterKind(), nKind);
    EXPECT_EQ(serverFilter.FilterKind(), nKind);
    // Sends one text through a pair of filters and answers both the wire form and the deciphered
    // form. Both are copied into strings at once, so nothing depends on the filters' buffers after
    // the next call.
    auto transfer = [](CStreamFilter& from, CStreamFilter& to, const std::string& sText) {
        CApiError error;
        const char* pOut = nullptr;
        int32_t nOut = 0;
        EXPECT_TRUE(from.Encode(sText.data(), static_cast<uint32_t>(sText.size()), true, pOut, nOut, error));
        const std::string sWire(pOut, static_cast<size_t>(nOut));
        const char* pPlain = nullptr;
        int32_t nPlain = 0;
        EXPECT_TRUE(to.Decode(sWire.data(), static_cast<uint32_t>(sWire.size()), pPlain, nPlain, error));
        return std::make_pair(sWire, std::string(pPlain, static_cast<size_t>(nPlain)));
    };
    // Two rounds on the same filters are needed because stream ciphers carry a position along: the
    // second text deciphers only if both ends advanced by the same amount, separately for each
    // direction.
    for (int i = 0; i < 2; ++i) {
        const std::string sUp = "from the connecting side, round " + std::to_string(i);
        const auto [sUpWire, sUpPlain] = transfer(clientFilter, serverFilter, sUp);
        EXPECT_EQ(sUpPlain, sUp);
        const std::string sDown = "answer of the accepting side, round " + std::to_string(i);
        const auto [sDownWire, sDownPlain] = transfer(serverFilter, clientFilter, sDown);
        EXPECT_EQ(sDownPlain, sDown);
        // Only enciphering filters are checked for this; the filter of NONE has kind 1 and may
        // leave the text readable.
        if (nKind == 2) {
            EXPECT_EQ(sUpWire.find("connecting"), std::string::npos) << "enciphered on the wire";
        }
    }
}

// ---- Both sides together -------------------------------------------------------

struct CNegotiationCase {
    const char* pszName;
    Algorithms offered;
    Algorithms allowed;
    int nReply;              // expected reply byte, -1 for the error reply
    const char* pszChosen;   // name of the chosen cipher
};

TEST(Handshake, BothSidesAgreeOnTheStrongestCommonCipher)
{
    // The expected byte is a position in the offered list, whatever the order of the server's
    // list. Salsa20 is answered as 2 for kAll but as 0 when it is offered first, and a server that
    // allows just MARC4 answers 1, because that is where kAll has it.
    const CNegotiationCase cases[] = {
        {"all offered, all allowed", kAll, kAll, 2, "Salsa20"},
        {"Salsa20 first", {&g_Salsa20EncryptionAlgorithm, &g_NoneEncryptionAlgorithm}, kAll, 0, "Salsa20"},
        {"MARC4 and NONE offered", {&g_NoneEncryptionAlgorithm, &g_MARC4EncryptionAlgorithm}, kAll, 1, "MARC4"},
        {"only NONE offered and allowed", {&g_NoneEncryptionAlgorithm}, kAll, 0, "NONE"},
        {"server allows MARC4 only", kAll, {&g_MARC4EncryptionAlgorithm}, 1, "MARC4"},
        {"server list order does not matter",
         kAll,
         {&g_Salsa20EncryptionAlgorithm, &g_NoneEncryptionAlgorithm, &g_MARC4EncryptionAlgorithm},
         2,
         "Salsa20"},
    };
    for (const CNegotiationCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto client = NewClient(c.offered);
        auto server = NewServer(c.allowed);
        CSideLog clientLog, serverLog;
        Pump(*client, *server, clientLog, serverLog);
        // Both ends must be reached before GetResult is called, because asking too early is itself
        // a state error that finishes the handshake.
        ASSERT_TRUE(clientLog.bDone && serverLog.bDone);
        ASSERT_EQ(serverLog.written, Bytes{static_cast<unsigned char>(c.nReply)});

        CStreamFilter* pClientFilter = nullptr;
        CStreamFilter* pServerFilter = nullptr;
        CApiError clientError, serverError;
        ASSERT_TRUE(client->GetResult(pClientFilter, clientError)) << clientError.m_sText;
        // The caller owns the filter. It is put into a unique_ptr right away so that a failing
        // assertion further down does not leak it.
        std::unique_ptr<CStreamFilter> clientFilter(pClientFilter);
        ASSERT_TRUE(server->GetResult(pServerFilter, serverError)) << serverError.m_sText;
        std::unique_ptr<CStreamFilter> serverFilter(pServerFilter);
        // The name is converted to std::string so that the characters are compared and not the two
        // pointers.
        ExpectFiltersPair(*clientFilter, *serverFilter, std::string(c.pszChosen) == "NONE" ? 1 : 2);

        // The filter is handed over once.
        CStreamFilter* pAgain = nullptr;
        // The filter changed owner with the first call, so a second one has to fail and leave the
        // pointer null; otherwise two owners would delete the same object.
        EXPECT_FALSE(client->GetResult(pAgain, clientError));
        EXPECT_FALSE(server->GetResult(pAgain, serverError));
        EXPECT_EQ(pAgain, nullptr);
        EXPECT_EQ(clientError.m_sText, KeyText("QVERR_INVALID_HANDSHAKE_STATE"));
    }
}

TEST(Handshake, NoCommonCipherEndsBothSidesWithTheServersText)
{
    auto client = NewClient({&g_NoneEncryptionAlgorithm});
    auto server = NewServer(kEncryptedOnly);
    CSideLog clientLog, serverLog;
    Pump(*client, *server, clientLog, serverLog);
    const std::string sExpected = KeyText("QVERR_NO_ENC_ALG_AVAILABLE");
    // Guards the comparisons that follow: if the lookup gave an empty text, two empty strings
    // would match and prove nothing.
    ASSERT_FALSE(sExpected.empty());
    EXPECT_EQ(ErrorReplyText(serverLog.written), sExpected);
    EXPECT_TRUE(serverLog.bDone);
    // The connecting side stops after the text (it never needs the final zero byte).
    EXPECT_TRUE(clientLog.bStepFailed);

    CStreamFilter* pFilter = nullptr;
    CApiError error;
    EXPECT_FALSE(client->GetResult(pFilter, error));
    EXPECT_EQ(pFilter, nullptr);
    // The number -1 marks an error whose text came from the peer. Errors that the connecting side
    // finds itself carry a positive number, and the accepting side's own error below is merely
    // required to differ from 0.
    EXPECT_EQ(error.m_nNumber, -1);
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_EQ(error.m_sText, sExpected);

    CApiError serverError;
    EXPECT_FALSE(server->GetResult(pFilter, serverError));
    EXPECT_EQ(serverError.m_sText, sExpected);
    EXPECT_NE(serverError.m_nNumber, 0);
    EXPECT_EQ(serverError.m_nType, 0x301);
}

// ---- The accepting side and hand-built requests ---------------------------------

TEST(ServerHandshake, ChoosesByRankAndNameWithoutCase)
{
    struct CCase {
        const char* pszName;
        std::vector<CEntry> entries;
        Algorithms allowed;
        int nReply;   // -1: error reply with the text of pszError
        const char* pszError;
    };
    // Entries that cannot be used still count in the index: AES is skipped, yet MARC4 behind it is
    // answered as 1. In the tie both names mean the same cipher, so 0 wins. The name with a zero
    // byte is built with an explicit length of 6; a comparison that stopped at the zero byte would
    // take it for NONE.
    const CCase cases[] = {
        {"lower-case salsa20", {{"NONE", {}}, {"salsa20", Random(80)}}, kAll, 1, nullptr},
        {"mixed case marc4", {{"mArC4", Random(64)}, {"none", {}}}, kAll, 0, nullptr},
        {"tie keeps the earlier entry", {{"Salsa20", Random(80)}, {"SALSA20", Random(80)}}, kAll, 0, nullptr},
        {"unknown names are skipped", {{"AES", Random(16)}, {"MARC4", Random(64)}}, kAll, 1, nullptr},
        {"name with a zero byte does not match", {{std::string("NONE\0X", 6), {}}}, kAll, -1,
         "QVERR_NO_ENC_ALG_AVAILABLE"},
        {"only NONE offered, NONE not allowed", {{"NONE", {}}}, kEncryptedOnly, -1, "QVERR_NO_ENC_ALG_AVAILABLE"},
        {"prefix of a name does not match", {{"Salsa", Random(80)}}, kAll, -1, "QVERR_NO_ENC_ALG_AVAILABLE"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto server = NewServer(c.allowed);
        CRequestShape shape;
        shape.listPlain = ListPlain(c.entries);
        const Bytes request = BuildRequest(shape);
        const CServerRun run = FeedServer(*server, request);
        EXPECT_TRUE(run.bDone);
        // The request is read to its end even when no cipher fits, because the names become known
        // only after the whole list has been deciphered.
        EXPECT_EQ(run.nConsumed, request.size());
        CStreamFilter* pFilter = nullptr;
        CApiError error;
        if (c.nReply >= 0) {
            EXPECT_EQ(run.reply, Bytes{static_cast<unsigned char>(c.nReply)});
            EXPECT_TRUE(server->GetResult(pFilter, error)) << error.m_sText;
            delete pFilter;
        } else {
            EXPECT_EQ(ErrorReplyText(run.reply), KeyText(c.pszError));
            EXPECT_FALSE(server->GetResult(pFilter, error));
            EXPECT_EQ(error.m_sText, KeyText(c.pszError));
        }
    }
}

TEST(ServerHandshake, KeyMaterialOfTheWrongLengthIsAnsweredWithTheFiltersError)
{
    auto server = NewServer(kAll);
    CRequestShape shape;
    // The name is known and allowed, so the failure comes from the key alone: 10 bytes where the
    // Salsa20 entries elsewhere carry 80. The answer names the cipher, which is why the expected
    // text takes it as an argument.
    shape.listPlain = ListPlain({{"Salsa20", Random(10)}});
    const CServerRun run = FeedServer(*server, BuildRequest(shape));
    CApiError expected;
    SetKeyError(expected, 0x301, "QVERR_INVALID_KEY_LENGTH", "Salsa20");
    EXPECT_EQ(ErrorReplyText(run.reply), expected.m_sText);
}

TEST(ServerHandshake, MalformedRequestsGetTheErrorReply)
{
    const Bytes goodList = ListPlain({{"NONE", {}}, {"Salsa20", Random(80)}});
    struct CCase {
        const char* pszName;
        CRequestShape shape;
        // The accepting side stops reading after this many bytes (0: the whole request).
        size_t nReadUpTo;
    };
    // Starts from the good list and applies one change, so each refusal can be traced to a single
    // cause. The copy keeps the cases independent of each other.
    auto shape = [&](auto change) {
        CRequestShape s;
        s.listPlain = goodList;
        change(s);
        return s;
    };
    Bytes longName = ListPlain({{std::string(61, 'A'), {}}});
    Bytes pastEnd = ListPlain({{"MARC4", Random(64)}});
    // M claims 1000 bytes where the block ends after 64.
    pastEnd[1 + 4 + 5 + 3] = 0xE8;
    // In this list the key length fills offsets 10 to 13, after the count byte, the name length
    // and the five letters of MARC4. Setting its last two bytes to 0x03 and 0xE8 gives 0x3E8,
    // which is 1000.
    pastEnd[1 + 4 + 5 + 2] = 0x03;
    // The unchanged list is exactly 16 bytes: 1 + 4 + 7 + 4. It therefore needs no fill, and a
    // name of 13 bytes starting at offset 5 would reach to offset 17, beyond the block.
    Bytes cutShortName = ListPlain({{"Salsa20", {}}});
    // L claims 13 bytes: the name and M run past the end.
    cutShortName[4] = 13;

    // The last number tells how early a request is refused. A bad R ends the reading after its 4
    // bytes, a bad key block after 4 + 512, and a bad list after everything. D of 40 fails because
    // 40 - 16 is 24, not a multiple of 16, while 65536 + 16 is whole blocks but one too many. With
    // 255 entries the count agrees with the content, so the refusal concerns the count itself.
    const CCase cases[] = {
        {"R shorter than the modulus", shape([](CRequestShape& s) { s.declaredRsaLength = 511; }), 4},
        {"R of 4 GiB - 1", shape([](CRequestShape& s) { s.declaredRsaLength = 0xFFFFFFFFu; }), 4},
        {"R of 0", shape([](CRequestShape& s) { s.declaredRsaLength = 0; }), 4},
        {"RSA block damaged", shape([](CRequestShape& s) { s.bCorruptRsaBlock = true; }), 4 + 512},
        {"bad magic", shape([](CRequestShape& s) { s.sMagic = "OMBRIY"; }), 4 + 512},
        {"key block of 25 bytes", shape([](CRequestShape& s) { s.nKeyBlockLength = 25; }), 4 + 512},
        {"key block of 27 bytes", shape([](CRequestShape& s) { s.nKeyBlockLength = 27; }), 4 + 512},
        {"D of 16 (no list at all)", shape([](CRequestShape& s) { s.declaredListLength = 16; }), 4 + 512},
        {"D of 0", shape([](CRequestShape& s) { s.declaredListLength = 0; }), 4 + 512},
        {"D above 64 KiB", shape([](CRequestShape& s) { s.declaredListLength = 65536 + 16; }), 4 + 512},
        {"D of 4 GiB - 1", shape([](CRequestShape& s) { s.declaredListLength = 0xFFFFFFFFu; }), 4 + 512},
        {"D - 16 not whole blocks", shape([](CRequestShape& s) { s.declaredListLength = 40; }), 4 + 512},
        {"K = 0", shape([](CRequestShape& s) { s.listPlain = ListPlain({}, 0); }), 0},
        {"K = 255 (with 255 entries)",
         shape([](CRequestShape& s) { s.listPlain = ListPlain(std::vector<CEntry>(255, CEntry{"NONE", {}})); }), 0},
        {"K larger than the entries", shape([](CRequestShape& s) { s.listPlain = ListPlain({{"NONE", {}}}, 40); }),
         0},
        {"name of 61 bytes", shape([&](CRequestShape& s) { s.listPlain = longName; }), 0},
        {"key material past the end", shape([&](CRequestShape& s) { s.listPlain = pastEnd; }), 0},
        {"name past the end", shape([&](CRequestShape& s) { s.listPlain = cutShortName; }), 0},
    };
    const std::string sExpected = KeyText("QVERR_INVALID_ENC_REPLY");
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto server = NewServer(kAll);
        const Bytes request = BuildRequest(c.shape);
        const CServerRun run = FeedServer(*server, request);
        EXPECT_TRUE(run.bDone);
        // Zero shows that the server did not ask for more than the request held. A length field
        // claiming 4 GiB must be refused from the number alone, not by waiting for the data.
        EXPECT_EQ(run.nWantedMore, 0u);
        EXPECT_EQ(run.nConsumed, c.nReadUpTo ? c.nReadUpTo : request.size());
        EXPECT_EQ(ErrorReplyText(run.reply), sExpected);
        CStreamFilter* pFilter = nullptr;
        CApiError error;
        EXPECT_FALSE(server->GetResult(pFilter, error));
        EXPECT_EQ(pFilter, nullptr);
        EXPECT_EQ(error.m_sText, sExpected);
        EXPECT_EQ(error.m_nType, 0x301);
    }
}

TEST(ServerHandshake, AListBlockOfTheLargestSizeIsRead)
{
    // The whole 64 KiB a connecting side can build: one entry, zeros behind it.
    auto server = NewServer(kAll);
    CRequestShape shape;
    shape.listPlain = ListPlain({{"MARC4", Random(64)}});
    // The real content is 78 bytes, and with the IV in front the block reaches 65536. The count of
    // 1 tells the server where the entries end, so the zeros behind them must not be read as
    // further entries.
    shape.listPlain.resize(65536 - 16, 0);
    const Bytes request = BuildRequest(shape);
    ASSERT_EQ(request.size(), 4u + 512u + 65536u);
    const CServerRun run = FeedServer(*server, request);
    EXPECT_EQ(run.nConsumed, request.size());
    EXPECT_EQ(run.reply, Bytes{0});
}

TEST(ServerHandshake, AnUnusablePrivateKeyIsAnsweredNotCrashed)
{
    CRequestShape shape;
    shape.listPlain = ListPlain({{"NONE", {}}});
    const Bytes request = BuildRequest(shape);
    Bytes truncated = TestRsaKey().m_PrivateKeyDer;
    truncated.resize(truncated.size() / 2);
    Bytes damaged = TestRsaKey().m_PrivateKeyDer;
    damaged[damaged.size() - 40] ^= 0x01;   // inside the last CRT value
    const Bytes garbage(300, 0x30);
    // The three keys are visited through pointers to avoid copying them; the vectors outlive the
    // loop, so each server sees valid key bytes for its whole life.
    for (const Bytes* pKey : std::vector<const Bytes*>{&truncated, &damaged, &garbage}) {
        CServerHandshake server(pKey->data(), static_cast<unsigned>(pKey->size()), kAll);
        const CServerRun run = FeedServer(server, request);
        // The bad key is noticed as soon as R has been read, so the RSA block is left untouched.
        // The peer gets the same text as for a malformed request and learns nothing about the key.
        EXPECT_EQ(run.nConsumed, 4u);
        EXPECT_EQ(ErrorReplyText(run.reply), KeyText("QVERR_INVALID_ENC_REPLY"));
    }
    // A null pointer with length 0 must lead to the normal error reply too, without the pointer
    // being read.
    CServerHandshake empty(nullptr, 0, kAll);
    const CServerRun run = FeedServer(empty, request);
    EXPECT_EQ(ErrorReplyText(run.reply), KeyText("QVERR_INVALID_ENC_REPLY"));
}

TEST(ServerHandshake, OutOfOrderCalls)
{
    const std::string sState = KeyText("QVERR_INVALID_HANDSHAKE_STATE");
    CApiError error;
    CStreamFilter* pFilter = nullptr;
    unsigned char buffer[16] = {};
    int nDirection = 0;
    unsigned nLength = 0;

    {   // Produce while a read is due: finished at once, no reply.
        auto server = NewServer(kAll);
        // Unlike an early Consume, this ends the handshake for good and leaves nothing to write:
        // the next step is already HANDSHAKE_DONE, and the error is available only through
        // GetResult.
        EXPECT_FALSE(server->Produce(buffer, error));
        EXPECT_EQ(error.m_sText, sState);
        EXPECT_EQ(server->GetNextStep(nDirection, nLength), 0u);
        EXPECT_EQ(nDirection, HANDSHAKE_DONE);
        CApiError result;
        EXPECT_FALSE(server->GetResult(pFilter, result));
        EXPECT_EQ(result.m_sText, sState);
    }
    {   // Consume before the step was announced: the peer is told.
        auto server = NewServer(kAll);
        // These bytes are a correct R of 512, so the missing GetNextStep is the only thing wrong
        // with the call.
        const unsigned char r[4] = {0, 0, 2, 0};
        EXPECT_TRUE(server->Consume(r, error));
        // The empty request means that only pending writes are carried out, which collects the
        // error reply without feeding anything further.
        const CServerRun run = FeedServer(*server, {});
        EXPECT_EQ(ErrorReplyText(run.reply), sState);
    }
    {   // Consume while the choice is to be written: the filter is dropped
        // and the error reply replaces the choice.
        auto server = NewServer(kAll);
        CRequestShape shape;
        shape.listPlain = ListPlain({{"NONE", {}}});
        const Bytes request = BuildRequest(shape);
        // Stops with the one-byte choice announced but not written. At this point the server
        // already holds a filter, which the stray call has to get rid of.
        FeedServer(*server, request, false);
        ASSERT_EQ(server->GetNextStep(nDirection, nLength), 1u);
        ASSERT_EQ(nDirection, HANDSHAKE_WRITE);
        EXPECT_TRUE(server->Consume(buffer, error));
        const CServerRun run = FeedServer(*server, {});
        EXPECT_EQ(ErrorReplyText(run.reply), sState);
        EXPECT_FALSE(server->GetResult(pFilter, error));
        EXPECT_EQ(pFilter, nullptr);
    }
    {   // A stray Consume while the error reply is due keeps the reply that
        // was announced, with the first error's text.
        auto server = NewServer(kAll);
        CRequestShape shape;
        shape.listPlain = ListPlain({{"NONE", {}}});
        // Six other characters keep the layout intact, so the request fails because of the magic
        // and the error reply becomes due.
        shape.sMagic = "XXXXXX";
        FeedServer(*server, BuildRequest(shape), false);
        const unsigned nAnnounced = server->GetNextStep(nDirection, nLength);
        ASSERT_EQ(nDirection, HANDSHAKE_WRITE);
        EXPECT_TRUE(server->Consume(buffer, error));
        // The length must not change after it was announced, because the caller sizes its buffer
        // by it, as the next lines do.
        EXPECT_EQ(server->GetNextStep(nDirection, nLength), nAnnounced);
        Bytes reply(nAnnounced);
        ASSERT_TRUE(server->Produce(reply.data(), error));
        EXPECT_EQ(ErrorReplyText(reply), KeyText("QVERR_INVALID_ENC_REPLY"));
    }
    {   // GetResult before the end.
        auto server = NewServer(kAll);
        EXPECT_FALSE(server->GetResult(pFilter, error));
        EXPECT_EQ(error.m_sText, sState);
        EXPECT_EQ(pFilter, nullptr);
    }
}

TEST(Handshake, ErrorTextOutsideAsciiTravelsIntact)
{
    // Switches the texts to German while the object is in scope, so it has to stand before the
    // handshakes that look them up.
    CTestLocale german(CTestLocale::German);
    auto client = NewClient({&g_NoneEncryptionAlgorithm});
    auto server = NewServer(kEncryptedOnly);
    CSideLog clientLog, serverLog;
    Pump(*client, *server, clientLog, serverLog);
    CApiError serverError, clientError;
    CStreamFilter* pFilter = nullptr;
    EXPECT_FALSE(server->GetResult(pFilter, serverError));
    EXPECT_FALSE(client->GetResult(pFilter, clientError));
    ASSERT_NE(serverError.m_sText.find("\xC3\xBC"), std::string::npos) << "the German text has an umlaut";
    EXPECT_EQ(clientError.m_sText, serverError.m_sText);
    EXPECT_EQ(clientError.m_nNumber, -1);
    // T counts UTF-16 bytes: the umlaut is one unit but two UTF-8 bytes.
    ASSERT_GE(serverLog.written.size(), 5u);
    // Counts the lead bytes of two-byte characters. A text such as "für" has 4 UTF-8 bytes and one
    // such lead byte, so T is 2 * (4 - 1) = 6. The formula holds as long as 0xC3 is the lead byte
    // of each non-ASCII character in the text.
    const size_t nUmlauts = std::count(serverError.m_sText.begin(), serverError.m_sText.end(), '\xC3');
    EXPECT_EQ(GetBE32(&serverLog.written[1]), 2 * (serverError.m_sText.size() - nUmlauts));
    EXPECT_EQ(serverLog.written.size(), GetBE32(&serverLog.written[1]) + 6u);
}

// ---- The connecting side and hand-built replies -----------------------------------

// A connecting side that has written its request and waits for the reply.
std::unique_ptr<CClientHandshake> ClientAwaitingReply(const Algorithms& offered, Bytes* pRequest = nullptr)
{
    auto client = NewClient(offered);
    int nDirection = 0;
    unsigned nLength = 0;
    // This call is not just a query: Produce is refused before the first GetNextStep, and the
    // request's length is known only from here.
    client->GetNextStep(nDirection, nLength);
    EXPECT_EQ(nDirection, HANDSHAKE_WRITE);
    Bytes request(nLength);
    CApiError error;
    EXPECT_TRUE(client->Produce(request.data(), error));
    if (pRequest)
        *pRequest = request;
    // The first read is a single byte, since that byte decides whether the reply is a chosen index
    // or an error text with a length behind it.
    client->GetNextStep(nDirection, nLength);
    EXPECT_EQ(nDirection, HANDSHAKE_READ);
    EXPECT_EQ(nLength, 1u);
    return client;
}

// Feeds the reply to the connecting side step by step; answers the result of
// the last Consume and how many bytes were taken.
std::pair<bool, size_t> FeedClient(CClientHandshake& client, const Bytes& reply)
{
    // Bytes given to a failing Consume are counted as well, so the result shows how far the client
    // read before it gave up. For the text "abc" the steps are 1, 4 and 6 bytes, 11 of the 12 in
    // the reply.
    size_t nTaken = 0;
    bool bOk = true;
    for (int i = 0; i < 10 && bOk; ++i) {
        int nDirection = 0;
        unsigned nLength = 0;
        client.GetNextStep(nDirection, nLength);
        if (nDirection != HANDSHAKE_READ || reply.size() - nTaken < nLength)
            break;
        CApiError error;
        bOk = client.Consume(reply.data() + nTaken, error);
        nTaken += nLength;
    }
    return {bOk, nTaken};
}

TEST(ClientHandshake, RepliesFromTheAcceptingSide)
{
    struct CCase {
        const char* pszName;
        Bytes reply;
        size_t nTaken;
        // Only the sign matters for errors: -1 is a text sent by the peer, and 1 stands for any
        // positive number of an error the client found itself.
        int64_t nNumber;           // 0: success
        std::string sText;         // of the stored error
    };
    // Builds the longest text the client accepts, as two bytes per letter, to test the limit from
    // the inside. The final zero byte is added because a server sends it, though the client leaves
    // it unread.
    Bytes longest{0xFF};
    PutBE32(longest, CClientHandshake::MAX_ERROR_TEXT_BYTES);
    for (uint32_t i = 0; i < CClientHandshake::MAX_ERROR_TEXT_BYTES / 2; ++i) {
        longest.push_back(0x00);
        longest.push_back('x');
    }
    longest.push_back(0);
    const std::string sInvalid = KeyText("QVERR_INVALID_ENC_REPLY");
    // With three ciphers offered, index 2 is the last valid one and 3 the first invalid one. A
    // length that is too large or odd is refused after 5 bytes, before any text is read. The empty
    // text also ends after 5, as there is nothing to fetch, and the unit 0x00FC arrives as the two
    // UTF-8 bytes C3 BC.
    const CCase cases[] = {
        {"index 2 of 3", {2}, 1, 0, ""},
        {"index 3 of 3", {3}, 1, 1, sInvalid},
        {"index 254 of 3", {254}, 1, 1, sInvalid},
        {"text abc", {0xFF, 0, 0, 0, 6, 0, 'a', 0, 'b', 0, 'c', 0}, 11, -1, "abc"},
        {"text with a non-ASCII unit", {0xFF, 0, 0, 0, 4, 0x00, 0xFC, 0, 'r', 0}, 9, -1, "\xC3\xBCr"},
        {"empty text", {0xFF, 0, 0, 0, 0, 0}, 5, -1, ""},
        {"longest text", longest, longest.size() - 1, -1, std::string(CClientHandshake::MAX_ERROR_TEXT_BYTES / 2, 'x')},
        {"text too long", {0xFF, 0, 0, 0x3B, 0x30}, 5, 1, sInvalid},
        {"text of 4 GiB - 1", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 5, 1, sInvalid},
        {"odd text length", {0xFF, 0, 0, 0, 5, 0, 'a', 0, 'b', 0, 'c', 0}, 5, 1, sInvalid},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto client = ClientAwaitingReply(kAll);
        const auto [bOk, nTaken] = FeedClient(*client, c.reply);
        EXPECT_EQ(bOk, c.nNumber == 0);
        EXPECT_EQ(nTaken, c.nTaken);
        int nDirection = -1;
        unsigned nLength = 1;
        EXPECT_EQ(client->GetNextStep(nDirection, nLength), 0u);
        EXPECT_EQ(nDirection, HANDSHAKE_DONE);
        CStreamFilter* pFilter = nullptr;
        CApiError error;
        const bool bResult = client->GetResult(pFilter, error);
        // Takes ownership before the checks, so an unexpected filter in an error case is released
        // as well.
        std::unique_ptr<CStreamFilter> filter(pFilter);
        EXPECT_EQ(bResult, c.nNumber == 0);
        if (c.nNumber == 0) {
            ASSERT_NE(filter, nullptr);
            EXPECT_EQ(filter->FilterKind(), 2);
            continue;
        }
        EXPECT_EQ(pFilter, nullptr);
        EXPECT_EQ(error.m_sText, c.sText);
        EXPECT_EQ(error.m_nType, 0x301);
        if (c.nNumber == -1)
            EXPECT_EQ(error.m_nNumber, -1);
        else
            EXPECT_GT(error.m_nNumber, 0);
    }
}

TEST(ClientHandshake, OutOfOrderCalls)
{
    const std::string sState = KeyText("QVERR_INVALID_HANDSHAKE_STATE");
    // Large enough for a real request: the one for kAll takes 720 bytes, so a Produce that wrongly
    // went ahead would still stay inside the buffer.
    unsigned char buffer[4096] = {};
    CApiError error;
    CStreamFilter* pFilter = nullptr;
    int nDirection = 0;
    unsigned nLength = 0;
    {   // Consume before the request is even built.
        auto client = NewClient(kAll);
        // The connecting side fails at once here, while the accepting side turns the same mistake
        // into an error reply. It has no step for sending an error, so it is simply finished.
        EXPECT_FALSE(client->Consume(buffer, error));
        EXPECT_EQ(error.m_sText, sState);
        EXPECT_EQ(client->GetNextStep(nDirection, nLength), 0u);
        EXPECT_EQ(nDirection, HANDSHAKE_DONE);
    }
    {   // Produce before the first GetNextStep.
        auto client = NewClient(kAll);
        EXPECT_FALSE(client->Produce(buffer, error));
        EXPECT_EQ(error.m_sText, sState);
    }
    {   // A second Produce after the request went out.
        auto client = ClientAwaitingReply(kAll);
        // Clears what the earlier blocks left in the shared error, so the text checked next can
        // only come from this call.
        error = CApiError();
        EXPECT_FALSE(client->Produce(buffer, error));
        EXPECT_EQ(error.m_sText, sState);
        EXPECT_FALSE(client->GetResult(pFilter, error));
        EXPECT_EQ(error.m_sText, sState);
    }
    {   // GetResult while waiting for the reply.
        auto client = ClientAwaitingReply(kAll);
        // Asking for the result too early is not harmless: it finishes the handshake, and the
        // reply can no longer be consumed afterwards.
        EXPECT_FALSE(client->GetResult(pFilter, error));
        EXPECT_EQ(error.m_sText, sState);
        EXPECT_EQ(pFilter, nullptr);
        EXPECT_FALSE(client->Consume(buffer, error)) << "finished after the failed GetResult";
    }
}

// A client that could not build its request: finished at once, with the
// error of pszKey as its result.
void ExpectFailedAtOnce(CClientHandshake& client, const char* pszKey)
{
    // Both values start out wrong on purpose, so the expectations prove that GetNextStep set them.
    // It answers done on the first call because no request exists that could be written.
    int nDirection = -1;
    unsigned nLength = 1;
    EXPECT_EQ(client.GetNextStep(nDirection, nLength), 0u);
    EXPECT_EQ(nDirection, HANDSHAKE_DONE);
    CStreamFilter* pFilter = nullptr;
    CApiError error;
    EXPECT_FALSE(client.GetResult(pFilter, error));
    EXPECT_EQ(pFilter, nullptr);
    EXPECT_EQ(error.m_sText, KeyText(pszKey));
}

TEST(ClientHandshake, RequestBuildFailures)
{
    // Nothing to offer.
    ExpectFailedAtOnce(*NewClient({}), "QVERR_NO_ENC_ALG_AVAILABLE");
    // Public keys that cannot carry the key block.
    const Bytes tiny{0xC5};
    // OAEP with SHA-1 takes 2 * 20 + 2 = 42 bytes, so a 60-byte modulus leaves room for 18 bytes,
    // fewer than the 26 of the key block.
    const Bytes small(60, 0xFF);       // 480 bits: too short for OAEP of 26 bytes
    const Bytes even(512, 0xFE);       // an even modulus
    const Bytes three{3};
    const Bytes e65537{1, 0, 1};
    struct CCase {
        const char* pszName;
        const Bytes* pModulus;
        const Bytes* pExponent;
    };
    const CCase cases[] = {
        {"tiny modulus", &tiny, &three},
        {"modulus too short", &small, &three},
        {"even modulus", &even, &e65537},
        {"empty modulus", nullptr, &e65537},
        {"exponent 1", &TestRsaKey().m_Modulus, nullptr},
    };
    const Bytes one{1};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Bytes& exponent = c.pExponent ? *c.pExponent : one;
        CClientHandshake client(c.pModulus ? c.pModulus->data() : nullptr,
                                c.pModulus ? static_cast<unsigned>(c.pModulus->size()) : 0u, exponent.data(),
                                static_cast<unsigned>(exponent.size()), kAll);
        ExpectFailedAtOnce(client, "QVERR_INVALID_ENC_PUBLIC_KEY");
    }
}

// A cipher whose key material takes all the room it is given.
class CHogAlgorithm : public CEncryptionAlgorithm {
public:
    CHogAlgorithm() : CEncryptionAlgorithm("HOG", 5) {}
    bool CreateFilter(const unsigned char*, int, bool, CStreamFilter*& pFilter, CApiError&) const override
    {
        // The new filter belongs to whoever asked for it. Key and direction are ignored, so this
        // cipher accepts key material of any length.
        pFilter = new CNoFilter;
        return true;
    }
    bool GenerateKey(unsigned char* pBuffer, uint32_t nBufferSize, int32_t& nKeyLength, CApiError&) const override
    {
        // Reports the whole buffer as key, so the entry is exactly as large as the room that was
        // left, and whatever is offered after it finds none.
        memset(pBuffer, 0x5A, nBufferSize);
        nKeyLength = static_cast<int32_t>(nBufferSize);
        return true;
    }
};

TEST(ClientHandshake, AFullRequestBlockIsReported)
{
    const CHogAlgorithm hog;
    auto client = NewClient({&hog, &g_Salsa20EncryptionAlgorithm});
    int nDirection = -1;
    unsigned nLength = 1;
    EXPECT_EQ(client->GetNextStep(nDirection, nLength), 0u);
    CStreamFilter* pFilter = nullptr;
    CApiError error, expected;
    EXPECT_FALSE(client->GetResult(pFilter, error));
    // The two numbers are the room left and the room needed. Nothing is left after the first
    // entry, and Salsa20 needs at least 4 + 7 + 4 = 15 bytes for its name and the two length
    // fields, before any key.
    SetKeyError(expected, 0x301, "QVERR_NOT_ENOUGH_KEY_BUFF_SPACE", int64_t(0), int64_t(15));
    EXPECT_EQ(error.m_sText, expected.m_sText);
    EXPECT_EQ(error.m_nNumber, expected.m_nNumber);

    // Alone it fills the block exactly: the list block is the 64 KiB the
    // accepting side still takes.
    auto alone = NewClient({&hog});
    CSideLog clientLog, serverLog;
    auto server = NewServer({&hog});
    Pump(*alone, *server, clientLog, serverLog);
    // The list block is 16 bytes of IV and 65520 of list. After the count byte, the two length
    // fields and the three letters of the name, 65508 bytes remain for the key, with no fill
    // behind it.
    EXPECT_EQ(clientLog.written.size(), 4u + 512u + 65536u);
    EXPECT_EQ(serverLog.written, Bytes{0});
}

// ---- Cross-check with the openssl command line ---------------------------------

void WriteBytes(const std::string& sPath, const unsigned char* p, size_t n)
{
    std::ofstream out(sPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
}

Bytes ReadBytes(const std::string& sPath)
{
    const std::string s = ReadFile(sPath);
    return Bytes(s.begin(), s.end());
}

// The enc command of openssl takes its key and IV as hexadecimal text. Each byte gives two digits,
// high half first, so 0xAF becomes "af" and leading zeros are kept.
std::string Hex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

// Both digests are named so that the result does not depend on the defaults of the installed
// openssl. With another pair the OAEP check fails on blocks made by the other implementation.
const std::vector<std::string> kOaepSha1 = {"-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha1",
                                            "-pkeyopt", "rsa_mgf1_md:sha1"};

class HandshakeOpenssl : public ::testing::Test, protected CTestDir {
protected:
    HandshakeOpenssl() : CTestDir("qvhandshake_") {}
    void SetUp() override
    {
        // The cross-check needs the external program, so the tests are skipped, not failed, on a
        // machine without it.
        if (access(OPENSSL, X_OK) != 0)
            GTEST_SKIP() << OPENSSL << " is not installed";
        ASSERT_TRUE(IsCreated());
    }
    bool Pkeyutl(const char* pszMode, const std::string& sIn, const std::string& sOut)
    {
        // The same private key file serves both modes, since it contains the public part that
        // encryption needs.
        std::vector<std::string> args = {"pkeyutl", pszMode, "-inkey", TestRsaKey().m_sPemPath, "-in", sIn, "-out",
                                         sOut};
        args.insert(args.end(), kOaepSha1.begin(), kOaepSha1.end());
        return RunOpenssl(args);
    }
    bool Aes(const char* pszMode, const unsigned char* pKey, const unsigned char* pIv, const std::string& sIn,
             const std::string& sOut)
    {
        // The option -nopad matches the wire format, where zeros already fill the last block.
        // Otherwise openssl would append a block of its own when enciphering and reject the zero
        // fill when deciphering. The input must therefore be a multiple of 16 bytes long.
        return RunOpenssl({"enc", pszMode, "-aes-128-cbc", "-nopad", "-K", Hex(pKey, 16), "-iv", Hex(pIv, 16),
                           "-in", sIn, "-out", sOut});
    }
};

TEST_F(HandshakeOpenssl, RequestOfTheConnectingSideDecryptsWithOpenssl)
{
    Bytes request;
    auto client = ClientAwaitingReply(kAll, &request);
    ASSERT_GT(request.size(), 4u);
    const uint32_t nRsa = GetBE32(request.data());
    ASSERT_EQ(nRsa, TestRsaKey().m_Modulus.size());
    // The 32 bytes are the IV and at least one enciphered block, the least a list can be, so the
    // pointers taken below stay inside the request.
    ASSERT_GE(request.size(), 4u + nRsa + 32u);

    WriteBytes(Path("rsa.bin"), request.data() + 4, nRsa);
    ASSERT_TRUE(Pkeyutl("-decrypt", Path("rsa.bin"), Path("key.bin")));
    const Bytes keyBlock = ReadBytes(Path("key.bin"));
    ASSERT_EQ(keyBlock.size(), 26u);
    EXPECT_EQ(std::string(keyBlock.begin(), keyBlock.begin() + 6), "OMBRIX");
    // D follows the six bytes of magic and the 16 of the channel key, hence offset 22. The next
    // line proves that it covers the IV and the list and that nothing comes after them.
    const uint32_t nList = GetBE32(&keyBlock[22]);
    ASSERT_EQ(request.size(), 4u + nRsa + nList);
    EXPECT_EQ((nList - 16) % 16, 0u);

    const unsigned char* pList = request.data() + 4 + nRsa;
    // The first 16 bytes are the IV and go to openssl as an option, so only the part behind them
    // is written as ciphertext.
    WriteBytes(Path("list.bin"), pList + 16, nList - 16);
    ASSERT_TRUE(Aes("-d", &keyBlock[6], pList, Path("list.bin"), Path("plain.bin")));
    const Bytes plain = ReadBytes(Path("plain.bin"));
    ASSERT_EQ(plain.size(), nList - 16);

    ASSERT_EQ(plain[0], 3);
    size_t pos = 1;
    const std::pair<std::string, uint32_t> expected[] = {{"NONE", 0}, {"MARC4", 64}, {"Salsa20", 80}};
    for (const auto& [sName, nKey] : expected) {
        ASSERT_LE(pos + 4, plain.size());
        const uint32_t nName = GetBE32(&plain[pos]);
        ASSERT_EQ(nName, sName.size());
        EXPECT_EQ(std::string(plain.begin() + pos + 4, plain.begin() + pos + 4 + nName), sName);
        pos += 4 + nName;
        EXPECT_EQ(GetBE32(&plain[pos]), nKey);
        pos += 4 + nKey;
    }
    // After the three entries pos is 1 + 12 + 77 + 95 = 185. Adding the IV and rounding up gives
    // 208, which shows that the fill is no longer than needed; here it is 7 zero bytes.
    EXPECT_EQ(nList, (pos + 16 + 15) / 16 * 16);
    EXPECT_EQ(Bytes(plain.begin() + pos, plain.end()), Bytes(plain.size() - pos, 0)) << "zero fill";
}

TEST_F(HandshakeOpenssl, RequestMadeWithOpensslIsAccepted)
{
    const Bytes channelKey = Random(16);
    const Bytes iv = Random(16);
    const Bytes marc4Key = Random(64);
    // The two entries take 90 bytes, filled to 96 on the next line, so D will be 112. The MARC4
    // key is kept in a variable because the client's filter is made from it at the end.
    Bytes plain = ListPlain({{"NONE", {}}, {"MARC4", marc4Key}});
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    const uint32_t nList = static_cast<uint32_t>(16 + plain.size());

    Bytes keyBlock = {'O', 'M', 'B', 'R', 'I', 'X'};
    keyBlock.insert(keyBlock.end(), channelKey.begin(), channelKey.end());
    PutBE32(keyBlock, nList);
    WriteBytes(Path("key.bin"), keyBlock.data(), keyBlock.size());
    ASSERT_TRUE(Pkeyutl("-encrypt", Path("key.bin"), Path("rsa.bin")));
    WriteBytes(Path("plain.bin"), plain.data(), plain.size());
    ASSERT_TRUE(Aes("-e", channelKey.data(), iv.data(), Path("plain.bin"), Path("list.bin")));

    const Bytes rsaBlock = ReadBytes(Path("rsa.bin"));
    const Bytes list = ReadBytes(Path("list.bin"));
    ASSERT_EQ(list.size(), plain.size());
    Bytes request;
    PutBE32(request, static_cast<uint32_t>(rsaBlock.size()));
    request.insert(request.end(), rsaBlock.begin(), rsaBlock.end());
    // With key and IV given explicitly, openssl writes only the ciphertext, so the IV has to be
    // put in front by hand.
    request.insert(request.end(), iv.begin(), iv.end());
    request.insert(request.end(), list.begin(), list.end());

    auto server = NewServer(kAll);
    const CServerRun run = FeedServer(*server, request);
    EXPECT_EQ(run.nConsumed, request.size());
    ASSERT_EQ(run.reply, Bytes{1});
    CStreamFilter* pServerFilter = nullptr;
    CApiError error;
    ASSERT_TRUE(server->GetResult(pServerFilter, error)) << error.m_sText;
    std::unique_ptr<CStreamFilter> serverFilter(pServerFilter);

    CStreamFilter* pClientFilter = nullptr;
    // No client handshake took part here, so its filter is made directly from the 64 bytes that
    // the request carried. If the server had read the key from a wrong offset, the two filters
    // would not understand each other.
    ASSERT_TRUE(g_MARC4EncryptionAlgorithm.CreateFilter(marc4Key.data(), 64, false, pClientFilter, error));
    std::unique_ptr<CStreamFilter> clientFilter(pClientFilter);
    ExpectFiltersPair(*clientFilter, *serverFilter, 2);
}

} // namespace
