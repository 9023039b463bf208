// The queue journal's record format: any bytes in any text come back as
// they went in, and a damaged or hand-edited file is read as far as it is
// sound.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "queue/QueueJournal.h"

namespace {

// Compares the seven texts and leaves out JobTexts' checksum, so two jobs that differ only in
// their checksum are equal here. A test that cares about checksums must compare that field itself.
bool operator==(const JobTexts& a, const JobTexts& b) {
    return a.url == b.url && a.referer == b.referer && a.outFile == b.outFile && a.outFolder == b.outFolder &&
           a.cookie == b.cookie && a.comment == b.comment && a.nameHint == b.nameHint;
}

// Fills the seven texts by position, in the order of JobTexts' fields, and leaves the checksum
// empty. Each text carries the tag in its own wording, so a text that lands in the wrong field or
// the wrong record fails the comparison.
JobTexts Job(const std::string& tag) {
    return {"http://127.0.0.1:8080/" + tag + ".bin",
            "http://ref.example/" + tag,
            tag + ".out",
            "/data/" + tag,
            "session=" + tag,
            "comment " + tag,
            "hint " + tag};
}

struct RoundTripCase {
    const char* name;
    JobTexts job;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class JournalRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(JournalRoundTrip, EveryTextComesBackByteForByteInOrder) {
    // The job under test stands between two plain ones. If its lengths were written or read
    // wrongly, the reading of the job behind it would start at the wrong byte and show it.
    const std::vector<JobTexts> jobs = {Job("before"), GetParam().job, Job("after")};
    const std::string encoded = EncodeQueueJournal(jobs);
    const JournalContents read = DecodeQueueJournal(encoded);
    EXPECT_FALSE(read.damaged);
    // The sound part must reach the last byte, so nothing may be left over behind the third
    // record.
    EXPECT_EQ(read.soundBytes, encoded.size());
    // An assertion that ends the test, because the loop below indexes read.jobs by the size of
    // jobs.
    ASSERT_EQ(read.jobs.size(), 3u);
    for (std::size_t i = 0; i < jobs.size(); ++i) EXPECT_TRUE(read.jobs[i] == jobs[i]) << "job " << i;
}

// Texts may hold line breaks, even a line that looks like a record, because their ends come from
// the lengths and not from separators. EveryFieldFull uses the longest texts that are still read
// back: 1023 bytes for the first four and 4095 for the last three. JournalDamage goes one byte
// past both limits.
INSTANTIATE_TEST_SUITE_P(
    Texts, JournalRoundTrip,
    ::testing::Values(RoundTripCase{"UrlOnly", {"http://127.0.0.1/a"}}, RoundTripCase{"EveryTextEmpty", {}},
                      RoundTripCase{"LineBreaksAndRecordLookalikes",
                                    {"http://127.0.0.1/x?a=1\n", "\r\n", "job 1 2 3 4 5 6 7\n", "\n\n",
                                     "a=1\r\nX-Injected: 1", "hopvane queue 1\n", "7 7 7"}},
                      RoundTripCase{
                          "BytesThatAreNotUtf8",
                          {"http://127.0.0.1/\xff\xfe", "", "\x80\x81.bin", "/tmp/\xc3", "", "\x01\x7f"}},
                      RoundTripCase{"EveryFieldFull",
                                    {std::string(1023, 'u'), std::string(1023, 'r'), std::string(1023, 'o'),
                                     std::string(1023, 'd'), std::string(4095, 'k'), std::string(4095, 'm'),
                                     std::string(4095, 'f')}}),
    [](const auto& info) { return std::string(info.param.name); });

// The header line is 16 bytes long, and the tests below rely on that when they cut at 16. A file
// of zero bytes has no header and still counts as undamaged, unlike one with a wrong header.
TEST(QueueJournal, AnEmptyQueueIsAHeaderOnlyAndAnEmptyFileIsNoDamage) {
    const std::string encoded = EncodeQueueJournal({});
    EXPECT_EQ(encoded, "hopvane queue 1\n");
    EXPECT_TRUE(DecodeQueueJournal(encoded).jobs.empty());
    EXPECT_FALSE(DecodeQueueJournal(encoded).damaged);
    EXPECT_FALSE(DecodeQueueJournal("").damaged);
}

TEST(QueueJournal, RecordsAreLengthsThenTextsSoAHandEditorCanReadThem) {
    EXPECT_EQ(EncodeQueueJournal({{"http://h/a", "", "a b", "", "", "", ""}}),
              "hopvane queue 1\njob 10 0 3 0 0 0 0\nhttp://h/aa b\n");
}

// A sound journal of two jobs, then what a damage or a hand edit makes of it.
struct DamageCase {
    const char* name;
    // A plain function pointer, so the lambdas in the cases must not capture anything.
    std::string (*damage)(const std::string& sound);
    std::size_t soundJobs;  // how many of the two come back
    // False where the header itself is not accepted, and then no byte is sound. With a sound
    // header and no sound job, as in TextEditedWithoutItsLength, the 16 header bytes still count.
    bool headerSound = true;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class JournalDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(JournalDamage, IsReadAsFarAsItIsSound) {
    const std::vector<JobTexts> jobs = {Job("first"), Job("second")};
    const std::string damaged = GetParam().damage(EncodeQueueJournal(jobs));
    const JournalContents read = DecodeQueueJournal(damaged);
    EXPECT_TRUE(read.damaged);
    // Ends the test on a wrong count, which also keeps the loop below within the two jobs.
    ASSERT_EQ(read.jobs.size(), GetParam().soundJobs);
    for (std::size_t i = 0; i < read.jobs.size(); ++i) EXPECT_TRUE(read.jobs[i] == jobs[i]) << "job " << i;
    const std::vector<JobTexts> soundOnes(jobs.begin(),
                                          jobs.begin() + static_cast<long>(GetParam().soundJobs));
    // Encoding only the surviving jobs gives the expected length, because records simply follow
    // one another: a journal of one job is the beginning of the journal of two. This holds only
    // while both are written in the same version.
    const std::size_t expectedSound = GetParam().headerSound ? EncodeQueueJournal(soundOnes).size() : 0;
    EXPECT_EQ(read.soundBytes, expectedSound);
}

// RecordCutShort skips the 16 header bytes of a one-job journal and keeps 30 more: the 24 bytes of
// the length line and the first 6 of the URL. LastLineEndMissing loses the second job, since the
// closing line end belongs to the record. NulInsideAText passes its length of 22 (18 for the line,
// 4 for the rest), or the string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Damages, JournalDamage,
    ::testing::Values(
        DamageCase{"GarbageAfterTheLastRecord", [](const std::string& s) { return s + "\x01\x02 garbage\n"; },
                   2},
        DamageCase{"RecordCutShort",
                   [](const std::string& s) { return s + EncodeQueueJournal({Job("third")}).substr(16, 30); },
                   2},
        DamageCase{"LastLineEndMissing", [](const std::string& s) { return s.substr(0, s.size() - 1); }, 1},
        DamageCase{"TextLongerThanTheRestOfTheFile",
                   [](const std::string& s) { return s + "job 50 0 0 0 0 0 0\nshort\n"; }, 2},
        DamageCase{
            "UrlLongerThanItsField",
            [](const std::string& s) { return s + "job 1024 0 0 0 0 0 0\n" + std::string(1024, 'u') + "\n"; },
            2},
        DamageCase{"CookieLongerThanItsField",
                   [](const std::string& s) {
                       // The fifth length is the cookie's. The 4096 bytes it announces are really
                       // there, so only the field's limit of 4095 can make the record unsound.
                       return s + "job 1 0 0 0 4096 0 0\nu" + std::string(4096, 'k') + "\n";
                   },
                   2},
        DamageCase{"NulInsideAText",
                   [](const std::string& s) { return s + std::string("job 3 0 0 0 0 0 0\na\0b\n", 22); }, 2},
        DamageCase{"SixLengths", [](const std::string& s) { return s + "job 1 0 0 0 0 0\nx\n"; }, 2},
        DamageCase{"EightLengths", [](const std::string& s) { return s + "job 1 0 0 0 0 0 0 0\nx\n"; }, 2},
        DamageCase{"NegativeLength", [](const std::string& s) { return s + "job -1 0 0 0 0 0 0\nx\n"; }, 2},
        DamageCase{"LengthOfSixDigits",
                   [](const std::string& s) { return s + "job 000001 0 0 0 0 0 0\nx\n"; }, 2},
        DamageCase{"TwoSpaces", [](const std::string& s) { return s + "job  1 0 0 0 0 0 0\nx\n"; }, 2},
        DamageCase{"TextEditedWithoutItsLength",
                   [](const std::string& s) {
                       std::string edited = s;
                       // The first match is the first job's URL. Its length stays 31 while the
                       // text has grown to 32, so every later text is read one byte early and the
                       // byte where the line end belongs is the last letter of the hint. Reading
                       // stops there, which loses the untouched second job too.
                       edited.insert(edited.find("http://"), "X");
                       return edited;
                   },
                   0},
        DamageCase{"UnknownVersion", [](const std::string& s) { return "hopvane queue 9\n" + s.substr(16); },
                   0, false},
        DamageCase{"NotAJournal", [](const std::string&) { return std::string("[config]\nlastfolder=/x\n"); },
                   0, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PathCase {
    const char* name;
    const char* settings;
    const char* journal;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class JournalPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(JournalPath, IsTheSettingsPathWithTheQueueExtension) {
    EXPECT_EQ(QueueJournalPath(GetParam().settings), GetParam().journal);
}

// Only a dot in the last part of the path can start an extension, and the last such dot counts:
// b.c.ini becomes b.c.queue. A dot that begins the name, as in .hopvane, starts none, so the new
// extension is appended.
INSTANTIATE_TEST_SUITE_P(
    Paths, JournalPath,
    ::testing::Values(PathCase{"BesideTheExecutable", "/opt/hv/hopvane.ini", "/opt/hv/hopvane.queue"},
                      PathCase{"DotInTheFolderOnly", "/opt/hv.d/hopvane", "/opt/hv.d/hopvane.queue"},
                      PathCase{"HiddenFileWithoutExtension", "/x/.hopvane", "/x/.hopvane.queue"},
                      PathCase{"TwoDots", "/a/b.c.ini", "/a/b.c.queue"},
                      PathCase{"BareName", "hopvane.ini", "hopvane.queue"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// 32 lower-case hex digits, the form in which a key is accepted.
const std::string kKey = "0123456789abcdef0123456789abcdef";

TEST(QueueJournalKeys, JournalWithoutKeysIsWrittenInTheFirstVersionByteForByte) {
    const std::vector<JobTexts> jobs = {Job("a"), Job("b")};
    // The second argument runs parallel to the jobs, with an empty string for a job without a key.
    EXPECT_EQ(EncodeQueueJournal(jobs, {"", ""}), EncodeQueueJournal(jobs));
    EXPECT_EQ(EncodeQueueJournal(jobs, {"", ""}).substr(0, 16), "hopvane queue 1\n");
    const JournalContents read = DecodeQueueJournal(EncodeQueueJournal(jobs));
    // Version 1 has no place for keys, yet partKeys still gets one empty entry per job, so it can
    // be indexed like jobs.
    EXPECT_EQ(read.partKeys, (std::vector<std::string>{"", ""}));
}

TEST(QueueJournalKeys, KeysComeBackWithTheirJobs) {
    const std::vector<JobTexts> jobs = {Job("running"), Job("waiting")};
    const std::string encoded = EncodeQueueJournal(jobs, {kKey, ""});
    // One key is enough to put the whole journal in version 2. Every record then has an eighth
    // length, which is 0 for a job without a key.
    EXPECT_EQ(encoded.substr(0, 16), "hopvane queue 2\n");
    EXPECT_NE(encoded.find(" 32\n"), std::string::npos) << "the key's length ends the first record's line";
    const JournalContents read = DecodeQueueJournal(encoded);
    EXPECT_FALSE(read.damaged);
    ASSERT_EQ(read.jobs.size(), 2u);
    EXPECT_TRUE(read.jobs[0] == jobs[0]);
    EXPECT_TRUE(read.jobs[1] == jobs[1]);
    EXPECT_EQ(read.partKeys, (std::vector<std::string>{kKey, ""}));
}

TEST(QueueJournalKeys, AnythingButAKeyWhereTheKeyGoesMakesTheRecordUnsound) {
    const std::string head = EncodeQueueJournal({Job("first")}, {kKey});
    // The first three are exactly 32 bytes long, so their characters alone rule them out: dots and
    // slashes, capital letters, a single slash at the end. The last has only valid digits but is
    // too short.
    for (const std::string& bad : {std::string("../../../../etc/passwd.........."), std::string(32, 'A'),
                                   std::string("0123456789abcdef0123456789abcde/"), std::string("0123")}) {
        // All eight lengths are right and the URL is a single "u", so nothing but the key's
        // content can make this record unsound.
        const std::string record = "job 1 0 0 0 0 0 0 " + std::to_string(bad.size()) + "\nu" + bad + "\n";
        const JournalContents read = DecodeQueueJournal(head + record);
        EXPECT_TRUE(read.damaged) << bad;
        EXPECT_EQ(read.jobs.size(), 1u) << bad;
        // The sound part ends where the bad record begins, so the record before it is kept whole.
        EXPECT_EQ(read.soundBytes, head.size()) << bad;
    }
    // A key that is no key is never written either.
    EXPECT_EQ(EncodeQueueJournal({Job("x")}, {"../x"}), EncodeQueueJournal({Job("x")}));
    // In the first version a record has seven lengths, never a key's.
    EXPECT_TRUE(DecodeQueueJournal("hopvane queue 1\njob 1 0 0 0 0 0 0 32\nu" + kKey + "\n").damaged);
}

}  // namespace

namespace {

TEST(QueueJournalStates, NoPausedJobKeepsTheEarlierVersionsByteForByte) {
    const std::vector<JobTexts> jobs = {Job("a"), Job("b")};
    // The encoder picks the version by what the jobs need: no key and no pause gives version 1, a
    // key without a pause gives version 2.
    EXPECT_EQ(EncodeQueueJournal(jobs, {"", ""}, {false, false}), EncodeQueueJournal(jobs));
    EXPECT_EQ(EncodeQueueJournal(jobs, {kKey, ""}, {false, false}), EncodeQueueJournal(jobs, {kKey, ""}));
    EXPECT_EQ(DecodeQueueJournal(EncodeQueueJournal(jobs)).paused, (std::vector<bool>{false, false}));
}

TEST(QueueJournalStates, PausedJobsComeBackPausedWithTheirKeys) {
    const std::vector<JobTexts> jobs = {Job("running"), Job("paused"), Job("waiting")};
    // One paused job moves the whole journal to version 3, where a ninth length, the state's,
    // follows the key's.
    const std::string encoded = EncodeQueueJournal(jobs, {"", kKey, ""}, {false, true, false});
    EXPECT_EQ(encoded.substr(0, 16), "hopvane queue 3\n");
    const JournalContents read = DecodeQueueJournal(encoded);
    EXPECT_FALSE(read.damaged);
    ASSERT_EQ(read.jobs.size(), 3u);
    for (std::size_t i = 0; i < jobs.size(); ++i) EXPECT_TRUE(read.jobs[i] == jobs[i]) << i;
    EXPECT_EQ(read.partKeys, (std::vector<std::string>{"", kKey, ""}));
    EXPECT_EQ(read.paused, (std::vector<bool>{false, true, false}));
}

TEST(QueueJournalStates, AnythingButPausedWhereTheStateGoesMakesTheRecordUnsound) {
    const std::string head = EncodeQueueJournal({Job("first")}, {""}, {true});
    // The state must match exactly: "Paused" has the right length but the wrong case, while the
    // other two differ in length as well.
    for (const std::string& bad : {std::string("Paused"), std::string("pause"), std::string("running")}) {
        // Seven lengths for the texts, a 0 for the missing key, then the state's length. The state
        // follows the URL directly because every text between them is empty.
        const std::string record = "job 1 0 0 0 0 0 0 0 " + std::to_string(bad.size()) + "\nu" + bad + "\n";
        const JournalContents read = DecodeQueueJournal(head + record);
        EXPECT_TRUE(read.damaged) << bad;
        EXPECT_EQ(read.jobs.size(), 1u) << bad;
        EXPECT_EQ(read.soundBytes, head.size()) << bad;
    }
    // A version 2 record has no state's length.
    EXPECT_TRUE(DecodeQueueJournal("hopvane queue 2\njob 1 0 0 0 0 0 0 0 6\nupaused\n").damaged);
}

}  // namespace

namespace {

const std::string kChecksum = "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(QueueJournalChecksums, NoChecksumKeepsTheEarlierVersionsByteForByte) {
    const std::vector<JobTexts> jobs = {Job("a"), Job("b")};
    // A key and a paused job together still give version 3. Only a checksum calls for version 4.
    EXPECT_EQ(EncodeQueueJournal(jobs, {kKey, ""}, {true, false}).substr(0, 16), "hopvane queue 3\n");
    // Reading with at() throws if the second job is missing, which fails the test instead of
    // reading past the end.
    EXPECT_EQ(DecodeQueueJournal(EncodeQueueJournal(jobs)).jobs.at(1).checksum, "");
}

TEST(QueueJournalChecksums, ChecksumsComeBackWithTheirJobsKeysAndStates) {
    std::vector<JobTexts> jobs = {Job("running"), Job("paused"), Job("waiting")};
    // The checksum is a field of JobTexts, so it reaches the encoder with the job and not in a
    // parallel list like the keys and states.
    jobs[0].checksum = kChecksum;
    jobs[2].checksum = "md5:900150983cd24fb0d6963f7d28e17f72";
    const std::string encoded = EncodeQueueJournal(jobs, {kKey, "", ""}, {false, true, false});
    EXPECT_EQ(encoded.substr(0, 16), "hopvane queue 4\n");
    const JournalContents read = DecodeQueueJournal(encoded);
    EXPECT_FALSE(read.damaged);
    ASSERT_EQ(read.jobs.size(), 3u);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_TRUE(read.jobs[i] == jobs[i]) << i;
        // Compared on its own because the operator== above does not look at checksums.
        EXPECT_EQ(read.jobs[i].checksum, jobs[i].checksum) << i;
    }
    EXPECT_EQ(read.partKeys, (std::vector<std::string>{kKey, "", ""}));
    EXPECT_EQ(read.paused, (std::vector<bool>{false, true, false}));
}

TEST(QueueJournalChecksums, AChecksumTooLongOrMissingItsLengthMakesTheRecordUnsound) {
    JobTexts first = Job("first");
    first.checksum = kChecksum;
    // The checksum alone puts this head in version 4, so the records appended below are read with
    // ten lengths expected.
    const std::string head = EncodeQueueJournal({first});
    const std::string tooLong(129, 'a');
    // The first record has all ten lengths, but its checksum of 129 bytes is over the limit. The
    // second has nine, which would fit version 3 but not this head. Both elements must be
    // std::string, or the type of the braced list could not be deduced.
    for (const std::string& record :
         {"job 1 0 0 0 0 0 0 0 0 129\nu" + tooLong + "\n", std::string("job 1 0 0 0 0 0 0 0 0\nu\n")}) {
        const JournalContents read = DecodeQueueJournal(head + record);
        EXPECT_TRUE(read.damaged) << record;
        EXPECT_EQ(read.jobs.size(), 1u) << record;
        EXPECT_EQ(read.soundBytes, head.size()) << record;
    }
}

}  // namespace
