// The staging directory's claim (one run at a time, machine-wide), the refusal to enter a
// staging directory, or a TEMP, that is a junction or symbolic link, and the hold that keeps
// the staging directory's name from being swapped for a link while the run uses it.
#include "InstallFixture.h"

#include <cstring>
#include <functional>

namespace installtest {
namespace {

class Claim : public StagingEntryTest {
protected:
    int DirectoryCalls() const { return sim.Count("SetCurrentDirectoryA") + sim.Count("CreateDirectoryA") + sim.Count("RemoveDirectoryA"); }
};

struct ClaimCase {
    const char* name;
    std::function<void(SimOs&)> arrange;
    bool entered;
    const char* heldName;               // the name whose mutex the run holds afterwards, or null
    std::vector<std::string> names;     // the names CreateMutexA was asked for, in order
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

const ClaimCase kClaims[] = {
    { "Free", [](SimOs&) {}, true, STAGING_CLAIM_GLOBAL_NAME, { STAGING_CLAIM_GLOBAL_NAME } },
    { "TakenByAnotherCopy", [](SimOs& s) { s.AddForeignMutex(STAGING_CLAIM_GLOBAL_NAME); },
      false, nullptr, { STAGING_CLAIM_GLOBAL_NAME } },
    // A copy started by another user made it: it cannot be opened, and that means taken.
    { "TakenByAnotherUser", [](SimOs& s) { s.AddForeignMutex(STAGING_CLAIM_GLOBAL_NAME, false); },
      false, nullptr, { STAGING_CLAIM_GLOBAL_NAME } },
    // Windows 95/98 and NT 4: no "Global\" names; the plain name is the claim there.
    { "NoGlobalNamesFree", [](SimOs& s) { s.RejectBackslashNames(); },
      true, STAGING_CLAIM_NAME, { STAGING_CLAIM_GLOBAL_NAME, STAGING_CLAIM_NAME } },
    { "NoGlobalNamesTaken", [](SimOs& s) { s.RejectBackslashNames(); s.AddForeignMutex(STAGING_CLAIM_NAME); },
      false, nullptr, { STAGING_CLAIM_GLOBAL_NAME, STAGING_CLAIM_NAME } },
    // A system that refuses the "Global\\" form as a name (one error or the other, as documented).
    { "GlobalFormRefusedAsAPath", [](SimOs& s) { s.Fail("CreateMutexA").When(STAGING_CLAIM_GLOBAL_NAME).Error(ERROR_PATH_NOT_FOUND); },
      true, STAGING_CLAIM_NAME, { STAGING_CLAIM_GLOBAL_NAME, STAGING_CLAIM_NAME } },
    { "GlobalFormRefusedAsABadPathname", [](SimOs& s) { s.Fail("CreateMutexA").When(STAGING_CLAIM_GLOBAL_NAME).Error(ERROR_BAD_PATHNAME); },
      true, STAGING_CLAIM_NAME, { STAGING_CLAIM_GLOBAL_NAME, STAGING_CLAIM_NAME } },
    // Every other failure of the global claim is "taken": falling back to the plain name would
    // let another session's run meet this one in ZARPO.
    { "AnotherKindOfObjectUnderTheName", [](SimOs& s) { s.AddForeignObject(STAGING_CLAIM_GLOBAL_NAME); },
      false, nullptr, { STAGING_CLAIM_GLOBAL_NAME } },
    { "NoMutexAtAll", [](SimOs& s) { s.Fail("CreateMutexA").Error(ERROR_NOT_ENOUGH_MEMORY); },
      false, nullptr, { STAGING_CLAIM_GLOBAL_NAME } },
    // Windows 95/98/Me: one namespace, no backslash in a name; the plain name is the claim.
    { "Windows98Free", [](SimOs& s) { s.SetVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10); },
      true, STAGING_CLAIM_NAME, { STAGING_CLAIM_NAME } },
    { "Windows98Taken", [](SimOs& s) { s.SetVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10); s.AddForeignMutex(STAGING_CLAIM_NAME); },
      false, nullptr, { STAGING_CLAIM_NAME } },
    { "NoGlobalNamesAndThePlainOneFails", [](SimOs& s) { s.RejectBackslashNames(); s.Fail("CreateMutexA").When(STAGING_CLAIM_NAME).Error(ERROR_INVALID_HANDLE); },
      false, nullptr, { STAGING_CLAIM_GLOBAL_NAME, STAGING_CLAIM_NAME } },
};

class ClaimTest : public Claim, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(ClaimTest, IsTakenBeforeTheStagingDirectoryIsTouched)
{
    const ClaimCase& c = GetParam();
    c.arrange(sim);
    EXPECT_EQ(c.entered ? TRUE : FALSE, Enter());

