// The C runtime's directory functions as the product brings them (platform/crt_dir.cpp), over
// the simulated Windows' KERNEL32 calls: 0 or -1, and the "=X:" record _chdir leaves behind.
#include "platform/crt_dir.h"
#include "sim/SimOs.h"

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

std::string Recorded(const SimOs& s, const char* name)
{
    return s.EnvironmentVariable(name).value_or("(unset)");
}

// C: with C:\WINDOWS\TEMP, D: with D:\DATA\SUB; C:\ current.
void MakeDrives(SimOs& s)
{
    s.PutDir("C:\\WINDOWS\\TEMP");
    s.PutDir("D:\\DATA\\SUB");
}

class DirectoryFunctions : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        MakeDrives(sim);
    }
};

// Only drive numbers 1..31 reach Windows, as "X:"; a drive that does not exist fails there.
TEST(ChangeDrive, TakesDriveNumbersOfExistingDrivesOnly)
{
    const struct {
        int drive;
        int result;
        char currentAfter;
        Strings calls;
    } cases[] = {
        { 3, 0, 'C', { "SetCurrentDirectoryA(C:)" } },
        { 4, 0, 'D', { "SetCurrentDirectoryA(D:)" } },
        { 5, -1, 'C', { "SetCurrentDirectoryA(E:)" } },
        { 1, -1, 'C', { "SetCurrentDirectoryA(A:)" } },
        { 27, -1, 'C', { "SetCurrentDirectoryA([:)" } },
        { 31, -1, 'C', { "SetCurrentDirectoryA(_:)" } },
        { 0, -1, 'C', {} },
        { -1, -1, 'C', {} },
        { 32, -1, 'C', {} },
        { 0x103, -1, 'C', {} },   // 3 in its low byte
    };
    for (const auto& c : cases) {
        ScopedSim s;
        MakeDrives(s);
        EXPECT_EQ(c.result, ChangeDrive(c.drive)) << "drive " << c.drive;
        EXPECT_EQ(c.currentAfter, s.CurrentDrive()) << "drive " << c.drive;
        EXPECT_EQ(c.calls, s.Calls("SetCurrentDirectoryA")) << "drive " << c.drive;
    }
}

TEST_F(DirectoryFunctions, ChdriveFailsWhenTheChangeFails)
{
    sim.Fail("SetCurrentDirectoryA").When("D:");
    EXPECT_EQ(-1, ChangeDrive(4));
    EXPECT_EQ("C:\\", sim.CurrentDirectory());
}

// What the record is for: changing back to a drive returns to the directory _chdir left there;
// a drive without a record starts at its root.
TEST_F(DirectoryFunctions, ChdriveReturnsToTheDirectoryRecordedForTheDrive)
{
    ASSERT_EQ(0, ChangeDirectory("D:\\DATA\\SUB"));
    ASSERT_EQ(0, ChangeDirectory("C:\\WINDOWS"));
    EXPECT_EQ(0, ChangeDrive(4));
    EXPECT_EQ("D:\\DATA\\SUB", sim.CurrentDirectory());
    EXPECT_EQ(0, ChangeDrive(3));
    EXPECT_EQ("C:\\WINDOWS", sim.CurrentDirectory());

    ScopedSim fresh;
    MakeDrives(fresh);
    EXPECT_EQ(0, ChangeDrive(4));
    EXPECT_EQ("D:\\", fresh.CurrentDirectory());
}

