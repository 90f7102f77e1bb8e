// The directory and file validity checkers over walks of one backup set
// (account 7, client 12, set 3): each scenario is a sequence of calls on a
// linked pair of checkers, with what each check must answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "activity/healing/validitycheckers.h"
#include "ombrixapi/apierror.h"

namespace {

// Dir and Directory are easily confused: Dir checks a directory under the current parent of the
// directory checker, while Directory only tells the file checker where the next files lie. Dir,
// File and FileExact give an answer to compare; the others just change state.
enum class Op { Parent, Dir, Directory, EndDirectory, File, FileExact, Reset, NewSet, Unlink };

// A step expects success unless it went through Fails. The conflicting id is compared on success
// too, so a successful check has to leave it at 0, even after an earlier failure.
struct Step {
    Op op = Op::Parent;
    int64_t a = 0;   // parent id, directory id or file id
    int64_t b = 0;   // directory id of Op::Directory
    std::string sName;
    bool bOk = true;
    std::string sText;     // the whole error text of a failure
    int32_t nType = 0;     // its type word
    int64_t nConflict = 0; // the conflicting id after the check
};

struct Scenario {
    const char* pszName;
    std::vector<Step> steps;
};

Step Do(Op op, int64_t a = 0, int64_t b = 0, std::string sName = std::string())
{
    Step step;
    step.op = op;
    step.a = a;
    step.b = b;
    step.sName = std::move(sName);
    return step;
}
Step Parent(int64_t n) { return Do(Op::Parent, n); }
Step Directory(int64_t nParent, int64_t nDir) { return Do(Op::Directory, nParent, nDir); }
Step Dir(int64_t nId, std::string sName) { return Do(Op::Dir, nId, 0, std::move(sName)); }
Step File(int64_t nId, std::string sName, bool bExact = false)
{
    return Do(bExact ? Op::FileExact : Op::File, nId, 0, std::move(sName));
}
// Turns a built step into one that must fail. A duplicated name gives the id that already holds
// the name, as 205 for the second "Docs"; a duplicated id, an empty name or an inconsistent name
// leaves nConflict at 0.
Step Fails(Step step, std::string sText, int32_t nType, int64_t nConflict = 0)
{
    step.bOk = false;
    step.sText = std::move(sText);
    step.nType = nType;
    step.nConflict = nConflict;
    return step;
}

// Equals 4294967296, so kHigh + 100 appears as 4294967396 in an error text and kHigh + 205 as
// 4294967501. An id cut to 32 bits would show as 100 or 205.
constexpr int64_t kHigh = int64_t{1} << 32;

// The texts put the refused entry left of the arrow and the one met earlier right of it, as
// account/client/set/parent/directory and, for files, the file id. Directory names are compared
// exactly; file names ignore case unless the exact check is asked for. A file id in two
// directories fails only if the linked directory checker knows them: with "A" and "B" checked
// first, file 9 in 205 and 206 is refused, without them it passes.
const std::vector<Scenario>& Scenarios()
{
    static const std::vector<Scenario> all = {
        {"directory id under a second parent",
         {Parent(100), Dir(205, "Docs"), Parent(90),
          Fails(Dir(205, "Docs"), "Duplicated directory ID. (7/12/3/90/205<->7/12/3/100/205:Docs)", 769)}},
        {"same id, same parent, same name twice", {Parent(100), Dir(205, "Docs"), Dir(205, "Docs")}},
        {"empty name still records the parent",
         {Parent(100), Fails(Dir(205, ""), "Empty directory name. (7/12/3/100/205)", 769), Parent(90),
          Fails(Dir(205, "x"), "Duplicated directory ID. (7/12/3/90/205<->7/12/3/100/205:x)", 769)}},
        {"sibling names compared exactly",
         {Parent(100), Dir(205, "Docs"), Dir(206, "docs"),
          Fails(Dir(207, "Docs"), "Duplicated directory name. (7/12/3/100/207<->7/12/3/100/205:Docs)", 769, 205),
          Dir(208, "Other")}},
        {"siblings only under one parent", {Parent(100), Dir(205, "Docs"), Parent(101), Dir(206, "Docs")}},
        {"generations named apart by case, not exact",
         {Directory(100, 205), File(9, "a.txt"), File(9, "A.TXT")}},
        {"generations named apart by case, exact",
         {Directory(100, 205), File(9, "a.txt", true),
          Fails(File(9, "A.TXT", true),
                "Inconsistent file name across generations. (7/12/3/100/205/9:A.TXT<->a.txt)", 513)}},
        {"file id in two known directories",
         {Parent(100), Dir(205, "A"), Parent(90), Dir(206, "B"), Directory(100, 205), File(9, "a.txt"),
          Directory(90, 206),
          Fails(File(9, "b.txt"), "Duplicated file ID. (7/12/3/90/206/9<->7/12/3/100/205/9)", 769)}},
        {"file id in two directories, no directory checker",
         {Do(Op::Unlink), Directory(100, 205), File(9, "a.txt"), Directory(100, 206), File(9, "b.txt"),
          Directory(100, 205), File(9, "a.txt")}},
        {"file id in a directory the directory checker never met",
         {Directory(100, 205), File(9, "a.txt"), Directory(100, 206), File(9, "b.txt")}},
        {"duplicated file name, case folded",
         {Directory(100, 205), File(9, "a.txt"),
          Fails(File(10, "A.txt"), "Duplicated file name in the same directory. (7/12/3/100/205/10<->7/12/3/100/205/9:A.txt)",
                513, 9)}},
        {"duplicated file name, exact", {Directory(100, 205), File(9, "a.txt", true), File(10, "A.txt", true)}},
        {"names free again after EndDirectory",
         {Directory(100, 205), File(9, "a.txt"), Do(Op::EndDirectory), Directory(100, 206), File(10, "a.txt")}},
        {"nothing counts after Reset",
         {Parent(100), Dir(205, "Docs"), Directory(100, 205), File(9, "a.txt"), Do(Op::Reset), Parent(90),
          Dir(205, "Docs"), Directory(90, 206), File(9, "a.txt")}},
        // Ids are 64-bit: ids that share their low 32 bits are others, and a
        // parent or directory beyond 32 bits is known by its whole id.
        {"directory ids that share their low 32 bits",
         {Parent(100), Dir(5, "A"), Parent(90), Dir(kHigh + 5, "B"), Dir(kHigh + 6, "A")}},
        {"file ids that share their low 32 bits",
         {Directory(100, 205), File(9, "a.txt"), File(kHigh + 9, "b.txt"), File(kHigh + 9, "B.TXT")}},
        {"a parent beyond 32 bits",
         {Parent(kHigh + 100), Dir(205, "A"), Parent(100),
          Fails(Dir(205, "A"), "Duplicated directory ID. (7/12/3/100/205<->7/12/3/4294967396/205:A)", 769)}},
        {"a file's directory beyond 32 bits",
         {Parent(100), Dir(kHigh + 205, "A"), Parent(90), Dir(205, "B"), Directory(100, kHigh + 205),
          File(9, "a.txt"), Directory(90, 205),
          Fails(File(9, "b.txt"), "Duplicated file ID. (7/12/3/90/205/9<->7/12/3/100/4294967501/9)", 769)}},
        {"nothing counts after BeginBackupSet",
         {Parent(100), Dir(205, "Docs"), Do(Op::NewSet), Parent(90), Dir(205, "Docs")}},
    };
    return all;
}

TEST(ValidityCheckers, Scenarios)
{
    // Each scenario gets a new pair of checkers, so no state passes from one to the next. The file
    // checker holds a pointer to the directory checker, which is declared first and therefore
    // destroyed last.
    for (const Scenario& scenario : Scenarios()) {
        SCOPED_TRACE(scenario.pszName);
        CDirValidityChecker dirs;
        CFileValidityChecker files;
        files.SetDirChecker(&dirs);
        dirs.BeginBackupSet(7, 12, 3);
        files.BeginBackupSet(7, 12, 3);
        for (size_t i = 0; i < scenario.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = scenario.steps[i];
            CApiError error;
            bool bOk = true;
            int64_t nConflict = 0;
            switch (step.op) {
            // EndParent also runs before the first BeginParent of a scenario, so it must do no
            // harm when no parent is open.
            case Op::Parent:
                dirs.EndParent();
                dirs.BeginParent(step.a);
                continue;
            // No EndDirectory comes first: BeginDirectory alone must replace the directory before
            // it, as in the scenarios that go straight from 205 to 206.
            case Op::Directory:
                files.BeginDirectory(step.a, step.b);
                continue;
            case Op::EndDirectory:
                files.EndDirectory();
                continue;
            // The steps after a reset go on without another BeginBackupSet, so the checkers must
            // accept new parents and directories straight after it.
            case Op::Reset:
                dirs.Reset();
                files.Reset();
                continue;
            // The ids are the same as before, so what was recorded has to be dropped on the call
            // itself and not only when the set changes.
            case Op::NewSet:
                dirs.BeginBackupSet(7, 12, 3);
                files.BeginBackupSet(7, 12, 3);
                continue;
            case Op::Unlink:
                files.SetDirChecker(nullptr);
                continue;
            case Op::Dir:
                bOk = dirs.CheckDirectory(step.a, step.sName, error);
                nConflict = dirs.GetConflictingId();
                break;
            case Op::File:
            case Op::FileExact:
                bOk = files.CheckFile(step.a, step.sName, step.op == Op::FileExact, error);
                nConflict = files.GetConflictingId();
                break;
            }
            EXPECT_EQ(bOk, step.bOk) << error.m_sText;
            EXPECT_EQ(nConflict, step.nConflict);
            // The number is only required to be positive here, as the text already identifies the
            // failure; the next test checks that numbers differ.
            if (!step.bOk) {
                EXPECT_EQ(error.m_sText, step.sText);
                EXPECT_EQ(error.m_nType, step.nType);
                EXPECT_GT(error.m_nNumber, 0);
            }
        }
    }
}

TEST(ValidityCheckers, FailuresAreToldApartByNumber)
{
    CDirValidityChecker dirs;
    dirs.BeginBackupSet(1, 2, 3);
    dirs.BeginParent(10);
    CApiError empty, duplicate;
    EXPECT_FALSE(dirs.CheckDirectory(5, "", empty));
    EXPECT_TRUE(dirs.CheckDirectory(6, "n", duplicate));
    EXPECT_FALSE(dirs.CheckDirectory(7, "n", duplicate));
    EXPECT_NE(empty.m_nNumber, duplicate.m_nNumber);
    int64_t nParent = 0;
    // Directory 5 was refused for its empty name, yet its parent 10 is on record. That is what
    // lets a later sighting under another parent be recognised as a duplicated id.
    EXPECT_TRUE(dirs.FindParent(5, nParent));
    EXPECT_EQ(nParent, 10);
    EXPECT_FALSE(dirs.FindParent(99, nParent));
}

TEST(ValidityCheckers, LongNamesBoundThePathText)
{
    CDirValidityChecker dirs;
    dirs.BeginBackupSet(7, 12, 3);
    dirs.BeginParent(100);
    // Two-byte characters, so a cut through one would show.
    std::string sLong;
    // Gives 3000 bytes, well beyond the 1024 that the path text has to stay under.
    for (int i = 0; i < 1500; ++i)
        sLong += "\xC3\xA4";
    CApiError error;
    // A long name is no error in itself; the second directory fails because its sibling 205
    // already has the same name.
    ASSERT_TRUE(dirs.CheckDirectory(205, sLong, error));
    ASSERT_FALSE(dirs.CheckDirectory(206, sLong, error));
    const std::string sPrefix = "Duplicated directory name. (";
    ASSERT_EQ(error.m_sText.compare(0, sPrefix.size(), sPrefix), 0);
    // Takes off the prefix and the last character, the closing parenthesis, which leaves the ids,
    // the colon and the shortened name.
    const std::string sPath = error.m_sText.substr(sPrefix.size(), error.m_sText.size() - sPrefix.size() - 1);
    EXPECT_LT(sPath.size(), 1024u);
    // The 30 characters end just before the last digit of 205. Both id paths come ahead of the
    // name, so shortening must not touch them.
    EXPECT_EQ(sPath.compare(0, 30, "7/12/3/100/206<->7/12/3/100/20"), 0);
    // Whole characters only after the colon.
    const size_t nColon = sPath.find(':');
    // Without a colon the subtraction below would work on npos.
    ASSERT_NE(nColon, std::string::npos);
    // Each character takes two bytes, so an odd rest would mean one cut in half. The ids and the
    // colon take 32 bytes, which leaves at most 991 for the name and so 990, or 495 whole
    // characters.
    EXPECT_EQ((sPath.size() - nColon - 1) % 2, 0u);
}

// Only type 4 loses a bracketed part, and only the last one: "A[1]b[2]c" keeps "[1]" and the text
// after "[2]". A closing bracket ahead of the opening one is no pair. "[x]" becomes empty, a name
// that CheckDirectory refuses.
TEST(ValidityCheckers, CheckedNameOfTypeFourDirectories)
{
    struct Case {
        const char* pszStored;
        int nType;
        const char* pszChecked;
    } cases[] = {
        {"Inbox[12]", 4, "Inbox"},     {"A[1]b[2]c", 4, "A[1]bc"}, {"Inbox[12]", 3, "Inbox[12]"},
        {"no brackets", 4, "no brackets"}, {"a]b[c", 4, "a]b[c"}, {"[x]", 4, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDirValidityChecker::CheckedName(c.pszStored, c.nType), c.pszChecked) << c.pszStored;
}

}  // namespace