    std::vector<std::string> asked;
    for (const SimLogEntry& e : sim.Entries())
        if (e.kind == kSimCalls && e.call == "CreateMutexA")
            asked.push_back(e.args.substr(e.args.find(", ", e.args.find(", ") + 2) + 2));
    EXPECT_EQ(c.names, asked) << sim.LogText();
    const std::vector<std::string> log = sim.Log();
    const int claim = FindLine(log, "CreateMutexA(");
    for (int i = 0; i < claim; ++i)
        EXPECT_EQ(0u, log[i].rfind("GetVersionExA(", 0)) << "expected the claim before anything but the version query\n" << sim.LogText();

    if (c.entered) {
        EXPECT_TRUE(sim.MessageBoxes().empty()) << Join(sim.MessageBoxTexts());
        EXPECT_EQ(kStagingDir, sim.CurrentDirectory());
        EXPECT_EQ(1, sim.MutexHandles(c.heldName)) << "expected the claim held while the run goes on";
        ReleaseStagingDirectory();
        EXPECT_EQ(0, sim.MutexHandles(c.heldName)) << "expected the claim given back";
    } else {
        EXPECT_EQ(std::vector<std::string>{ kNoChdir }, sim.MessageBoxTexts());
        EXPECT_EQ(0, DirectoryCalls()) << "expected the staging directory untouched\n" << sim.LogText();
        EXPECT_FALSE(sim.Exists(kTempDir)) << "expected nothing made";
        EXPECT_EQ(0, sim.OpenHandleCount()) << "expected no handle kept: " << Join(sim.OpenHandleNames());
    }
}

INSTANTIATE_TEST_SUITE_P(Claims, ClaimTest, ::testing::ValuesIn(kClaims),
                         [](const ::testing::TestParamInfo<ClaimCase>& i) { return std::string(i.param.name); });

// A second copy answered "&Yes" while the first one's setup runs: one message, no sweep, the
// first one's files untouched.
TEST_F(Claim, ASecondCopyLeavesTheFirstOnesFilesAlone)
{
    sim.AddForeignMutex(STAGING_CLAIM_GLOBAL_NAME);
    PutAllPayloadFiles();
    sim.HoldOpen(StagedPath("setup.exe"));   // the first copy's setup is running it
    EXPECT_EQ(IDOK, RunDialogAndPressYes());
    EXPECT_EQ(std::vector<std::string>{ kNoChdir }, sim.MessageBoxTexts()) << "expected the one message";
    EXPECT_EQ(0, sim.Count("DeleteFileA")) << "expected no removal\n" << sim.LogText();
    EXPECT_EQ(0, WriteOpens()) << "expected nothing written";
    for (int i = 0; i < PAYLOAD_COUNT; ++i)
        EXPECT_TRUE(sim.ReadFile(StagedPath(PayloadNames()[i])) == PayloadBytes(i)) << PayloadNames()[i] << " changed";
}

// The claim lasts from the entry until the sweep is over, and the run gives it back.
TEST_F(Claim, IsHeldUntilTheSweepIsOver)
{
    sim.SetProgram("setup.exe", SimProgram().Runs(2000));
    int heldDuringSetup = -1;
    sim.At(1000, [&] { heldDuringSetup = sim.MutexHandles(STAGING_CLAIM_GLOBAL_NAME); });
    int heldAtLastRemoval = -1;
    EXPECT_EQ(IDOK, RunDialogAndPressYes());
    const std::vector<std::string> log = sim.Log();
    const int claim = FindLine(log, "CreateMutexA(");
    const int release = FindLine(log, "CloseHandle(mutex ");
    int lastSweepCall = -1;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].rfind("RemoveDirectoryA(", 0) == 0)
            lastSweepCall = static_cast<int>(i);
    heldAtLastRemoval = release > lastSweepCall ? 1 : 0;
    EXPECT_EQ(1, heldDuringSetup) << "expected the claim held while setup ran";
    ASSERT_GE(claim, 0);
    EXPECT_LT(claim, FindLine(log, std::string("SetCurrentDirectoryA(") + kTempDir)) << "expected the claim before the staging directory is entered";
    EXPECT_EQ(1, heldAtLastRemoval) << "expected the claim given back only after the sweep\n" << sim.LogText();
    EXPECT_EQ(0, sim.MutexHandles(STAGING_CLAIM_GLOBAL_NAME)) << "expected the claim given back at the end";
}