// Each successful _chdir records its drive's directory as "=X:" (upper-case X, the directory as
// GetCurrentDirectoryA gives it), relative paths counting from the current directory; a failed
// one changes nothing.
TEST_F(DirectoryFunctions, ChdirRecordsTheDrivesCurrentDirectory)
{
    const struct {
        const char* path;
        int result;
        const char* current;
        const char* driveC;
        const char* driveD;
    } cases[] = {
        { "C:\\windows", 0, "C:\\WINDOWS", "C:\\WINDOWS", "(unset)" },
        { "temp", 0, "C:\\WINDOWS\\TEMP", "C:\\WINDOWS\\TEMP", "(unset)" },
        { "..", 0, "C:\\WINDOWS", "C:\\WINDOWS", "(unset)" },
        { "c:\\windows\\temp", 0, "C:\\WINDOWS\\TEMP", "c:\\WINDOWS\\TEMP", "(unset)" },
        { "C:\\no-such-directory", -1, "C:\\WINDOWS\\TEMP", "c:\\WINDOWS\\TEMP", "(unset)" },
        { "no-such-directory", -1, "C:\\WINDOWS\\TEMP", "c:\\WINDOWS\\TEMP", "(unset)" },
        { "C:/windows/", 0, "C:\\WINDOWS", "C:\\WINDOWS", "(unset)" },
        { "D:\\DATA", 0, "D:\\DATA", "C:\\WINDOWS", "D:\\DATA" },
        { "\\", 0, "D:\\", "C:\\WINDOWS", "D:\\" },
        { "d:data\\sub", 0, "D:\\DATA\\SUB", "C:\\WINDOWS", "d:\\DATA\\SUB" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, ChangeDirectory(c.path)) << c.path;
        EXPECT_EQ(c.current, sim.CurrentDirectory()) << "after _chdir(" << c.path << ")";
        EXPECT_EQ(c.driveC, Recorded(sim, "=C:")) << "after _chdir(" << c.path << ")";
        EXPECT_EQ(c.driveD, Recorded(sim, "=D:")) << "after _chdir(" << c.path << ")";
    }
    EXPECT_EQ(Strings({ "SetEnvironmentVariableA(=C:, C:\\WINDOWS)",
                        "SetEnvironmentVariableA(=C:, C:\\WINDOWS\\TEMP)",
                        "SetEnvironmentVariableA(=C:, C:\\WINDOWS)",
                        "SetEnvironmentVariableA(=C:, c:\\WINDOWS\\TEMP)",
                        "SetEnvironmentVariableA(=C:, C:\\WINDOWS)",
                        "SetEnvironmentVariableA(=D:, D:\\DATA)",
                        "SetEnvironmentVariableA(=D:, D:\\)",
                        "SetEnvironmentVariableA(=D:, d:\\DATA\\SUB)" }),
              sim.Calls("SetEnvironmentVariableA"));
}

// A UNC directory belongs to no drive: the change succeeds and nothing is recorded.
TEST_F(DirectoryFunctions, ChdirToAUncPathRecordsNothing)
{
    sim.AddShare("\\\\server\\share");
    sim.PutDir("\\\\server\\share\\games");
    EXPECT_EQ(0, ChangeDirectory("\\\\server\\share\\games"));
    EXPECT_EQ("\\\\server\\share\\games", sim.CurrentDirectory());
    EXPECT_EQ(0, sim.Count("SetEnvironmentVariableA")) << sim.LogText();
    EXPECT_EQ(-1, ChangeDirectory("\\\\server\\other"));
}

// Any step that fails makes _chdir fail, and then nothing is recorded.
TEST(ChangeDirectory, FailsWhenAnyStepFails)
{
    const struct {
        const char* call;
        const char* current;   // after the failed _chdir
    } cases[] = {
        { "SetCurrentDirectoryA", "C:\\" },
        { "GetCurrentDirectoryA", "C:\\WINDOWS" },
        { "SetEnvironmentVariableA", "C:\\WINDOWS" },
    };
    for (const auto& c : cases) {
        ScopedSim s;
        MakeDrives(s);
        s.Fail(c.call);
        EXPECT_EQ(-1, ChangeDirectory("C:\\WINDOWS")) << c.call;
        EXPECT_EQ(c.current, s.CurrentDirectory()) << c.call;
        EXPECT_EQ("(unset)", Recorded(s, "=C:")) << c.call;
    }
}

// A directory deeper than MAX_PATH cannot be recorded.
TEST_F(DirectoryFunctions, ChdirFailsWhereTheDirectoryIsTooLongToRecord)
{
    const std::string deep = "C:\\WINDOWS\\" + std::string(120, 'a') + "\\" + std::string(140, 'b');
    sim.PutDir(deep);
    EXPECT_EQ(-1, ChangeDirectory(deep.c_str()));
    EXPECT_EQ(0, sim.Count("SetEnvironmentVariableA"));
}

using PathFunction = int (*)(const char*);

