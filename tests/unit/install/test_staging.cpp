// EnterStagingDirectory and the cleanup sweep RemoveStagedFiles.
#include "InstallFixture.h"

#include <cstring>
#include <functional>

namespace installtest {
namespace {

class Staging : public StagingEntryTest {
protected:
    std::vector<std::string> DirectoryCalls() const
    {
        std::vector<std::string> calls;
        for (const SimLogEntry& e : sim.Entries())
            if (e.kind == kSimCalls && (e.call == "SetCurrentDirectoryA" || e.call == "CreateDirectoryA" || e.call == "RemoveDirectoryA" ||
                                        e.call == "MakePrivateDirectory"))
                calls.push_back(e.Line(true));
        return calls;
    }
};

std::string Result(const std::string& call, const std::string& path, bool ok)
{
    return call + "(" + path + ") -> " + (ok ? "TRUE" : "FALSE");
}

std::string Made(const std::string& path, bool ok)
{
    return "MakePrivateDirectory(" + path + ") -> " + (ok ? "TRUE" : "FALSE");
}

void Windows98(SimOs& s) { s.SetVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10); }

// The log's result of a failed call carries the error after FALSE.
std::vector<std::string> Stripped(std::vector<std::string> lines)
{
    for (std::string& line : lines) {
        const size_t error = line.find(" error ");
        if (error != std::string::npos)
            line.erase(error);
    }
    return lines;
}

// Windows NT makes ZARPO as a directory only this user (SYSTEM, the Administrators) can use;
// Windows 95/98/Me, which keep no access lists, make it plainly.
TEST_F(Staging, MissingTempIsMadeButNeverEnteredAndZarpoIsMadeAndEntered)
{
    EXPECT_TRUE(Enter()) << "expected TRUE";
    EXPECT_EQ((std::vector<std::string>{
                  Result("SetCurrentDirectoryA", kTempDir, false),
                  Result("CreateDirectoryA", kTempDir, true),
                  Made(kStagingDir, true),
                  Result("SetCurrentDirectoryA", kStagingDir, true),
              }),
              Stripped(DirectoryCalls()))
        << "expected TEMP made by its full path and never entered, then ZARPO made private and entered";
    EXPECT_TRUE(sim.IsPrivateDir(kStagingDir)) << "expected a directory nobody else can write to";
    EXPECT_STREQ(kStagingDir, szPath) << "expected szPath to hold the staging path";
    EXPECT_EQ(kStagingDir, sim.CurrentDirectory()) << "expected the staging directory current";
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no message; got:\n" << Join(sim.MessageBoxTexts());
}

TEST_F(Staging, OnWindows98ZarpoIsMadePlainly)
{
    Windows98(sim);
    EXPECT_TRUE(Enter()) << "expected TRUE";
    EXPECT_EQ((std::vector<std::string>{
                  Result("SetCurrentDirectoryA", kTempDir, false),
                  Result("CreateDirectoryA", kTempDir, true),
                  Result("SetCurrentDirectoryA", kStagingDir, false),
                  Result("CreateDirectoryA", kStagingDir, true),
                  Result("SetCurrentDirectoryA", kStagingDir, true),
              }),
              Stripped(DirectoryCalls()))
        << "expected TEMP made by its full path and never entered, then ZARPO made and entered";
    EXPECT_STREQ(kStagingDir, szPath) << "expected szPath to hold the staging path";
    EXPECT_EQ(kStagingDir, sim.CurrentDirectory()) << "expected the staging directory current";
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no message; got:\n" << Join(sim.MessageBoxTexts());
}

TEST_F(Staging, TempMadeHereStaysAfterACleanSweep)
{
    ASSERT_TRUE(Enter());
    PutAllPayloadFiles();
    RemoveStagedFiles(szPath);
    EXPECT_TRUE(sim.IsDir(kTempDir)) << "expected TEMP kept";
    EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected ZARPO removed";
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no message; got:\n" << Join(sim.MessageBoxTexts());
}

TEST_F(Staging, OnWindows98ExistingTempAndZarpoAreEnteredAndZarpoIsEnteredTwice)
{
    Windows98(sim);
    sim.PutFile(StagedPath("notes.txt"), "kept");
    EXPECT_TRUE(Enter()) << "expected TRUE";
    EXPECT_EQ((std::vector<std::string>{
                  Result("SetCurrentDirectoryA", kTempDir, true),
                  Result("SetCurrentDirectoryA", kStagingDir, true),
                  Result("SetCurrentDirectoryA", kStagingDir, true),
              }),
              Stripped(DirectoryCalls()))
        << "expected nothing made and the staging directory entered again";
    EXPECT_EQ("kept", sim.ReadFile(StagedPath("notes.txt"))) << "expected the existing directory untouched";
    EXPECT_STREQ(kStagingDir, szPath) << "expected szPath to hold the staging path";
}

TEST_F(Staging, FinalEntryFailingReportsAndRemovesTheStagingDirectory)
{
    sim.PutDir(kTempDir);
    sim.Fail("SetCurrentDirectoryA").When(kStagingDir);
    EXPECT_FALSE(Enter()) << "expected FALSE";
    EXPECT_EQ((std::vector<std::string>{
                  Result("SetCurrentDirectoryA", kTempDir, true),
                  Made(kStagingDir, true),
                  Result("SetCurrentDirectoryA", kStagingDir, false),
                  Result("RemoveDirectoryA", kStagingDir, true),
              }),
              Stripped(DirectoryCalls()))
        << "expected one removal of the staging path after the failed entry";
    EXPECT_EQ(std::vector<std::string>{ kNoChdir }, sim.MessageBoxTexts()) << "expected the one message";
    const std::vector<std::string> log = sim.Log();
    EXPECT_LT(FindLine(log, "MessageBoxA("), FindLine(log, "RemoveDirectoryA(")) << "expected the message before the removal";
    EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected the empty staging directory removed";
    EXPECT_EQ(0, sim.Count("DeleteFileA")) << "expected no sweep";
}

TEST_F(Staging, OnWindows98FinalEntryFailingIntoAnOccupiedDirectoryLeavesIt)
{
    Windows98(sim);
    sim.PutFile(StagedPath("notes.txt"), "kept");
    sim.Fail("SetCurrentDirectoryA").When(kStagingDir).Nth(2);
    EXPECT_FALSE(Enter()) << "expected FALSE";
    EXPECT_EQ(std::vector<std::string>{ kNoChdir }, sim.MessageBoxTexts()) << "expected one message, whatever _rmdir did";
    EXPECT_EQ(1, sim.Count("RemoveDirectoryA")) << "expected one removal attempt";
    EXPECT_EQ("kept", sim.ReadFile(StagedPath("notes.txt"))) << "expected the foreign file still there";
}

struct StagingFailure {
    const char* name;
    std::function<void(SimOs&)> arrange;
    const char* lastCall;   // the last directory call the step makes
    bool tempAfter;
};

void Windows98ZarpoIsAFile(SimOs& s) { Windows98(s); s.PutFile(kStagingDir, "a file"); }
void Windows98ZarpoCannotBeMade(SimOs& s) { Windows98(s); s.Fail("CreateDirectoryA").When(kStagingDir); }

void PrintTo(const StagingFailure& c, std::ostream* os) { *os << c.name; }

const StagingFailure kFailures[] = {
    { "TempIsAFile", [](SimOs& s) { s.PutFile(kTempDir, "a file"); }, "CreateDirectoryA(C:\\WINDOWS\\TEMP)", false },
    { "TempCannotBeMade", [](SimOs& s) { s.Fail("CreateDirectoryA").When(kTempDir); }, "CreateDirectoryA(C:\\WINDOWS\\TEMP)", false },
    // A file where ZARPO should be is neither removed nor made into a directory.
    { "ZarpoIsAFile", [](SimOs& s) { s.PutFile(kStagingDir, "a file"); }, "SetCurrentDirectoryA(C:\\WINDOWS\\TEMP)", true },
    { "ZarpoCannotBeMade", [](SimOs& s) { s.Fail("MakePrivateDirectory").When(kStagingDir); },
      "MakePrivateDirectory(C:\\WINDOWS\\TEMP\\ZARPO)", true },
    // A system without the access-control calls: no directory that others could write to instead.
    { "AccessControlCallsMissing", [](SimOs& s) { s.Fail("MakePrivateDirectory").Error(ERROR_PROC_NOT_FOUND); },
      "MakePrivateDirectory(C:\\WINDOWS\\TEMP\\ZARPO)", true },
    { "Windows98ZarpoIsAFile", Windows98ZarpoIsAFile, "CreateDirectoryA(C:\\WINDOWS\\TEMP\\ZARPO)", true },
    { "Windows98ZarpoCannotBeMade", Windows98ZarpoCannotBeMade, "CreateDirectoryA(C:\\WINDOWS\\TEMP\\ZARPO)", true },
};

class StagingFails : public Staging, public ::testing::WithParamInterface<StagingFailure> {};

TEST_P(StagingFails, WithOneMessageAndNothingMore)
{
    const StagingFailure& c = GetParam();
    c.arrange(sim);
    EXPECT_FALSE(Enter()) << "expected FALSE";
    EXPECT_EQ(std::vector<std::string>{ kNoChdir }, sim.MessageBoxTexts()) << "expected exactly one message";
    const std::vector<std::string> calls = DirectoryCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(0u, calls.back().rfind(c.lastCall, 0)) << "expected " << c.lastCall << " to be the last call; got:\n" << Join(calls);
    EXPECT_EQ(0, sim.Count("RemoveDirectoryA")) << "expected no removal when nothing was entered";
    EXPECT_EQ(c.tempAfter, sim.IsDir(kTempDir)) << "expected TEMP " << (c.tempAfter ? "to stay" : "not to be a directory");
}

INSTANTIATE_TEST_SUITE_P(Failures, StagingFails, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<StagingFailure>& i) { return std::string(i.param.name); });