// --- links ---------------------------------------------------------------------------------------

// TEMP itself may be a junction or a mount point: only an administrator can put one there. The
// run goes through it as through a plain TEMP, and leaves nothing.
TEST_F(Claim, TempThatIsALinkInstallsNormally)
{
    sim.PutDir(kTempDir);
    sim.SetReparsePoint(kTempDir);
    sim.SetProgram("setup.exe", SimProgram().Runs(500));
    EXPECT_EQ(IDOK, RunDialogAndPressYes());
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no message; got:\n" << Join(sim.MessageBoxTexts());
    EXPECT_EQ(PAYLOAD_COUNT, WriteOpens()) << "expected the fifteen files written";
    EXPECT_EQ(1, sim.Count("CreateProcessA")) << "expected setup started";
    EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected the staging directory swept";
    EXPECT_TRUE(sim.IsDir(kTempDir)) << "expected TEMP left";
}

struct LinkCase {
    const char* name;
    std::function<void(SimOs&)> arrange;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

const LinkCase kLinks[] = {
    { "ZarpoIsALink", [](SimOs& s) { s.PutDir(kStagingDir); s.SetReparsePoint(kStagingDir); } },
    { "ZarpoAttributesUnreadable", [](SimOs& s) { s.Fail("GetFileAttributesA").When(kStagingDir); } },
    { "TempAttributesUnreadable", [](SimOs& s) { s.Fail("GetFileAttributesA").When(kTempDir); } },
    // Someone holds the directory without sharing deletion: its name cannot be pinned.
    { "ZarpoCannotBeHeld", [](SimOs& s) { s.PutDir(kStagingDir); s.Fail("CreateFileA").When(kStagingDir).Error(ERROR_SHARING_VIOLATION); } },
};

class LinkTest : public Claim, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTest, IsNotEnteredAndNothingIsWrittenOrRemoved)
{
    const LinkCase& c = GetParam();
    c.arrange(sim);
    sim.PutFile(kStagingDir + std::string("\\setup.exe"), "someone else's file");
    EXPECT_EQ(IDOK, RunDialogAndPressYes());
    EXPECT_EQ(std::vector<std::string>{ kNoChdir }, sim.MessageBoxTexts()) << "expected the one message";
    EXPECT_EQ(0, WriteOpens()) << "expected nothing written\n" << sim.LogText();
    EXPECT_EQ(0, sim.Count("DeleteFileA")) << "expected no removal";
    EXPECT_EQ(0, sim.Count("RemoveDirectoryA")) << "expected no directory removed";
    EXPECT_EQ("someone else's file", sim.ReadFile(kStagingDir + std::string("\\setup.exe")));
    EXPECT_EQ(0, sim.MutexHandles(STAGING_CLAIM_GLOBAL_NAME)) << "expected the claim given back";
    EXPECT_EQ(0, sim.OpenFileHandles()) << "expected the hold given back: " << Join(sim.OpenHandleNames());
    // The check looks at what was entered: it follows the entry, never precedes it.
    const std::vector<std::string> log = sim.Log();
    const int check = FindLine(log, "GetFileAttributesA(");
    ASSERT_GE(check, 0) << sim.LogText();
    EXPECT_LT(FindLine(log, "SetCurrentDirectoryA("), check) << "expected the directory entered (or made) before its check";
}

