// The check of the program's own file: a file that is not the one sealed, or that cannot be
// read, gives one message, the sweep, and no setup; one that is whole (signed or not) installs.
// The simulated file is a sealed executable built from the sim's resources (SimOs::OwnFile).
#include "InstallFixture.h"

#include "install/Integrity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace installtest {
namespace {

constexpr const char* kDamaged = "The install files are damaged. Please get a new copy of this program.";

// --- the checksum --------------------------------------------------------------------------------

using Sums = std::pair<uint32_t, uint32_t>;

Sums SumsOf(const CChecksum& sum) { return Sums(sum.A(), sum.B()); }

Sums SumsOf(const std::string& bytes)
{
    CChecksum sum;
    sum.Add(bytes.data(), bytes.size());
    return {sum.A(), sum.B()};
}

TEST(Checksum, KnownValues)
{
    EXPECT_EQ(Sums(1, 0), SumsOf("")) << "expected A to start at 1";
    EXPECT_EQ(Sums(0x6C6A68A0, 0x0D08033E), SumsOf("123456789")) << "expected the last word padded with zeros";
    EXPECT_EQ(Sums(0x1F163C84, 0x7BA5BE22), SumsOf("The quick brown fox jumps over the lazy dog"));
    // Words of all ones, past many reductions: each is 4 modulo 4294967291.
    EXPECT_EQ(Sums(0x00100001, 0x000C00A0), SumsOf(std::string(1 << 20, '\xFF')));
}

TEST(Checksum, AnySplitAndAlignmentGivesTheWholeValue)
{
    std::string data(300, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 167 + 13) ^ (i >> 3));
    for (size_t start = 0; start < 9; ++start) {
        for (size_t split = start; split < data.size(); split += 7) {
            for (size_t second = split; second <= data.size(); second += 61) {
                CChecksum sum;
                sum.Add(data.data() + start, split - start);
                sum.Add(data.data() + split, second - split);
                sum.Add(data.data() + second, data.size() - second);
                ASSERT_EQ(SimOs::Sums(data.substr(start)), SumsOf(sum))
                    << "from byte " << start << ", split at " << split << " and " << second;
            }
        }
    }
}

// Large runs of the largest words, one byte off the words' alignment: the sums reduce before
// they can overflow.
TEST(Checksum, LargeRunsOfLargeWordsMatchTheWordByWordSums)
{
    std::string data(3 * 65536 + 5, '\xFF');
    for (size_t i = 0; i < data.size(); i += 4099)
        data[i] = static_cast<char>(i);
    CChecksum sum;
    sum.Add(data.data(), 1);
    sum.Add(data.data() + 1, data.size() - 1);
    EXPECT_EQ(SimOs::Sums(data), SumsOf(sum));
}

// --- the run -------------------------------------------------------------------------------------

// Where the sim's file holds payload file i (its bytes are unique there).
size_t PayloadOffset(const std::string& file, int i)
{
    const size_t at = file.find(PayloadBytes(i), 4096);
    EXPECT_NE(std::string::npos, at) << "expected resource " << PAYLOAD_FIRST_ID + i << " in the sim's file";
    return at;
}

void Put32(std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }
uint32_t Get32(const std::string& s, size_t at)
{
    uint32_t v;
    std::memcpy(&v, &s[at], 4);
    return v;
}
size_t OptionalHeader(const std::string& file) { return Get32(file, 0x3C) + 24; }

// Changes the sim's file: f is its sealed bytes.
using Edit = std::function<void(std::string& f)>;

void EditOwnFile(SimOs& sim, const Edit& edit)
{
    std::string f = sim.OwnFile();
    edit(f);
    sim.SetOwnFile(f);
}

// As signing does: the security entry names a certificate table appended at the file's end.
void Sign(std::string& f)
{
    while (f.size() % 8)
        f += '\0';
    const std::string table = "a certificate table, of no interest to the program";
    Put32(f, OptionalHeader(f) + 96 + 32, static_cast<uint32_t>(f.size()));
    Put32(f, OptionalHeader(f) + 96 + 36, static_cast<uint32_t>(table.size()));
    f += table;
}