// --- a staging directory that is there before the run (Windows NT) -----------------------------

// An earlier run's leftover holds payload names only: cleared, removed and made afresh as a
// private directory, so the run goes on as if it had never been there.
TEST_F(Staging, AnEarlierRunsLeftoverIsRemovedAndMadeAfresh)
{
    for (const std::string& name : PayloadNames())
        sim.PutFile(StagedPath(name), "stale " + name);
    EXPECT_TRUE(Enter()) << sim.LogText();
    EXPECT_TRUE(sim.MessageBoxes().empty()) << Join(sim.MessageBoxTexts());
    EXPECT_TRUE(sim.IsPrivateDir(kStagingDir)) << "expected ZARPO made afresh, private";
    EXPECT_TRUE(sim.List(kStagingDir).empty()) << "expected nothing of the leftover left: " << Join(sim.List(kStagingDir));
    EXPECT_EQ(kStagingDir, sim.CurrentDirectory());
    // Removed by their full paths, inside the leftover, before it is removed and made again.
    const std::vector<std::string> log = sim.Log();
    for (const std::string& name : PayloadNames())
        EXPECT_LT(FindLine(log, "DeleteFileA(" + StagedPath(name) + ")"), FindLine(log, "RemoveDirectoryA(" + std::string(kStagingDir) + ")"))
            << name << "\n" << sim.LogText();
    EXPECT_LT(FindLine(log, "RemoveDirectoryA("), FindLine(log, "MakePrivateDirectory("));
    EXPECT_EQ(1, sim.OpenFileHandles()) << "expected only the staging directory's own hold: " << Join(sim.OpenHandleNames());
}