INSTANTIATE_TEST_SUITE_P(Links, LinkTest, ::testing::ValuesIn(kLinks),
                         [](const ::testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.name); });

// Where the system has no reparse points, the attribute never shows and nothing changes.
TEST_F(Claim, PlainDirectoriesAreCheckedAfterTheyAreEntered)
{
    sim.SetVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10);
    sim.PutDir(kStagingDir);
    EXPECT_TRUE(Enter());
    EXPECT_EQ((std::vector<std::string>{ "GetFileAttributesA(C:\\WINDOWS\\TEMP)", "GetFileAttributesA(C:\\WINDOWS\\TEMP\\ZARPO)" }),
              sim.Calls("GetFileAttributesA"));
    const std::vector<std::string> log = sim.Log();
    EXPECT_LT(FindLine(log, "SetCurrentDirectoryA(C:\\WINDOWS\\TEMP)"), FindLine(log, "GetFileAttributesA(C:\\WINDOWS\\TEMP)"));
    EXPECT_LT(FindLine(log, "SetCurrentDirectoryA(C:\\WINDOWS\\TEMP\\ZARPO)"), FindLine(log, "GetFileAttributesA(C:\\WINDOWS\\TEMP\\ZARPO)"));
}

// --- the hold --------------------------------------------------------------------------------

// A directory handle that does not share deletion, opened without following a final link,
// from before the staging directory is entered and checked until the sweep removes it.
TEST_F(Claim, TheStagingDirectoryIsHeldFromItsEntryToTheSweep)
{
    sim.SetProgram("setup.exe", SimProgram().Runs(2000));
    int swapped = -1;
    sim.At(1000, [&] { swapped = sim.SwapForLink(kStagingDir) ? 1 : 0; });
    EXPECT_EQ(IDOK, RunDialogAndPressYes());
    EXPECT_EQ(0, swapped) << "expected the staging directory's name pinned while setup ran";
    EXPECT_TRUE(sim.MessageBoxes().empty()) << Join(sim.MessageBoxTexts());
    EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected the sweep to remove the staging directory";

    const SimFileOpen* hold = nullptr;
    for (const SimFileOpen& o : sim.FileOpens())
        if (o.name == kStagingDir)
            hold = &o;
    ASSERT_NE(nullptr, hold) << sim.LogText();
    EXPECT_EQ(static_cast<DWORD>(OPEN_EXISTING), hold->disposition);
    EXPECT_EQ(static_cast<DWORD>(FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT), hold->flags);
    EXPECT_EQ(0u, hold->share & FILE_SHARE_DELETE) << "expected deletion, and so renaming, not shared";
    EXPECT_NE(0u, hold->access & GENERIC_READ) << "expected an access that takes part in sharing";

    const std::vector<std::string> log = sim.Log();
    const int held = FindLine(log, "CreateFileA(C:\\WINDOWS\\TEMP\\ZARPO,");
    const int released = FindLine(log, "CloseHandle(file C:\\WINDOWS\\TEMP\\ZARPO)");
    int lastEntry = -1, check = -1, firstWrite = -1;
    for (size_t i = 0; i < log.size(); ++i) {
        const int at = static_cast<int>(i);
        if (log[i].rfind("SetCurrentDirectoryA(C:\\WINDOWS\\TEMP\\ZARPO)", 0) == 0)
            lastEntry = at;
        if (log[i].rfind("GetFileAttributesA(C:\\WINDOWS\\TEMP\\ZARPO)", 0) == 0)
            check = at;
        if (firstWrite < 0 && log[i].rfind("CreateFileA(", 0) == 0 && at != held)
            firstWrite = at;
    }
    ASSERT_GE(held, 0) << sim.LogText();
    EXPECT_LT(held, lastEntry) << "expected the hold before the entry it protects\n" << sim.LogText();
    EXPECT_LT(held, check) << "expected the hold before the check";
    EXPECT_LT(check, firstWrite) << "expected the check before the first payload file";
    EXPECT_LT(firstWrite, released);
    EXPECT_LT(released, FindLine(log, "RemoveDirectoryA(C:\\WINDOWS\\TEMP\\ZARPO)")) << "expected the hold given up before the removal it would block";
    EXPECT_EQ(0, sim.OpenFileHandles()) << Join(sim.OpenHandleNames());
}