struct Damage {
    const char* name;
    std::function<void(SimOs&)> arrange;
    int written;            // payload files written in full before it is noticed
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

const Damage kDamages[] = {
    // Noticed at the end, once every file was written: the sweep removes them all.
    { "BitFlippedInTheHeaders", [](SimOs& s) { EditOwnFile(s, [](std::string& f) { f[0x60] ^= 0x10; }); }, 15 },
    { "BitFlippedInTheSectionTable",
      [](SimOs& s) { EditOwnFile(s, [](std::string& f) { f[OptionalHeader(f) + 224 + 1] ^= 1; }); }, 15 },
    { "BitFlippedInAPayloadFile",
      [](SimOs& s) { EditOwnFile(s, [](std::string& f) { f[PayloadOffset(f, kLargeIndex) + 2000000] ^= 0x80; }); }, 15 },
    { "LastPayloadByteChanged",
      [](SimOs& s) { EditOwnFile(s, [](std::string& f) { f[PayloadOffset(f, 14) + PayloadBytes(14).size() - 1] ^= 1; }); }, 15 },
    { "BitFlippedBetweenFiles",
      [](SimOs& s) { EditOwnFile(s, [](std::string& f) { f[PayloadOffset(f, 3) + PayloadBytes(3).size()] ^= 4; }); }, 15 },
    { "LastByteChanged", [](SimOs& s) { EditOwnFile(s, [](std::string& f) { f.back() ^= 1; }); }, 15 },
    { "SealedAChanged", [](SimOs& s) { EditOwnFile(s, [](std::string& f) { f[0x30] ^= 1; }); }, 15 },
    { "SealedBChanged", [](SimOs& s) { EditOwnFile(s, [](std::string& f) { f[0x37] ^= 0x80; }); }, 15 },
    { "OneByteShort", [](SimOs& s) { EditOwnFile(s, [](std::string& f) { f.pop_back(); }); }, 15 },
    { "OneByteAppended", [](SimOs& s) { EditOwnFile(s, [](std::string& f) { f += 'x'; }); }, 15 },
    { "SignedThenAPayloadByteChanged",
      [](SimOs& s) { EditOwnFile(s, [](std::string& f) { Sign(f); f[PayloadOffset(f, 11) + 3] ^= 1; }); }, 15 },
    { "SignedThenExtended", [](SimOs& s) { EditOwnFile(s, [](std::string& f) { Sign(f); f += "more"; }); }, 15 },
    { "SignatureTableCutShort", [](SimOs& s) { EditOwnFile(s, [](std::string& f) { Sign(f); f.pop_back(); }); }, 15 },
    { "SignatureTableNotAfterTheSealedBytes",
      [](SimOs& s) { EditOwnFile(s, [](std::string& f) { Sign(f); Put32(f, OptionalHeader(f) + 128, Get32(f, OptionalHeader(f) + 128) + 8); }); },
      15 },
    { "ReadErrorAtTheEnd",
      [](SimOs& s) { s.Fail("ReadOwnFile").When(std::to_string(s.OwnFile().size() - 1)).Error(ERROR_CRC); }, 15 },
    // Noticed before anything is written: the sweep finds none of the fifteen and warns.
    { "Unsealed", [](SimOs& s) { EditOwnFile(s, [](std::string& f) { f.replace(0x28, 16, 16, '\0'); }); }, 0 },
    // A file sealed with the earlier seal, a CRC-32 under the tag "ZSL1", is not one this
    // program can prove whole.
    { "SealOfTheEarlierKind", [](SimOs& s) { EditOwnFile(s, [](std::string& f) { f[0x2B] = '1'; }); }, 0 },
    { "EmptyFile", [](SimOs& s) { s.SetOwnFile(""); }, 0 },
    { "HeadersCutShort", [](SimOs& s) { EditOwnFile(s, [](std::string& f) { f.resize(1000); }); }, 0 },
    { "CannotBeOpened", [](SimOs& s) { s.Fail("ReadOwnFile").Nth(1).Error(ERROR_FILE_NOT_FOUND); }, 0 },
    { "ReadErrorInTheHeaders", [](SimOs& s) { s.Fail("ReadOwnFile").When("0").Error(ERROR_CRC); }, 0 },
    // A payload file said to lie inside the headers is not read from there, let alone written.
    { "PayloadPlacedInTheHeaders",
      [](SimOs& s) { EditOwnFile(s, [](std::string& f) { Put32(f, OptionalHeader(f) + 224 + 20, 16); }); }, 0 },
    // Noticed in the middle, in data1.cab: the files before it are written, it is cut short.
    { "EndsInsideAPayloadFile",
      [](SimOs& s) { EditOwnFile(s, [](std::string& f) { f.resize(PayloadOffset(f, kLargeIndex) + 100000); }); },
      kLargeIndex },
    // A bad sector under the image: the file's bytes cannot be read in where they are written
    // from and checked.
    { "UnreadablePageInsideAPayloadFile",
      [](SimOs& s) { s.MakeImageUnreadable("BINARY", PAYLOAD_FIRST_ID + kLargeIndex, 1000000, 4096); }, kLargeIndex },
    { "UnreadableLastByteOfTheLastFile",
      [](SimOs& s) { s.MakeImageUnreadable("BINARY", PAYLOAD_FIRST_ID + 14, PayloadBytes(14).size() - 1, 1); }, 14 },
    { "ReadErrorBetweenFiles",
      [](SimOs& s) {
          s.Fail("ReadOwnFile").When(std::to_string(PayloadOffset(s.OwnFile(), 8) + PayloadBytes(8).size())).Error(ERROR_CRC);
      },
      9 },
};

class Integrity : public InstallTest {
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
        sim.SetProgram("setup.exe", SimProgram().Runs(0));
    }
};