struct Leftover {
    const char* name;
    std::function<void(SimOs&)> arrange;   // ZARPO holds setup.exe already
    const char* kept;                      // a file that must survive, or null
};

void PrintTo(const Leftover& c, std::ostream* os) { *os << c.name; }

const Leftover kLeftovers[] = {
    // A DLL that setup, or the engine, would load from its own directory, planted by another user.
    { "ForeignDll", [](SimOs& s) { s.PutFile(StagedPath("version.dll"), "planted"); }, "version.dll" },
    { "ForeignDirectory", [](SimOs& s) { s.PutFile(StagedPath("sub\\x.txt"), "planted"); }, "sub\\x.txt" },
    // Another user's directory, which this user may not remove.
    { "NotOursToRemove", [](SimOs& s) { s.Fail("RemoveDirectoryA").When(kStagingDir).Error(ERROR_ACCESS_DENIED); }, nullptr },
    // A payload file still in use (an earlier setup that still runs from it).
    { "InUse", [](SimOs& s) { s.HoldOpen(StagedPath("setup.exe")); }, "setup.exe" },
};

class LeftoverTest : public Staging, public ::testing::WithParamInterface<Leftover> {};

// Anything but payload names, or a directory that cannot go: one message, no sweep, nothing more
// touched there, and no directory made or entered.
TEST_P(LeftoverTest, ThatCannotBeRemovedIsRefused)
{
    const Leftover& c = GetParam();
    sim.PutFile(StagedPath("setup.exe"), "an earlier run's setup");
    c.arrange(sim);
    EXPECT_FALSE(Enter());
    EXPECT_EQ(std::vector<std::string>{ kNoChdir }, sim.MessageBoxTexts());
    EXPECT_TRUE(sim.IsDir(kStagingDir)) << "expected the leftover to stay";
    EXPECT_FALSE(sim.IsPrivateDir(kStagingDir));
    if (c.kept) {
        EXPECT_EQ(c.name == std::string("InUse") ? "an earlier run's setup" : "planted", sim.ReadFile(StagedPath(c.kept)));
    }
    EXPECT_EQ(0, sim.Count("MakePrivateDirectory")) << sim.LogText();
    EXPECT_EQ(0, WriteOpens()) << "expected nothing written";
    EXPECT_NE(kStagingDir, sim.CurrentDirectory()) << "expected the leftover never entered";
    EXPECT_EQ(0, sim.OpenFileHandles()) << "expected its hold given back: " << Join(sim.OpenHandleNames());
}