// _mkdir, _rmdir and remove in turn on C:\WINDOWS\TEMP, current; relative paths count from
// there. Each step: its answer and whether the path exists afterwards; a file is put where
// a step names one.
TEST_F(DirectoryFunctions, MkdirRmdirAndRemoveAnswerZeroOrMinusOne)
{
    sim.SetCurrentDirectory("C:\\WINDOWS\\TEMP");
    const struct {
        const char* what;
        PathFunction function;
        const char* path;
        int result;
        const char* checked;   // in C:\WINDOWS\TEMP
        bool existsAfter;
        const char* fileBefore = nullptr;   // in C:\WINDOWS\TEMP
    } steps[] = {
        { "_mkdir", MakeDirectory, "ZARPO", 0, "ZARPO", true },
        { "_mkdir", MakeDirectory, "ZARPO", -1, "ZARPO", true },
        { "_mkdir", MakeDirectory, "c:\\windows\\temp\\zarpo", -1, "ZARPO", true },
        { "_mkdir", MakeDirectory, "NO\\SUCH", -1, "NO", false },
        { "_mkdir", MakeDirectory, "ZARPO\\..\\OTHER", 0, "OTHER", true },
        { "_rmdir", RemoveEmptyDirectory, "C:\\WINDOWS\\TEMP\\OTHER", 0, "OTHER", false },
        { "_rmdir", RemoveEmptyDirectory, "ZARPO\\SETUP.EXE", -1, "ZARPO\\SETUP.EXE", true,
          "ZARPO\\SETUP.EXE" },
        { "_rmdir", RemoveEmptyDirectory, "ZARPO", -1, "ZARPO", true },   // not empty
        { "remove", RemoveFile, "ZARPO", -1, "ZARPO", true },              // a directory
        { "remove", RemoveFile, "ZARPO\\SETUP.EXE", 0, "ZARPO\\SETUP.EXE", false },
        { "remove", RemoveFile, "ZARPO\\SETUP.EXE", -1, "ZARPO\\SETUP.EXE", false },
        { "_rmdir", RemoveEmptyDirectory, "ZARPO", 0, "ZARPO", false },
        { "_rmdir", RemoveEmptyDirectory, "ZARPO", -1, "ZARPO", false },
        { "_rmdir", RemoveEmptyDirectory, ".", -1, ".", true },   // the current directory
    };
    for (const auto& step : steps) {
        if (step.fileBefore)
            sim.PutFile(std::string("C:\\WINDOWS\\TEMP\\") + step.fileBefore, "MZ");
        const std::string checked = std::string("C:\\WINDOWS\\TEMP\\") + step.checked;
        EXPECT_EQ(step.result, step.function(step.path)) << step.what << "(" << step.path << ")";
        EXPECT_EQ(step.existsAfter, sim.Exists(checked)) << step.what << "(" << step.path << ")";
    }
}

// Each of the three is its KERNEL32 call with the path as given; the call's failure is -1.
TEST(PathFunctions, AreTheirCallAndFailWithIt)
{
    const struct {
        const char* what;
        PathFunction function;
        const char* call;
        const char* path;
        bool existsBefore;
    } cases[] = {
        { "_mkdir", MakeDirectory, "CreateDirectoryA", "TEMP\\ZARPO", false },
        { "_rmdir", RemoveEmptyDirectory, "RemoveDirectoryA", "TEMP\\ZARPO", true },
        { "remove", RemoveFile, "DeleteFileA", "TEMP\\setup.exe", true },
    };
    for (const auto& c : cases) {
        for (bool fails : { false, true }) {
            ScopedSim s;
            MakeDrives(s);
            s.SetCurrentDirectory("C:\\WINDOWS");
            if (c.function == RemoveFile)
                s.PutFile("C:\\WINDOWS\\TEMP\\setup.exe", "MZ");
            if (c.function == RemoveEmptyDirectory)
                s.PutDir("C:\\WINDOWS\\TEMP\\ZARPO");
            if (fails)
                s.Fail(c.call).When(c.path).Error(ERROR_ACCESS_DENIED);
            const std::string full = std::string("C:\\WINDOWS\\") + c.path;
            EXPECT_EQ(fails ? -1 : 0, c.function(c.path)) << c.what << (fails ? " failing" : "");
            EXPECT_EQ(fails ? c.existsBefore : !c.existsBefore, s.Exists(full)) << c.what;
            EXPECT_EQ(Strings({ std::string(c.call) + "(" + c.path + ")" }), s.Calls(c.call));
        }
    }
}

} // namespace