class IntegrityDamage : public Integrity, public ::testing::WithParamInterface<Damage> {};

TEST_P(IntegrityDamage, GivesOneMessageSweepsAndStartsNoSetup)
{
    const Damage& c = GetParam();
    std::vector<std::string> stagedAtMessage;
    sim.AnswerBoxesWith([&](const SimMessageBox& box) {
        if (box.text == kDamaged)
            stagedAtMessage = sim.List(kStagingDir);
        return IDOK;
    });
    c.arrange(sim);

    EXPECT_EQ(IDOK, RunDialogAndPressYes()) << "expected the run to close the dialog";
    // The sweep removes everything written; a name never written counts as removed, no warning.
    const std::vector<std::string> expected{ kDamaged };
    EXPECT_EQ(expected, sim.MessageBoxTexts()) << "expected:\n" << Join(expected) << "got:\n" << Join(sim.MessageBoxTexts());
    ExpectBoxConvention(m_dialog);
    EXPECT_TRUE(sim.Launches().empty()) << "expected no setup started\n" << sim.LogText();

    // While the message is up: the files written so far, each whole, and at most one more.
    std::vector<std::string> whole;
    for (int i = 0; i < c.written; ++i)
        whole.push_back(PayloadNames()[i]);
    for (const std::string& name : stagedAtMessage) {
        const auto i = std::find(PayloadNames().begin(), PayloadNames().end(), name) - PayloadNames().begin();
        ASSERT_LT(i, PAYLOAD_COUNT) << "expected only payload files staged, found " << name;
        EXPECT_LE(i, c.written) << "expected nothing staged after the damage was noticed, found " << name;
    }
    EXPECT_GE(stagedAtMessage.size(), whole.size()) << "expected the files before the damage written";
    EXPECT_EQ(PAYLOAD_COUNT, RemoveCalls()) << "expected the sweep to try all fifteen names";
    EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected the staging directory removed by the sweep";
    EXPECT_EQ(0, sim.OpenHandleCount()) << "expected nothing left open: " << Join(sim.OpenHandleNames());

    const std::vector<std::string> log = sim.Log();
    // The damaged message is the first box (its text and owner are checked above).
    const int message = FindLine(log, "MessageBoxA(");
    ASSERT_GE(message, 0) << sim.LogText();
    EXPECT_LT(message, FindSweepStart(log)) << "expected the message before the sweep";
}