INSTANTIATE_TEST_SUITE_P(Leftovers, LeftoverTest, ::testing::ValuesIn(kLeftovers),
                         [](const ::testing::TestParamInfo<Leftover>& i) { return std::string(i.param.name); });

// Another process makes ZARPO between the leftover's removal (or the look for one) and the
// creation: the directory is refused, not reused, and left to its maker.
TEST_F(Staging, LosingTheRaceForTheNameIsARefusal)
{
    sim.PutDir(kTempDir);
    sim.PutFile(StagedPath("version.dll"), "the winner's");
    sim.Fail("GetFileAttributesA").When(kStagingDir).Nth(1).Error(ERROR_FILE_NOT_FOUND);   // not there yet
    EXPECT_FALSE(Enter());
    EXPECT_EQ(std::vector<std::string>{ kNoChdir }, sim.MessageBoxTexts());
    EXPECT_EQ("the winner's", sim.ReadFile(StagedPath("version.dll")));
    EXPECT_EQ(0, sim.Count("RemoveDirectoryA")) << "expected the other's directory left alone\n" << sim.LogText();
    EXPECT_EQ(0, sim.Count("DeleteFileA")) << sim.LogText();
    EXPECT_EQ(kTempDir, sim.CurrentDirectory());
    EXPECT_EQ(0, sim.OpenFileHandles()) << Join(sim.OpenHandleNames());
}

// Windows 95/98/Me keep no access lists: the leftover is reused as it is, as before.
TEST_F(Staging, OnWindows98ALeftoverWithAForeignFileIsReused)
{
    Windows98(sim);
    sim.PutFile(StagedPath("version.dll"), "planted");
    EXPECT_TRUE(Enter());
    EXPECT_TRUE(sim.MessageBoxes().empty()) << Join(sim.MessageBoxTexts());
    EXPECT_EQ(kStagingDir, sim.CurrentDirectory());
    EXPECT_EQ("planted", sim.ReadFile(StagedPath("version.dll")));
    EXPECT_EQ(0, sim.Count("MakePrivateDirectory"));
}

// --- the sweep -----------------------------------------------------------------------------------