// Windows 95/98/Me cannot open a directory and NT 4 has no links: the attributes alone are
// checked there, as before. Where the system cannot be told, the hold is taken.
struct HoldCase {
    const char* name;
    DWORD platform, major, minor;
    bool versionKnown;
    bool held;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

const HoldCase kHolds[] = {
    { "Windows95", VER_PLATFORM_WIN32_WINDOWS, 4, 0, true, false },
    { "WindowsMe", VER_PLATFORM_WIN32_WINDOWS, 4, 90, true, false },
    { "Nt4", VER_PLATFORM_WIN32_NT, 4, 0, true, false },
    { "Windows2000", VER_PLATFORM_WIN32_NT, 5, 0, true, true },
    { "Vista", VER_PLATFORM_WIN32_NT, 6, 0, true, true },
    { "VersionUnknown", VER_PLATFORM_WIN32_NT, 6, 0, false, true },
};

class HoldTest : public Claim, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HoldTest, IsTakenWhereTheSystemHasLinks)
{
    const HoldCase& c = GetParam();
    sim.SetVersion(c.platform, c.major, c.minor);
    if (!c.versionKnown)
        sim.Fail("GetVersionExA");
    EXPECT_TRUE(Enter());
    EXPECT_EQ(kStagingDir, sim.CurrentDirectory());
    EXPECT_EQ(c.held ? 1 : 0, sim.OpenFileHandles()) << sim.LogText();
    EXPECT_EQ(c.held ? 1 : 0, sim.Count("CreateFileA")) << sim.LogText();
    EXPECT_EQ(!c.held, sim.SwapForLink(kStagingDir)) << "expected the name pinned exactly where held";
    ReleaseStagingDirectory();
    EXPECT_EQ(0, sim.OpenFileHandles()) << "expected the hold given back with the claim";
}

INSTANTIATE_TEST_SUITE_P(Holds, HoldTest, ::testing::ValuesIn(kHolds),
                         [](const ::testing::TestParamInfo<HoldCase>& i) { return std::string(i.param.name); });

// A directory that cannot be entered after it was held is given up before it is removed.
TEST_F(Claim, FailedEntryGivesUpTheHoldBeforeRemovingTheDirectory)
{
    sim.Fail("SetCurrentDirectoryA").When(kStagingDir);
    EXPECT_FALSE(Enter());
    EXPECT_EQ(std::vector<std::string>{ kNoChdir }, sim.MessageBoxTexts());
    EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected the directory made for the run removed\n" << sim.LogText();
    EXPECT_EQ(0, sim.OpenFileHandles()) << Join(sim.OpenHandleNames());
}

}  // namespace
}  // namespace installtest