INSTANTIATE_TEST_SUITE_P(Damages, IntegrityDamage, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

// A file cut short under the image: the file it cuts is left partly written, holding only bytes
// the image could give, closed for the sweep; the file before it is whole.
TEST_F(Integrity, DamageInsideAFileLeavesItPartlyWrittenForTheSweep)
{
    const size_t reached = 300000;
    EditOwnFile(sim, [&](std::string& f) { f.resize(PayloadOffset(f, kLargeIndex) + reached); });
    std::string partial;
    bool previousWhole = false;
    sim.AnswerBoxesWith([&](const SimMessageBox& box) {
        if (box.text == kDamaged) {
            partial = sim.ReadFile(StagedPath(PayloadNames()[kLargeIndex]));
            previousWhole = sim.ReadFile(StagedPath(PayloadNames()[kLargeIndex - 1])) == PayloadBytes(kLargeIndex - 1);
        }
        return IDOK;
    });
    RunDialogAndPressYes();
    EXPECT_EQ(std::vector<std::string>{kDamaged}, sim.MessageBoxTexts());
    EXPECT_LE(partial.size(), reached) << "expected no byte written from beyond the file's end";
    EXPECT_TRUE(PayloadBytes(kLargeIndex).compare(0, partial.size(), partial) == 0) << "expected the payload's first bytes";
    EXPECT_TRUE(previousWhole) << "expected the file before it written whole";
    EXPECT_FALSE(sim.Exists(kStagingDir));
}

struct Whole {
    const char* name;
    Edit edit;
};

void PrintTo(const Whole& c, std::ostream* os) { *os << c.name; }

const Whole kWholes[] = {
    { "AsSealed", [](std::string&) {} },
    // The fields signing rewrites, and the table it appends.
    { "CheckSumRewritten", [](std::string& f) { Put32(f, OptionalHeader(f) + 64, 0x12345678); } },
    { "Signed", Sign },
};

class IntegrityWhole : public Integrity, public ::testing::WithParamInterface<Whole> {};

TEST_P(IntegrityWhole, InstallsWithoutAMessage)
{
    EditOwnFile(sim, GetParam().edit);
    EXPECT_EQ(IDOK, RunDialogAndPressYes());
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no message; got:\n" << Join(sim.MessageBoxTexts());
    EXPECT_EQ(1u, sim.Launches().size()) << "expected setup started";
    EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected the staging directory removed after setup";
    // Every sealed byte was read from the file or checked in the image, in order, none skipped
    // (the certificate table is Windows's).
    const std::string& file = sim.OwnFile();
    const size_t sealed = Get32(file, 0x2C);
    size_t next = 0;
    for (const std::string& line : sim.Log()) {
        unsigned long offset = 0, size = 0;
        if (std::sscanf(line.c_str(), "ReadOwnFile(%lu, %lu)", &offset, &size) != 2 &&
            std::sscanf(line.c_str(), "StartWork(image at %lu, %lu)", &offset, &size) != 2)
            continue;
        if (offset < sealed) {
            EXPECT_LE(offset, next) << "expected no byte skipped: " << line;
            next = std::max<size_t>(next, offset + size);
        }
    }
    EXPECT_GE(next, sealed) << "expected the sealed bytes read to their end";
}

INSTANTIATE_TEST_SUITE_P(Wholes, IntegrityWhole, ::testing::ValuesIn(kWholes),
                         [](const ::testing::TestParamInfo<Whole>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace installtest