class Sweep : public InstallTest {
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
        EnterStaging();
        std::strcpy(szPath, kStagingDir);
    }

    void Run()
    {
        sim.ClearLog();
        RemoveStagedFiles(szPath);
    }

    int Warnings() const
    {
        int n = 0;
        for (const std::string& text : sim.MessageBoxTexts())
            n += text == kSweepWarning ? 1 : 0;
        return n;
    }

    // Every call of the sweep, in order, without results, and without the ones inside _chdir
    // (reading back the directory entered and recording it).
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        for (const std::string& line : sim.Log())
            if (line.rfind("GetCurrentDirectoryA(", 0) != 0 && line.rfind("SetEnvironmentVariableA(", 0) != 0)
                calls.push_back(line);
        return calls;
    }

    // The first n calls of the sweep.
    std::vector<std::string> FirstCalls(size_t n) const
    {
        std::vector<std::string> calls = Calls();
        if (calls.size() > n)
            calls.resize(n);
        return calls;
    }

    std::vector<std::string> ExpectedCalls() const
    {
        std::vector<std::string> calls;
        for (const std::string& name : PayloadNames())
            calls.push_back("DeleteFileA(" + name + ")");
        calls.push_back("SetCurrentDirectoryA(..)");
        calls.push_back(std::string("RemoveDirectoryA(") + kStagingDir + ")");
        return calls;
    }

    char szPath[PATH_BUFFER_SIZE] = "";
};

TEST_F(Sweep, CleanSweepRemovesEverythingAndSaysNothing)
{
    PutAllPayloadFiles();
    Run();
    EXPECT_EQ(ExpectedCalls(), Calls()) << "expected the fifteen removals in table order, the move up and the removal";
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no message; got:\n" << Join(sim.MessageBoxTexts());
    EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected the staging directory gone";
    EXPECT_EQ(kTempDir, sim.CurrentDirectory()) << "expected TEMP current";
}

TEST_F(Sweep, TriesEveryRemovalWhateverFailsAndWarnsOnce)
{
    PutAllPayloadFiles();
    sim.Fail("DeleteFileA").When("_inst32i.ex_");
    sim.Fail("DeleteFileA").When("data.tag");
    sim.Fail("DeleteFileA").When("setup.exe");
    sim.Fail("DeleteFileA").When("setup.lid");
    Run();
    std::vector<std::string> expected = ExpectedCalls();
    expected.push_back(std::string("MessageBoxA(null, \"") + kSweepWarning + "\", \"" + kTitle + "\", 0x30)");
    EXPECT_EQ(expected, Calls()) << "expected every removal tried in table order, then one warning";
    EXPECT_EQ(1, Warnings()) << "expected the warning once";
    std::vector<std::string> left = sim.List(kStagingDir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{ "_inst32i.ex_", "data.tag", "setup.exe", "setup.lid" }), left)
        << "expected exactly the files whose removal failed left";
}

TEST_F(Sweep, FailingMoveToTheParentStillTriesTheDirectoryRemoval)
{
    PutAllPayloadFiles();
    sim.Fail("SetCurrentDirectoryA").When("..");
    Run();
    EXPECT_EQ(ExpectedCalls(), FirstCalls(PAYLOAD_COUNT + 2))
        << "expected _rmdir of the full staging path after the failed _chdir(\"..\")";
    EXPECT_EQ(1, Warnings()) << "expected one warning";
}

TEST_F(Sweep, FailingMoveToTheParentAloneIsWarnedAbout)
{
    // The files sit in another current directory and the staging directory is empty and not
    // current, so the move to the parent is the only call that fails.
    sim.PutDir("C:\\WORK");
    for (int i = 0; i < PAYLOAD_COUNT; ++i)
        sim.PutFile("C:\\WORK\\" + PayloadNames()[i], PayloadBytes(i));
    sim.SetCurrentDirectory("C:\\WORK");
    sim.Fail("SetCurrentDirectoryA").When("..");
    Run();
    EXPECT_TRUE(sim.List("C:\\WORK").empty()) << "expected every removal to succeed";
    EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected the directory removal to succeed";
    EXPECT_EQ(std::vector<std::string>{ kSweepWarning }, sim.MessageBoxTexts())
        << "expected the warning for the failed move to the parent";
}

