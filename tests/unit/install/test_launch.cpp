// Starting the staged SETUP.EXE and waiting until setup is over: the launch itself, the wait for
// the launcher, the manual-exit prompt, and the scans for the setup engine's processes, all on
// the simulated Windows' virtual clock.
#include "install/InstallRun.h"

#include "sim/SimOs.h"

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr const char* kStaging = "C:\\WINDOWS\\TEMP\\ZARPO";
constexpr const char* kEngine = "_INS5176._MP";
constexpr const char* kDeleter = "_ISDEL.EXE";
constexpr const char* kManualExit = "Windows NT4 user: Press OK after Setup finishes and exits (for cleanup).";
constexpr const char* kCantStart = "Can't start setup program.";
constexpr DWORD kEngineAccess = PROCESS_QUERY_INFORMATION | SYNCHRONIZE;
constexpr UINT kBoxType = MB_OK | MB_ICONEXCLAMATION;

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

class LaunchTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // A fresh process: no engine wait has run yet.
        g_bEngineGone = FALSE;
    }

    // SETUP.EXE on disk in the staging directory, behaving as given once started.
    void StageSetup(const SimProgram& program = SimProgram(), const std::string& staging = kStaging)
    {
        sim.PutFile(staging + "\\setup.exe", "MZ");
        sim.SetProgram("setup.exe", program);
    }

    // The step as the run calls it. False when the simulated Windows had to stop it (it has
    // then failed the test already and said why).
    bool Run(bool manualExit, const std::string& staging = kStaging)
    {
        char szPath[PATH_BUFFER_SIZE];
        std::strcpy(szPath, staging.c_str());
        try {
            RunSetupAndWait(szPath, manualExit ? TRUE : FALSE);
        } catch (const SimAbort&) {
            return false;
        }
        return true;
    }

    DWORD SetupPid() const { return sim.Launches().empty() ? 0 : sim.Launches()[0].pid; }

    // The logged calls (not the quiet ones) named call whose arguments start with args.
    std::vector<const SimLogEntry*> CallsOn(const std::string& call, const std::string& args = "") const
    {
        std::vector<const SimLogEntry*> found;
        for (const SimLogEntry& e : sim.Entries())
            if (e.kind == kSimCalls && e.call == call && StartsWith(e.args, args))
                found.push_back(&e);
        return found;
    }

    // Process ids passed to OpenProcess, in order.
    std::vector<DWORD> OpenedPids() const
    {
        std::vector<DWORD> pids;
        for (const SimLogEntry* e : CallsOn("OpenProcess"))
            pids.push_back(static_cast<DWORD>(std::stoul(e->args.substr(e->args.rfind(' ') + 1))));
        return pids;
    }

    // Whether any process of the table was opened by the run.
    bool AnyOpened() const
    {
        for (DWORD pid : sim.ProcessIds())
            if (!sim.Process(pid).openAccesses.empty())
                return true;
        return false;
    }

    int CallCount() const
    {
        int n = 0;
        for (const SimLogEntry& e : sim.Entries())
            n += e.kind == kSimCalls ? 1 : 0;
        return n;
    }
};

// --- the launch --------------------------------------------------------------------------------

class LaunchRecordTest : public LaunchTest, public ::testing::WithParamInterface<const char*> {};

// What setup itself can tell of its start: its own file, its command line, its current
// directory and the show command of its start-up information.
TEST_P(LaunchRecordTest, SetupStartsFromTheStagingDirectoryWithoutArgumentsShownByDefault)
{
    const std::string staging = GetParam();
    if (staging[0] != 'C')
        sim.AddDrive(staging[0]);
    StageSetup(SimProgram(), staging);
    ASSERT_TRUE(Run(false, staging));

    ASSERT_EQ(1u, sim.Launches().size()) << "expected exactly one start\n" << sim.LogText();
    ASSERT_TRUE(sim.Launches()[0].result) << "expected setup started\n" << sim.LogText();
    const SimProcess& setup = sim.Process(SetupPid());
    // The name exactly as the payload writes it: in a case-sensitive directory (Windows 10) any
    // other spelling is another file.
    EXPECT_EQ(staging + "\\setup.exe", setup.imagePath) << "expected the setup.exe written started by its full path";
    // What setup was always told, quoted for a Windows directory with a space in its path.
    EXPECT_EQ("\"" + staging + "\\SETUP.EXE\"", setup.commandLine) << "expected no arguments: its own path alone";
    EXPECT_EQ(staging, setup.currentDirectory) << "expected setup started in the staging directory";
    EXPECT_EQ(std::optional<WORD>(SW_SHOWDEFAULT), setup.showWindow) << "expected the show command SW_SHOWDEFAULT";
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no message; got " << sim.MessageBoxes().size();
}

