// The resume record: read back whole or not at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "storage/ResumeRecord.h"
#include "support/ProcessRunner.h"

namespace {

TEST(ResumeRecord, RoundTripsEveryField) {
    // Both sizes are beyond signed 32 bits, and 5 GiB (5368709120) is beyond unsigned too, so a
    // narrowed field would show. The space and the 0xff byte check that the URL is kept as raw
    // bytes.
    const TResumeRecord r{"http://127.0.0.1:8080/a b?x=1&y=\xff", "\"abc-123\"", 5ull << 30, 3ull << 30};
    const auto back = ParseResumeRecord(FormatResumeRecord(r));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->url, r.url);
    EXPECT_EQ(back->validator, r.validator);
    EXPECT_EQ(back->length, r.length);
    EXPECT_EQ(back->bytes, r.bytes);
}

TEST(ResumeRecord, EmptyValidatorAndUnknownLengthRoundTrip) {
    // Length 0 means unknown, so 77 bytes are accepted here although they exceed it.
    const auto back = ParseResumeRecord(FormatResumeRecord({"http://h/x", "", 0, 77}));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->validator, "");
    EXPECT_EQ(back->length, 0u);
    EXPECT_EQ(back->bytes, 77u);
}

TEST(ResumeRecord, AnythingCutShortOrUnsoundIsRefused) {
    const std::string whole = FormatResumeRecord({"http://h/x", "W/\"1\"", 1000, 400});
    // Each proper prefix is tried, down to the empty text and up to the one that lacks just the
    // final line break.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        EXPECT_FALSE(ParseResumeRecord(whole.substr(0, n)).has_value()) << "cut at " << n;
    }
    // One byte more than the known length.
    EXPECT_FALSE(ParseResumeRecord(FormatResumeRecord({"http://h/x", "", 1000, 1001})).has_value());
    std::string garbled = whole;
    // A parser that stopped at the first non-digit would read 4 here and accept the record.
    garbled.replace(garbled.find("400"), 3, "4x0");
    EXPECT_FALSE(ParseResumeRecord(garbled).has_value());
    // A URL with a line break cannot stand in one line: it never matches.
    EXPECT_FALSE(ParseResumeRecord(FormatResumeRecord({"http://h/x\nlength 5", "", 10, 5})).has_value());
}

TEST(ResumeRecord, WrittenWholeOverTheOldOneAndReadBack) {
    const std::string dir = MakeTempDir("hopvane-record");
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    ASSERT_EQ(WriteResumeRecord(dirFd, "r", {"http://h/1", "e1", 100, 10}), 0);
    // The second write must replace the first entirely: 60 bytes, not 10.
    ASSERT_EQ(WriteResumeRecord(dirFd, "r", {"http://h/1", "e1", 100, 60}), 0);
    const auto back = ReadResumeRecord(dirFd, "r");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->bytes, 60u);
    EXPECT_FALSE(std::ifstream(dir + "/r.new").good()) << "the temporary file stayed";
    EXPECT_FALSE(ReadResumeRecord(dirFd, "missing").has_value());
    ::close(dirFd);
    RemoveTree(dir);
}

}  // namespace

namespace {

// Bytes equal length because a record may name a published file only when the body is whole.
TResumeRecord Published(const std::string& name) {
    TResumeRecord r{"http://h/x", "\"e\"", 1000, 1000};
    r.published = name;
    r.publishedInode = 123456789;
    // Nanoseconds, a value too large for a double to hold exactly, so it has to stay an integer
    // all the way.
    r.publishedTime = 1700000000123456789ull;
    return r;
}

TEST(ResumeRecordPublished, NameInodeAndTimeRoundTripWhateverBytesTheNameHolds) {
    // The name's length stands before it in the record, so a line break, or text that looks like a
    // record line, cannot end it early.
    for (const std::string name : {"y.bin", "a b (1).tar.gz", "line\nbreak", "published 1 2 3 x", "\xff\xfe.bin"}) {
        const auto back = ParseResumeRecord(FormatResumeRecord(Published(name)));
        ASSERT_TRUE(back.has_value()) << name;
        EXPECT_EQ(back->published, name);
        EXPECT_EQ(back->publishedInode, 123456789u);
        EXPECT_EQ(back->publishedTime, 1700000000123456789ull);
        EXPECT_EQ(back->bytes, 1000u);
    }
    // A record without the line is one of a body still arriving.
    EXPECT_EQ(ParseResumeRecord(FormatResumeRecord({"http://h/x", "", 10, 5}))->published, "");
}

TEST(ResumeRecordPublished, NameThatLeavesTheFolderOrABodyNotWholeIsRefused) {
    // The explicit length keeps the NUL inside the string; without it the name would be a plain
    // "a".
    for (const std::string& name : std::vector<std::string>{"../y.bin", "sub/y.bin", "/etc/passwd", "..", ".",
                                                              std::string("a\0b", 3)}) {
        EXPECT_FALSE(ParseResumeRecord(FormatResumeRecord(Published(name))).has_value()) << name;
    }
    TResumeRecord short_ = Published("y.bin");
    // 999 of 1000 bytes: the name is fine, but the body is not whole.
    short_.bytes = 999;
    EXPECT_FALSE(ParseResumeRecord(FormatResumeRecord(short_)).has_value());
    // A length that does not match the name's bytes.
    std::string text = FormatResumeRecord(Published("y.bin"));
    // y.bin has five bytes and the line now claims nine. Both pieces are eight characters long, so
    // nothing else in the text moves.
    text.replace(text.find(" 5 y.bin"), 8, " 9 y.bin");
    EXPECT_FALSE(ParseResumeRecord(text).has_value());
    const std::string whole = FormatResumeRecord(Published("y.bin"));
    for (std::size_t n = 0; n < whole.size(); ++n)
        EXPECT_FALSE(ParseResumeRecord(whole.substr(0, n)).has_value()) << "cut at " << n;
}

}  // namespace