struct SweepFailure {
    const char* name;
    std::function<void(SimOs&)> arrange;
};

void PrintTo(const SweepFailure& c, std::ostream* os) { *os << c.name; }

const SweepFailure kSweepFailures[] = {
    { "OneRemoval", [](SimOs& s) { s.Fail("DeleteFileA").When("os.dat"); } },
    { "EveryRemoval", [](SimOs& s) { s.Fail("DeleteFileA"); } },
    { "MoveToParent", [](SimOs& s) { s.Fail("SetCurrentDirectoryA").When(".."); } },
    { "DirectoryRemoval", [](SimOs& s) { s.Fail("RemoveDirectoryA"); } },
    { "Everything", [](SimOs& s) { s.Fail("DeleteFileA"); s.Fail("SetCurrentDirectoryA"); s.Fail("RemoveDirectoryA"); } },
    { "FileHeldOpen", [](SimOs& s) { s.HoldOpen(StagedPath("setup.exe")); } },
    { "ReadOnlyFile", [](SimOs& s) { s.SetReadOnly(StagedPath("setup.bmp")); } },
    { "ForeignFile", [](SimOs& s) { s.PutFile(StagedPath("notes.txt"), "x"); } },
};

class SweepFails : public Sweep, public ::testing::WithParamInterface<SweepFailure> {};

TEST_P(SweepFails, WarnsExactlyOnceAfterAllAttempts)
{
    PutAllPayloadFiles();
    GetParam().arrange(sim);
    Run();
    // Each removal is made (a busy one perhaps more than once) before anything is said.
    const std::vector<std::string> calls = Calls();
    std::vector<std::string> firstAttempts;
    for (const std::string& call : calls) {
        if (call.rfind("MessageBoxA", 0) == 0)
            break;
        if (std::find(firstAttempts.begin(), firstAttempts.end(), call) == firstAttempts.end() &&
            (call.rfind("DeleteFileA(", 0) == 0 || call.rfind("SetCurrentDirectoryA(", 0) == 0 ||
             call.rfind("RemoveDirectoryA(", 0) == 0))
            firstAttempts.push_back(call);
    }
    EXPECT_EQ(ExpectedCalls(), firstAttempts) << "expected every attempt made, in order, before anything is said";
    EXPECT_EQ(std::vector<std::string>{ kSweepWarning }, sim.MessageBoxTexts()) << "expected the warning exactly once";
}

INSTANTIATE_TEST_SUITE_P(Failures, SweepFails, ::testing::ValuesIn(kSweepFailures),
                         [](const ::testing::TestParamInfo<SweepFailure>& i) { return std::string(i.param.name); });

TEST_F(Sweep, FileHeldOpenSurvivesWithItsDirectory)
{
    PutAllPayloadFiles();
    sim.HoldOpen(StagedPath("setup.exe"));
    Run();
    EXPECT_EQ(std::vector<std::string>{ "setup.exe" }, sim.List(kStagingDir)) << "expected only the held file left";
    EXPECT_TRUE(sim.IsDir(kStagingDir)) << "expected the staging directory to stay";
    EXPECT_EQ(std::vector<std::string>{ kSweepWarning }, sim.MessageBoxTexts()) << "expected the warning";
}

TEST_F(Sweep, NothingStagedIsNothingLeftBehind)
{
    // A run that stopped before writing anything: the names not there count as removed.
    Run();
    EXPECT_EQ(ExpectedCalls(), Calls()) << "expected all fifteen removals tried, then the directory's, once each";
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no warning; got:\n" << Join(sim.MessageBoxTexts());
    EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected the empty staging directory removed";
}

TEST_F(Sweep, PartlyStagedIsSweptWithoutAWarning)
{
    // Extraction stopped after the first six files (a full disk, a missing resource).
    for (int i = 0; i < 6; ++i)
        sim.PutFile(StagedPath(PayloadNames()[i]), PayloadBytes(i));
    Run();
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no warning; got:\n" << Join(sim.MessageBoxTexts());
    EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected the staging directory removed";
}