INSTANTIATE_TEST_SUITE_P(StagingPaths, LaunchRecordTest,
                         ::testing::Values("C:\\WINDOWS\\TEMP\\ZARPO", "D:\\OS\\TEMP\\ZARPO",
                                           "E:\\Users\\Ann Lee\\WINDOWS\\TEMP\\ZARPO"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string("Drive") + info.param[0];
                         });

struct FailedLaunch {
    const char* name;
    bool onDisk;        // setup.exe is there at all
    DWORD error;        // what CreateProcessA reports
    bool manualExit;
};

// Named in failure messages by its label.
void PrintTo(const FailedLaunch& c, std::ostream* os) { *os << c.name; }

class FailedLaunchTest : public LaunchTest, public ::testing::WithParamInterface<FailedLaunch> {};

TEST_P(FailedLaunchTest, IsReportedAndNothingIsWaitedFor)
{
    const FailedLaunch& c = GetParam();
    sim.PutDir(kStaging);
    if (c.onDisk)
        StageSetup(SimProgram().NotAProgram());
    // An engine that is running must not be waited for when setup never started.
    sim.AddProcess(kEngine, SimProgram().Runs(5000));
    ASSERT_TRUE(Run(c.manualExit));

    ASSERT_EQ(1u, sim.Launches().size()) << "expected one launch attempt";
    EXPECT_FALSE(sim.Launches()[0].result) << "expected the launch to fail";
    EXPECT_EQ(c.error, sim.Launches()[0].error) << "expected the system's error for this launch";
    ASSERT_EQ(1u, sim.MessageBoxes().size()) << "expected exactly one message\n" << sim.LogText();
    EXPECT_EQ(kCantStart, sim.MessageBoxes()[0].text) << "expected the launch failure reported";
    EXPECT_EQ(kBoxType, sim.MessageBoxes()[0].type) << "expected MB_OK with the exclamation icon (0x30)";
    EXPECT_FALSE(AnyOpened()) << "expected the running engine not waited for";
    EXPECT_EQ(0, sim.OpenHandleCount()) << "expected no handle left open";
    EXPECT_EQ(0u, sim.Now()) << "expected the step to return at once";
}

INSTANTIATE_TEST_SUITE_P(
    Launches, FailedLaunchTest,
    ::testing::Values(FailedLaunch{"NoSetupOnDisk", false, ERROR_FILE_NOT_FOUND, false},
                      FailedLaunch{"NoSetupOnDiskManualExit", false, ERROR_FILE_NOT_FOUND, true},
                      FailedLaunch{"NotAProgram", true, ERROR_BAD_EXE_FORMAT, false},
                      FailedLaunch{"NotAProgramManualExit", true, ERROR_BAD_EXE_FORMAT, true}),
    [](const ::testing::TestParamInfo<FailedLaunch>& info) { return std::string(info.param.name); });

// --- the wait for SETUP.EXE --------------------------------------------------------------------

class QuickSetupTest : public LaunchTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(QuickSetupTest, ASetupThatEndsAtOnceIsNoticedAtOnce)
{
    const uint64_t runs = GetParam();
    StageSetup(SimProgram().Runs(runs));
    ASSERT_TRUE(Run(true));
    ASSERT_EQ(1u, sim.MessageBoxes().size()) << "expected the manual-exit prompt";
    EXPECT_EQ(runs, sim.MessageBoxes()[0].time) << "expected the prompt as soon as setup had ended";
}

INSTANTIATE_TEST_SUITE_P(Lifetimes, QuickSetupTest, ::testing::Values(0u, 50u),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                             return "Runs" + std::to_string(info.param) + "ms";
                         });

class LaunchHandleTest : public LaunchTest, public ::testing::WithParamInterface<bool> {};

