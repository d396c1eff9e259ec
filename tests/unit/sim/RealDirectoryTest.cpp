// The program's own C runtime directory functions over the real Os under Wine: the sim cannot
// show what _chdrive and _chdir leave in the real process's environment.
#include "platform/crt_dir.h"
#include "sim/SimOs.h"

#include <direct.h>

#include <string>

namespace {

std::string CurrentDirectory()
{
    char dir[MAX_PATH + 1];
    DWORD n = GetCurrentDirectoryA(sizeof dir, dir);
    return n && n < sizeof dir ? std::string(dir, n) : std::string();
}

std::string Variable(const char* name)
{
    char value[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n && n < sizeof value ? std::string(value, n) : std::string("(unset)");
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

class RealDirectoryFunctions : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = SetOs(&RealOs());
        m_cwd = CurrentDirectory();
        m_driveC = Variable("=C:");
        ASSERT_FALSE(m_cwd.empty());
    }
    void TearDown() override
    {
        SetOs(m_previous);
        SetCurrentDirectoryA(m_cwd.c_str());
        if (m_driveC == "(unset)")
            SetEnvironmentVariableA("=C:", nullptr);
        else
            SetEnvironmentVariableA("=C:", m_driveC.c_str());
    }
    Os* m_previous = nullptr;
    std::string m_cwd;
    std::string m_driveC;
};

TEST_F(RealDirectoryFunctions, ChdriveTakesOnlyDriveNumbersOfExistingDrives)
{
    const struct {
        int drive;
        int result;
    } cases[] = { { -1, -1 }, { 0, -1 }, { 3, 0 }, { 17, -1 }, { 26, 0 }, { 27, -1 }, { 31, -1 },
                  { 32, -1 }, { 0x103, -1 } };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, ChangeDrive(c.drive)) << "drive " << c.drive;
}

// Each successful _chdir leaves the drive's directory in "=C:", whatever the letter case or form
// of the path; a failed one leaves it alone.
TEST_F(RealDirectoryFunctions, ChdirRecordsTheDrivesCurrentDirectory)
{
    const struct {
        const char* path;
        int result;
        const char* recorded;   // upper case
    } cases[] = {
        { "C:\\windows", 0, "C:\\WINDOWS" },
        { "temp", 0, "C:\\WINDOWS\\TEMP" },
        { "..", 0, "C:\\WINDOWS" },
        { "c:\\windows\\temp", 0, "C:\\WINDOWS\\TEMP" },
        { "C:\\no-such-directory", -1, "C:\\WINDOWS\\TEMP" },
        { "C:/windows/", 0, "C:\\WINDOWS" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, ChangeDirectory(c.path)) << c.path;
        EXPECT_EQ(c.recorded, Upper(Variable("=C:"))) << "after _chdir(" << c.path << ")";
        EXPECT_EQ(Variable("=C:"), CurrentDirectory()) << "after _chdir(" << c.path << ")";
    }
}

// What the record is for: changing back to the drive returns to its directory.
TEST_F(RealDirectoryFunctions, ChangingBackToTheDriveReturnsToItsDirectory)
{
    ASSERT_EQ(0, ChangeDirectory("C:\\windows\\temp"));
    ASSERT_EQ(0, ChangeDrive(26));
    EXPECT_EQ('Z', std::toupper(static_cast<unsigned char>(CurrentDirectory()[0])));
    ASSERT_EQ(0, ChangeDrive(3));
    EXPECT_EQ("C:\\WINDOWS\\TEMP", Upper(CurrentDirectory()));
}

TEST_F(RealDirectoryFunctions, MkdirRmdirAndRemoveAnswerZeroOrMinusOne)
{
    const std::string dir = "C:\\windows\\temp\\zarpo-real-directory";
    const std::string file = dir + "\\f";
    RemoveDirectoryA(dir.c_str());
    EXPECT_EQ(0, MakeDirectory(dir.c_str()));
    EXPECT_EQ(-1, MakeDirectory(dir.c_str())) << "exists";
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
    EXPECT_EQ(-1, RemoveEmptyDirectory(dir.c_str())) << "not empty";
    EXPECT_EQ(-1, RemoveFile(dir.c_str())) << "a directory";
    EXPECT_EQ(0, RemoveFile(file.c_str()));
    EXPECT_EQ(-1, RemoveFile(file.c_str())) << "gone";
    EXPECT_EQ(0, RemoveEmptyDirectory(dir.c_str()));
    EXPECT_EQ(-1, RemoveEmptyDirectory(dir.c_str())) << "gone";
}

} // namespace