// Something that holds a file or the directory for a moment: a scanner reading a file just
// written, or a process that has just ended in the directory. The sweep tries again, at its
// pace, for up to SWEEP_BUSY_LIMIT_MS in all, answering the window's messages meanwhile.
struct BusyCase {
    const char* name;
    uint64_t busyForMs;   // when the hold ends (virtual time from the sweep's start)
    bool warned;          // whether the warning comes (the hold outlasts the sweep's patience)
};

void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

const BusyCase kBusyCases[] = {
    { "FileFreeAfterAMoment", 300, false },
    { "FileFreeJustInTime", SWEEP_BUSY_LIMIT_MS - SWEEP_RETRY_PAUSE_MS, false },
    { "FileNeverFree", 0, true },
};

class SweepBusy : public Sweep, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(SweepBusy, WaitsForTheFileThenWarnsOnlyIfItStays)
{
    const BusyCase& c = GetParam();
    PutAllPayloadFiles();
    sim.HoldOpen(StagedPath("setup.exe"));
    if (c.busyForMs)
        sim.After(c.busyForMs, [this] { sim.Release(StagedPath("setup.exe")); });
    const uint64_t start = sim.Now();
    Run();
    const uint64_t took = sim.Now() - start;

    if (c.warned) {
        EXPECT_EQ(std::vector<std::string>{ kSweepWarning }, sim.MessageBoxTexts()) << "expected the warning once";
        EXPECT_EQ(std::vector<std::string>{ "setup.exe" }, sim.List(kStagingDir)) << "expected only the held file left";
        EXPECT_GE(took, SWEEP_BUSY_LIMIT_MS) << "expected the sweep to wait its full time before it warns";
    } else {
        EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no warning; got:\n" << Join(sim.MessageBoxTexts());
        EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected everything removed once the file was free";
        EXPECT_GE(took, c.busyForMs) << "expected the sweep to end only after the file was free";
    }
    EXPECT_LE(took, SWEEP_BUSY_LIMIT_MS + 2 * SWEEP_RETRY_PAUSE_MS) << "expected the wait bounded";
    // The pauses are the seam's waits that keep answering the window's messages.
    EXPECT_EQ(static_cast<int>((took + SWEEP_RETRY_PAUSE_MS - 1) / SWEEP_RETRY_PAUSE_MS), sim.Count("WaitDispatchingMessages"))
        << "expected every pause spent in a wait that answers messages\n" << sim.LogText();
}

INSTANTIATE_TEST_SUITE_P(Holds, SweepBusy, ::testing::ValuesIn(kBusyCases),
                         [](const ::testing::TestParamInfo<BusyCase>& i) { return std::string(i.param.name); });

TEST_F(Sweep, DirectoryBusyForAMomentIsRemovedWithoutAWarning)
{
    // The ended setup's working directory: the first two removals fail as in use.
    PutAllPayloadFiles();
    sim.Fail("RemoveDirectoryA").When(kStagingDir).Nth(1).Error(ERROR_SHARING_VIOLATION);
    sim.Fail("RemoveDirectoryA").When(kStagingDir).Nth(2).Error(ERROR_ACCESS_DENIED);
    Run();
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no warning; got:\n" << Join(sim.MessageBoxTexts());
    EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected the directory removed at the third try";
}

TEST_F(Sweep, AFileThatCannotGoForGoodIsNotWaitedFor)
{
    // A failure that is no "in use" (here a general failure) is not tried again, and the
    // directory that then cannot be emptied is not waited for either.
    PutAllPayloadFiles();
    sim.Fail("DeleteFileA").When("os.dat");
    const uint64_t start = sim.Now();
    Run();
    EXPECT_EQ(std::vector<std::string>{ kSweepWarning }, sim.MessageBoxTexts()) << "expected the warning once";
    EXPECT_LT(sim.Now() - start, SWEEP_RETRY_PAUSE_MS) << "expected no waiting";
    EXPECT_EQ(1, sim.Count("RemoveDirectoryA")) << "expected the directory tried once";
}

}  // namespace
}  // namespace installtest