// Once setup has ended the run holds nothing of it: not while the prompt is up, not while it
// waits for the engine (then the engine's handle alone is open).
TEST_P(LaunchHandleTest, SetupsHandlesAreGoneOnceItHasEnded)
{
    const bool manual = GetParam();
    StageSetup(SimProgram().Runs(1200));
    int openWhileAfterSetup = -1;
    if (manual) {
        sim.AnswerBoxesWith([&](const SimMessageBox&) {
            openWhileAfterSetup = sim.OpenProcessHandles();
            return IDOK;
        });
    } else {
        sim.AddProcess(kEngine, SimProgram().Runs(3000));
        sim.At(2000, [&] { openWhileAfterSetup = sim.OpenProcessHandles() - 1; });
    }
    ASSERT_TRUE(Run(manual));
    EXPECT_EQ(0, openWhileAfterSetup) << "expected setup's process and thread handles closed "
                                      << (manual ? "before the prompt" : "before the engine wait");
    EXPECT_EQ(0, sim.OpenHandleCount()) << "expected no handle left open";
}

INSTANTIATE_TEST_SUITE_P(Modes, LaunchHandleTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ManualExit" : "AutomaticWait");
                         });

// --- manual-exit mode --------------------------------------------------------------------------

struct IdleCase {
    const char* name;
    SimIdle idle;
    uint64_t idleAfter;
    bool faultWaitForInputIdle;   // the call itself fails, whatever the process does
    uint64_t tolerance;           // how late after the end the wait may notice it
};

// Named in failure messages by its label.
void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

const IdleCase kIdleCases[] = {
    {"IdleAtOnce", SimIdle::Idle, 0, false, 5},
    {"ConsoleProgram", SimIdle::Failed, 0, false, 5},
    {"WaitForInputIdleFails", SimIdle::Idle, 0, true, 5},
    {"NeverIdle", SimIdle::Timeout, 0, false, 1000},
    {"BusyThenIdle", SimIdle::Idle, 2500, false, 5},
};

std::string IdleCaseName(const ::testing::TestParamInfo<IdleCase>& info) { return info.param.name; }

class ManualExitTest : public LaunchTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(ManualExitTest, PromptsOnlyAfterSetupHasEndedAndNeverScans)
{
    const IdleCase& c = GetParam();
    const uint64_t end = 3700;
    // Setup starts the engine, which the manual-exit mode must not look for.
    StageSetup(SimProgram().Runs(end).Idles(c.idle, c.idleAfter).Spawns(100, SimProgram().Named(kEngine).Runs(20000)));
    if (c.faultWaitForInputIdle)
        sim.Fail("WaitForInputIdle");
    ASSERT_TRUE(Run(true));

    ASSERT_EQ(1u, sim.MessageBoxes().size()) << "expected exactly the manual-exit prompt\n" << sim.LogText();
    const SimMessageBox& box = sim.MessageBoxes()[0];
    EXPECT_EQ(kManualExit, box.text) << "expected the manual-exit prompt";
    EXPECT_EQ(kBoxType, box.type) << "expected MB_OK with the exclamation icon (0x30)";
    EXPECT_GE(box.time, end) << "expected the prompt only after SETUP.EXE had ended\n" << sim.LogText();
    EXPECT_LE(box.time - end, c.tolerance) << "expected the end of SETUP.EXE noticed within " << c.tolerance << " ms";
    EXPECT_EQ(box.time, sim.Now()) << "expected the step to return once the prompt was dismissed";
    EXPECT_TRUE(sim.Process(sim.PidOf(kEngine)).openAccesses.empty())
        << "expected the engine setup started never waited for in manual-exit mode";
    EXPECT_EQ(0, sim.OpenProcessHandles()) << "expected the launch handles closed";
}

INSTANTIATE_TEST_SUITE_P(IdleAnswers, ManualExitTest, ::testing::ValuesIn(kIdleCases), IdleCaseName);

// --- automatic wait mode: the scans ------------------------------------------------------------

TEST_F(LaunchTest, WithNoEngineProcessTheWaitEndsWithSetup)
{
    StageSetup(SimProgram().Runs(300));
    sim.AddProcess("explorer.exe", SimProgram().RunsForever());
    sim.AddProcess("INS5176._MP", SimProgram().RunsForever());
    sim.AddProcess("_ISDEL.EX", SimProgram().RunsForever());
    ASSERT_TRUE(Run(false));
    EXPECT_FALSE(AnyOpened()) << "expected no process taken for the engine\n" << sim.LogText();
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no message in automatic mode";
    EXPECT_EQ(300u, sim.Now()) << "expected the step over when setup ended";
    EXPECT_EQ(0, sim.OpenHandleCount()) << "expected every handle closed";
}

TEST_F(LaunchTest, TheEngineIsWaitedForBeforeTheDeleterEvenWhenListedAfterIt)
{
    StageSetup();
    const DWORD deleter = sim.AddProcess(kDeleter, SimProgram().Runs(8000));
    const DWORD engine = sim.AddProcess(kEngine, SimProgram().Runs(5000));
    ASSERT_TRUE(Run(false));

    EXPECT_EQ((std::vector<DWORD>{engine, deleter}), OpenedPids())
        << "expected the _INS5176._MP process waited for first, then the _ISDEL.EXE one\n" << sim.LogText();
    const auto opens = CallsOn("OpenProcess");
    ASSERT_EQ(2u, opens.size());
    EXPECT_EQ(0u, opens[0]->time) << "expected the engine opened by the first scan";
    EXPECT_GE(opens[1]->time, 5000u) << "expected the deleter opened only once the engine had ended";
    EXPECT_EQ(8000u, sim.Now()) << "expected the wait over the moment the deleter ended";
    EXPECT_EQ(std::vector<DWORD>{kEngineAccess}, sim.Process(engine).openAccesses)
        << "expected the engine opened once for query and synchronize";
    EXPECT_EQ(std::vector<DWORD>{kEngineAccess}, sim.Process(deleter).openAccesses)
        << "expected the deleter opened once for query and synchronize";
    EXPECT_EQ(0, sim.OpenHandleCount()) << "expected every handle closed";
}

class SamePatternTest : public LaunchTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SamePatternTest, TwoProcessesOfOnePatternAreWaitedForInSnapshotOrder)
{
    StageSetup();
    const DWORD first = sim.AddProcess(GetParam(), SimProgram().Runs(6000));
    sim.AddProcess("explorer.exe", SimProgram().RunsForever());
    const DWORD second = sim.AddProcess(GetParam(), SimProgram().Runs(9000));
    ASSERT_TRUE(Run(false));
    EXPECT_EQ((std::vector<DWORD>{first, second}), OpenedPids())
        << "expected both waited for, in snapshot order\n" << sim.LogText();
    const auto opens = CallsOn("OpenProcess");
    ASSERT_EQ(2u, opens.size());
    EXPECT_GE(opens[1]->time, 6000u) << "expected the second opened after the first had ended";
    EXPECT_EQ(9000u, sim.Now()) << "expected the wait over when the second ended";
}

INSTANTIATE_TEST_SUITE_P(Patterns, SamePatternTest, ::testing::Values(kEngine, kDeleter),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param == kEngine ? "Engine" : "Deleter");
                         });

TEST_F(LaunchTest, ADeleterStartedDuringTheEngineWaitIsFoundByTheNextScan)
{
    // The engine starts the deleter shortly before it ends itself.
    StageSetup(SimProgram().Runs(200).Spawns(
        100, SimProgram().Named(kEngine).Runs(4000).Spawns(3000, SimProgram().Named(kDeleter).Runs(2000))));
    ASSERT_TRUE(Run(false));
    const DWORD engine = sim.PidOf(kEngine);
    const DWORD deleter = sim.PidOf(kDeleter);
    EXPECT_EQ((std::vector<DWORD>{engine, deleter}), OpenedPids())
        << "expected the engine waited for, then the deleter it started\n" << sim.LogText();
    const auto opens = CallsOn("OpenProcess");
    ASSERT_EQ(2u, opens.size());
    EXPECT_EQ(4100u, opens[1]->time) << "expected the deleter opened by the second scan";
    EXPECT_EQ(5100u, sim.Now()) << "expected the wait over when the deleter ended";
}

TEST_F(LaunchTest, TheWaitEndsWhenTheEngineHasGoneAndALaterDeleterIsNotAwaited)
{
    StageSetup();
    const DWORD engine = sim.AddProcess(kEngine, SimProgram().Runs(2000));
    // Too late: the wait is over by the time it starts.
    const DWORD late = sim.AddProcess(kDeleter, SimProgram().Runs(1000), 2500);
    ASSERT_TRUE(Run(false));
    EXPECT_EQ(std::vector<DWORD>{engine}, OpenedPids()) << "expected only the engine waited for\n" << sim.LogText();
    EXPECT_EQ(2000u, sim.Now()) << "expected the wait over when the engine ended";
    EXPECT_TRUE(sim.Process(late).openAccesses.empty()) << "expected the late deleter never opened";
}

struct NameCase {
    const char* label;
    const char* exeFile;
    bool matches;
};

// Named in failure messages by its label.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class EngineNameTest : public LaunchTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(EngineNameTest, NamesContainingAPatternMatchWithoutRegardToCase)
{
    const NameCase& c = GetParam();
    StageSetup();
    const DWORD pid = sim.AddProcess(c.exeFile, SimProgram().Runs(3000));
    ASSERT_TRUE(Run(false));
    if (c.matches) {
        EXPECT_EQ(std::vector<DWORD>{pid}, OpenedPids()) << "expected \"" << c.exeFile << "\" to match and be waited for";
        EXPECT_EQ(3000u, sim.Now()) << "expected the wait to last until \"" << c.exeFile << "\" ended";
    } else {
        EXPECT_TRUE(OpenedPids().empty()) << "expected \"" << c.exeFile << "\" not to match";
        EXPECT_EQ(0u, sim.Now()) << "expected no wait for \"" << c.exeFile << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, EngineNameTest,
    ::testing::Values(NameCase{"FullPath", "C:\\TEMP\\X\\_INS5176._MP", true},
                      NameCase{"DeleterInside", "X_ISDEL.EXE.BAK", true},
                      NameCase{"Engine", "_INS5176._MP", true},
                      NameCase{"Deleter", "_ISDEL.EXE", true},
                      NameCase{"LowerCaseDeleter", "_isdel.exe", true},
                      NameCase{"LowerCaseEngine", "_ins5176._mp", true},
                      NameCase{"MixedCaseDeleter", "_IsDel.exe", true},
                      NameCase{"LowerCaseFullPath", "c:\\temp\\x\\_ins5176._mp", true},
                      NameCase{"LowerCaseShortDeleter", "isdel.exe", false},
                      NameCase{"ShortEngine", "_INS5176._M", false},
                      NameCase{"ShortDeleter", "ISDEL.EXE", false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// Under a double-byte code page a match begins only where a character begins: a pattern that
// starts at the second byte of a character is no match, in either case.
TEST_F(LaunchTest, UnderADoubleByteCodePageAMatchBeginsOnlyAtACharacter)
{
    sim.SetLeadBytes(0x81, 0x9F);
    const struct { const char* exeFile; bool matches; } cases[] = {
        { "\x81_INS5176._MP", false },
        { "\x81_ins5176._mp", false },
        { "\x81\x81_isdel.exe", true },    // two whole characters, then the name
        { "\x82X_IsDel.Exe", true },
    };
    for (const auto& c : cases) {
        ScopedSim s;
        s.SetLeadBytes(0x81, 0x9F);
        s.PutFile(std::string(kStaging) + "\\setup.exe", "MZ");
        const DWORD pid = s.AddProcess(c.exeFile, SimProgram().Runs(3000));
        g_bEngineGone = FALSE;
        char szPath[PATH_BUFFER_SIZE];
        std::strcpy(szPath, kStaging);
        ASSERT_NO_THROW(RunSetupAndWait(szPath, FALSE));
        EXPECT_EQ(c.matches, !s.Process(pid).openAccesses.empty())
            << "expected \"" << c.exeFile << "\" " << (c.matches ? "to match" : "not to match");
        EXPECT_EQ(c.matches ? 3000u : 0u, s.Now()) << c.exeFile;
    }
}

// --- matches that cannot be waited on ------------------------------------------------------------

enum class Unwaitable { NotOpenable, ExitCodeUnreadable, HandleWaitFails };

struct UnwaitableCase {
    const char* name;
    Unwaitable how;
    const char* exeFile;
};

// Named in failure messages by its label.
void PrintTo(const UnwaitableCase& c, std::ostream* os) { *os << c.name; }

class UnwaitableTest : public LaunchTest, public ::testing::WithParamInterface<UnwaitableCase> {};

// The wait cannot block on it, so it looks again after a pause (scans back to back would trip
// the sim's spin guard) and ends soon after the process has gone.
TEST_P(UnwaitableTest, TheWaitLastsUntilItIsGoneAndEndsSoonAfter)
{
    const UnwaitableCase& c = GetParam();
    const uint64_t end = 1050;
    StageSetup();
    SimProgram program = SimProgram().Runs(end);
    if (c.how == Unwaitable::NotOpenable)
        program.NotOpenable();
    const DWORD pid = sim.AddProcess(c.exeFile, program);
    if (c.how == Unwaitable::ExitCodeUnreadable)
        sim.Fail("GetExitCodeProcess").When(std::to_string(pid));
    if (c.how == Unwaitable::HandleWaitFails)
        sim.Fail("WaitDispatchingMessages").When(std::to_string(pid));
    ASSERT_TRUE(Run(false)) << "expected the wait to end without the spin guard";

    EXPECT_GE(sim.Now(), end) << "expected the wait to last while it ran\n" << sim.LogText();
    EXPECT_LE(sim.Now() - end, ENGINE_RESCAN_PAUSE_MS) << "expected the end noticed within one pause";
    EXPECT_EQ(0, sim.OpenHandleCount()) << "expected every handle opened closed again";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, UnwaitableTest,
    ::testing::Values(UnwaitableCase{"EngineNotOpenable", Unwaitable::NotOpenable, kEngine},
                      UnwaitableCase{"DeleterNotOpenable", Unwaitable::NotOpenable, kDeleter},
                      UnwaitableCase{"ExitCodeUnreadable", Unwaitable::ExitCodeUnreadable, kEngine},
                      UnwaitableCase{"HandleWaitFails", Unwaitable::HandleWaitFails, kDeleter}),
    [](const ::testing::TestParamInfo<UnwaitableCase>& info) { return std::string(info.param.name); });

// --- a real exit code of 259 ---------------------------------------------------------------------

struct ExitCodeCase {
    const char* name;
    bool engine;        // the engine's wait; else SETUP.EXE's, in manual-exit mode
    uint64_t end;
    SimIdle idle;
};

// Named in failure messages by its label.
void PrintTo(const ExitCodeCase& c, std::ostream* os) { *os << c.name; }

class StillActiveExitCodeTest : public LaunchTest, public ::testing::WithParamInterface<ExitCodeCase> {};

TEST_P(StillActiveExitCodeTest, AProcessThatEndedWithCode259DoesNotMakeTheWaitSpin)
{
    const ExitCodeCase& c = GetParam();
    const SimProgram program = SimProgram().Runs(c.end).ExitCode(STILL_ACTIVE).Idles(c.idle);
    if (c.engine) {
        StageSetup();
        sim.AddProcess(kEngine, program);
    } else {
        StageSetup(program);
    }
    ASSERT_TRUE(Run(!c.engine)) << "expected the wait to end without the spin guard";

    const uint64_t over = c.engine ? sim.Now() : (sim.MessageBoxes().empty() ? 0 : sim.MessageBoxes()[0].time);
    EXPECT_GE(over, c.end) << "expected the wait to last until the process ended";
    EXPECT_LE(over - c.end, 5u) << "expected the end noticed at once\n" << sim.LogText();
}

INSTANTIATE_TEST_SUITE_P(
    Processes, StillActiveExitCodeTest,
    ::testing::Values(ExitCodeCase{"SetupEndsAtOnce", false, 0, SimIdle::Idle},
                      ExitCodeCase{"SetupRuns", false, 1500, SimIdle::Idle},
                      ExitCodeCase{"SetupNeverIdle", false, 1500, SimIdle::Timeout},
                      ExitCodeCase{"EngineRuns", true, 1500, SimIdle::Idle},
                      ExitCodeCase{"EngineConsole", true, 1500, SimIdle::Failed},
                      ExitCodeCase{"EngineNeverIdle", true, 1500, SimIdle::Timeout}),
    [](const ::testing::TestParamInfo<ExitCodeCase>& info) { return std::string(info.param.name); });

// --- WaitForInputIdle's answers in the engine wait ---------------------------------------------

class EngineIdleTest : public LaunchTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(EngineIdleTest, DoesNotEndTheWaitWhileTheEngineRunsAndNoticesItsEnd)
{
    const IdleCase& c = GetParam();
    const uint64_t end = 3700;
    StageSetup();
    const DWORD engine = sim.AddProcess(kEngine, SimProgram().Runs(end).Idles(c.idle, c.idleAfter));
    if (c.faultWaitForInputIdle)
        sim.Fail("WaitForInputIdle");
    ASSERT_TRUE(Run(false));
    EXPECT_EQ(std::vector<DWORD>{engine}, OpenedPids()) << "expected the engine waited for\n" << sim.LogText();
    EXPECT_GE(sim.Now(), end) << "expected the engine's wait to last while it ran";
    EXPECT_LE(sim.Now() - end, c.tolerance) << "expected the engine's end noticed within " << c.tolerance << " ms";
}

INSTANTIATE_TEST_SUITE_P(IdleAnswers, EngineIdleTest, ::testing::ValuesIn(kIdleCases), IdleCaseName);

// A windowless deleter never becomes idle and ends inside its first WaitForInputIdle: it was
// waited for, so the wait is over at once, with no pause before the cleanup.
TEST_F(LaunchTest, ADeleterThatEndsInsideItsFirstIdleWaitNeedsNoPausedRescan)
{
    const uint64_t end = 300;
    StageSetup();
    const DWORD deleter = sim.AddProcess(kDeleter, SimProgram().Runs(end).Idles(SimIdle::Timeout));
    ASSERT_TRUE(Run(false));
    EXPECT_EQ(std::vector<DWORD>{deleter}, OpenedPids()) << "expected the deleter waited for\n" << sim.LogText();
    EXPECT_LE(sim.Now() - end, 5u) << "expected the wait over within 5 ms of the deleter's end";
}

// --- the waits block -----------------------------------------------------------------------------

struct LongRunCase {
    const char* name;
    bool engine;        // a stand-in engine; else SETUP.EXE itself, in manual-exit mode
    SimIdle idle;
};

// Named in failure messages by its label.
void PrintTo(const LongRunCase& c, std::ostream* os) { *os << c.name; }

class LongRunTest : public LaunchTest, public ::testing::WithParamInterface<LongRunCase> {};

TEST_P(LongRunTest, AThirtySecondProcessCostsOnlyAFewCallsPerSecond)
{
    const LongRunCase& c = GetParam();
    const uint64_t seconds = 30;
    const SimProgram program = SimProgram().Runs(seconds * 1000).Idles(c.idle);
    if (c.engine) {
        StageSetup();
        sim.AddProcess(kEngine, program);
    } else {
        StageSetup(program);
    }
    ASSERT_TRUE(Run(!c.engine)) << "expected the wait to block, not to trip the spin guard";
    EXPECT_FALSE(sim.Aborted());
    EXPECT_GE(sim.Now(), seconds * 1000) << "expected the wait to last as long as the process";
    const int calls = CallCount();
    EXPECT_LE(calls, static_cast<int>(5 * seconds + 20))
        << "expected at most about 5 calls per virtual second for a " << seconds << " s process, got "
        << calls;
}

INSTANTIATE_TEST_SUITE_P(
    Processes, LongRunTest,
    ::testing::Values(LongRunCase{"SetupIdle", false, SimIdle::Idle},
                      LongRunCase{"SetupConsole", false, SimIdle::Failed},
                      LongRunCase{"EngineIdle", true, SimIdle::Idle},
                      LongRunCase{"EngineConsole", true, SimIdle::Failed},
                      LongRunCase{"EngineNeverIdle", true, SimIdle::Timeout}),
    [](const ::testing::TestParamInfo<LongRunCase>& info) { return std::string(info.param.name); });

// --- processes caught without a name -----------------------------------------------------------

class NamelessEngineTest : public LaunchTest, public ::testing::WithParamInterface<int> {};

TEST_P(NamelessEngineTest, AnEngineListedWithoutItsNameIsSeenByARescan)
{
    const int blank = GetParam();
    // Setup starts the engine as it ends; the first snapshots catch the engine nameless.
    StageSetup(SimProgram().Runs(200).Spawns(200, SimProgram().Named(kEngine).Runs(3000).BlankNameFor(blank)));
    ASSERT_TRUE(Run(false));
    const DWORD engine = sim.PidOf(kEngine);
    EXPECT_EQ(std::vector<DWORD>{engine}, OpenedPids())
        << "expected the engine waited for once its name showed\n" << sim.LogText();
    EXPECT_EQ(3200u, sim.Now()) << "expected the wait over when the engine ended";
}

INSTANTIATE_TEST_SUITE_P(Snapshots, NamelessEngineTest, ::testing::Values(1, 3, 10),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "NamelessIn" + std::to_string(info.param);
                         });

TEST_F(LaunchTest, AnEngineNamelessForLongerThanTheRescansIsNotWaitedFor)
{
    StageSetup(SimProgram().Runs(200).Spawns(200, SimProgram().Named(kEngine).Runs(3000).BlankNameFor(11)));
    ASSERT_TRUE(Run(false));
    EXPECT_TRUE(OpenedPids().empty()) << "expected no wait after the rescans ran out\n" << sim.LogText();
    EXPECT_EQ(200u + 100u * MAX_NAMELESS_RESCANS, sim.Now()) << "expected the wait over after the last rescan";
}

TEST_F(LaunchTest, AProcessNamelessForeverEndsTheWaitAfterTenPausedRescans)
{
    StageSetup();
    const DWORD nameless = sim.AddProcess("notepad.exe", SimProgram().RunsForever().BlankNameFor(1000000));
    ASSERT_TRUE(Run(false)) << "expected the wait to end";
    EXPECT_EQ(1000u, sim.Now()) << "expected the wait over after ten pauses of 100 ms\n" << sim.LogText();
    EXPECT_TRUE(sim.Running(nameless)) << "expected the wait to end while the nameless process still ran";
    EXPECT_FALSE(AnyOpened()) << "expected nothing opened: no name ever matched";
}

// --- a process list that cannot be taken --------------------------------------------------------
// No list says nothing about the engine: the scan is repeated at its pace, and only a list that
// stays unreadable for SNAPSHOT_FAILURE_LIMIT_MS hands the question to the user.

TEST_F(LaunchTest, ASnapshotThatFailsForAWhileIsRetriedAndTheEngineStillWaitedFor)
{
    StageSetup(SimProgram().Runs(200).Spawns(100, SimProgram().Named(kEngine).Runs(3000)));
    for (int n = 1; n <= 5; ++n)
        sim.Fail("CreateToolhelp32Snapshot").Nth(n).Error(ERROR_NOT_ENOUGH_MEMORY);
    ASSERT_TRUE(Run(false));
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no prompt: the list came back\n" << sim.LogText();
    EXPECT_EQ(1u, OpenedPids().size()) << "expected the engine, and only it, opened and waited for\n" << sim.LogText();
    EXPECT_EQ(3100u, sim.Now()) << "expected the step over when the engine ended";
    // Paced: the failed attempts are 100 ms apart, not a spin.
    const std::vector<const SimLogEntry*> attempts = CallsOn("CreateToolhelp32Snapshot");
    ASSERT_GE(attempts.size(), 6u) << sim.LogText();
    for (size_t i = 1; i < 6; ++i)
        EXPECT_EQ(ENGINE_RESCAN_PAUSE_MS, attempts[i]->time - attempts[i - 1]->time) << "attempt " << i;
}

struct ListingFailure {
    const char* name;
    std::function<void(SimOs&)> arrange;
};

void PrintTo(const ListingFailure& c, std::ostream* os) { *os << c.name; }

const ListingFailure kListingFailures[] = {
    { "SnapshotFails", [](SimOs& s) { s.Fail("CreateToolhelp32Snapshot").Error(ERROR_NOT_ENOUGH_MEMORY); } },
    { "FirstEntryUnreadable", [](SimOs& s) { s.Fail("Process32First").Error(ERROR_NOT_ENOUGH_MEMORY); } },
    { "ToolhelpMissing", [](SimOs& s) { s.Fail("GetProcAddress").When("CreateToolhelp32Snapshot").Error(ERROR_PROC_NOT_FOUND); } },
};

class ListingFailureTest : public LaunchTest, public ::testing::WithParamInterface<ListingFailure> {};

TEST_P(ListingFailureTest, ThatKeepsFailingEndsInTheManualExitPrompt)
{
    StageSetup(SimProgram().Runs(200).Spawns(100, SimProgram().Named(kEngine).RunsForever()));
    GetParam().arrange(sim);
    uint64_t promptAt = 0;
    sim.AnswerBoxesWith([&](const SimMessageBox&) {
        promptAt = sim.Now();
        return IDOK;
    });
    ASSERT_TRUE(Run(false));
    EXPECT_EQ(std::vector<std::string>{ kManualExit }, sim.MessageBoxTexts()) << "expected the manual-exit prompt";
    EXPECT_EQ(200u + SNAPSHOT_FAILURE_LIMIT_MS, promptAt)
        << "expected the prompt once the list had been unreadable for the limit after setup ended";
    EXPECT_GT(CallsOn("CreateToolhelp32Snapshot").size() + CallsOn("GetProcAddress", "KERNEL32, CreateToolhelp32Snapshot").size(), 50u)
        << "expected the list asked for again and again meanwhile";
    EXPECT_EQ(0, sim.OpenHandleCount()) << "expected every handle closed";
}

INSTANTIATE_TEST_SUITE_P(Failures, ListingFailureTest, ::testing::ValuesIn(kListingFailures),
                         [](const ::testing::TestParamInfo<ListingFailure>& i) { return std::string(i.param.name); });

}  // namespace
