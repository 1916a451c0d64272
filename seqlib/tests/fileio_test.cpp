// Checked file access, length-prefixed strings, byte order and number
// helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "capture_warn.h"
#include "common.h"
#include "fileio.h"
#include "testsupport/test_support.hpp"

using ::testing::ExitedWithCode;

namespace {

// Runs the file, byte order and number helpers on real files in scratch directories. Calls that
// must end the process run in death test children, so a stream or descriptor of the parent stays
// usable after them. /dev/full, a Linux device on which every write fails for lack of space,
// provides the write errors. openForRead records a failed open as a test failure and still returns
// what fopen gave; the caller closes the stream.
FILE *openForRead(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    return f;
}

TEST(MustRead, EndOfFileEndsTheProcessZeroBytesDoNothing)
{
    toolkit_test::ScratchDir scratch;
    FILE *f = openForRead(scratch.write("two", "ab"));
    char buf[4];
    // The file holds two bytes, so this read uses it up. The zero-byte read that follows must then
    // succeed at the end of the file, while a read of four bytes ends the process.
    mustRead(f, buf, 2);
    mustRead(f, buf, 0);
    EXPECT_EXIT(mustRead(f, buf, 4), ExitedWithCode(255), "End of file reading 4 bytes");
    fclose(f);
}

TEST(MustWrite, FailedWriteEndsTheProcess)
{
    // Without buffering the failure shows up inside mustWrite and not in a later flush. The
    // exit(0) makes the status wrong if mustWrite ever returns.
    EXPECT_EXIT(
        {
            FILE *f = fopen("/dev/full", "w");
            setvbuf(f, nullptr, _IONBF, 0);
            mustWrite(f, "abcd", 4);
            exit(0);
        },
        ExitedWithCode(255), "Error writing 4 bytes: ");
}

TEST(CarefulClose, NullAndStandardStreamsAreNotClosed)
{
    // The function takes the address of the caller's pointer, and 1 means success. A null address,
    // a null stream and a standard stream all count as success.
    EXPECT_EQ(carefulCloseWarn(nullptr), 1);
    FILE *f = nullptr;
    EXPECT_EQ(carefulCloseWarn(&f), 1);
    f = stdout;
    EXPECT_EQ(carefulCloseWarn(&f), 1);
    // The caller's pointer is cleared even though stdout itself stays open.
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(fputs("", stdout), EOF);  // still open
}

TEST(CarefulClose, LostBufferedWriteIsReported)
{
    CapturedWarnings captured;
    FILE *f = fopen("/dev/full", "w");
    ASSERT_NE(f, nullptr);
    // This short text fits into the stream's buffer, so fputs has nothing to report and the loss
    // appears only when closing flushes it.
    fputs("data that cannot be stored", f);
    EXPECT_EQ(carefulCloseWarn(&f), 0);
    // The pointer is cleared after a failed close too, so the caller can't close the stream a
    // second time.
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(captured.str().find("fclose failed"), std::string::npos) << captured.str();
}

TEST(ReadLine, LastLineWithoutNewlineThenNull)
{
    toolkit_test::ScratchDir scratch;
    std::string longLine(1000, 'x');
    FILE *f = openForRead(scratch.write("lines", "first\n\n" + longLine + "\nlast"));
    // The empty second line must come back as an empty string, because null is kept for the end of
    // the file. The last line counts although no newline ends it.
    const char *expected[] = {"first", "", longLine.c_str(), "last"};
    for (const char *want : expected)
    {
        // Each line is a new allocation without its newline, and the caller frees it.
        char *line = readLine(f);
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, want);
        freeMem(line);
    }
    EXPECT_EQ(readLine(f), nullptr);
    fclose(f);
}

TEST(WholeFiles, GulpRoundTripIncludingEmptyFile)
{
    toolkit_test::ScratchDir scratch;
    // The bytes i * 7 + 3 run through all 256 values, zero included: i = 219 gives 1536, which is
    // 6 * 256. Code that stopped at a zero byte would lose most of the content.
    std::string content(200000, 0);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = (char)(i * 7 + 3);
    // Both rounds use the same file name, so writing the empty text must also cut off the 200000
    // bytes of the first round.
    for (const std::string &text : {content, std::string()})
    {
        std::string path = scratch.path("gulp");
        writeGulp(path.c_str(), text.data(), text.size());
        char *buf;
        size_t size;
        readInGulp(path.c_str(), &buf, &size);
        ASSERT_EQ(size, text.size());
        EXPECT_EQ(std::string(buf, size), text);
        // The buffer has one zero byte after the data that size doesn't count, so text can be used
        // as a C string.
        EXPECT_EQ(buf[size], 0);
        freeMem(buf);
    }
}

TEST(WholeFiles, ReadAllWordsAndFirstWord)
{
    toolkit_test::ScratchDir scratch;
    std::string path = scratch.write("words", "  alpha beta\n\tgamma  \n");
    char **words;
    int count;
    char *buf;
    readAllWords(path.c_str(), &words, &count, &buf);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(words[0], "alpha");
    EXPECT_STREQ(words[2], "gamma");
    // The word array and the text buffer are separate allocations, and the caller frees both, even
    // when the count is 0.
    freeMem(words);
    freeMem(buf);

    char first[64];
    // The result is the first line without the blanks around it. The space inside stays, so it can
    // hold more than one word.
    EXPECT_STREQ(firstWordInFile(path.c_str(), first, sizeof first), "alpha beta");

    readAllWords(scratch.write("empty", "").c_str(), &words, &count, &buf);
    EXPECT_EQ(count, 0);
    freeMem(words);
    freeMem(buf);
}

TEST(WholeFiles, ExistenceCopyAndDirectories)
{
    toolkit_test::ScratchDir scratch;
    // The name "stdin" counts as existing without any file of that name.
    EXPECT_TRUE(fileExists("stdin"));
    EXPECT_FALSE(fileExists(scratch.path("missing").c_str()));
    // 150003 bytes with a distinct ending, so a copy that loses its last part doesn't compare
    // equal.
    std::string source = scratch.write("source", std::string(150000, 'q') + "end");
    std::string dest = scratch.path("made/deeper/still/copy");
    // One call creates all three missing levels, which must exist before copyFile can create the
    // target.
    makeDirs(scratch.path("made/deeper/still").c_str());
    copyFile(source.c_str(), dest.c_str());
    EXPECT_EQ(toolkit_test::read_file(dest), toolkit_test::read_file(source));
    EXPECT_EXIT(copyFile(scratch.path("missing").c_str(), dest.c_str()), ExitedWithCode(255),
                "Couldn't open .*missing\\. No such file");
    EXPECT_EXIT(copyFile(source.c_str(), "/dev/full"), ExitedWithCode(255),
                "Write error on /dev/full\\. No space left on device");

    std::string fdCopy = scratch.path("fdcopy");
    // cpFile works on open descriptors and leaves closing them to the caller.
    int from = open(source.c_str(), O_RDONLY);
    int to = open(fdCopy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cpFile(from, to);
    close(from);
    close(to);
    EXPECT_EQ(toolkit_test::read_file(fdCopy), toolkit_test::read_file(source));
    EXPECT_EXIT(
        {
            int in = open(source.c_str(), O_RDONLY);
            int full = open("/dev/full", O_WRONLY);
            cpFile(in, full);
        },
        ExitedWithCode(255), "cpFile write failed");
}

TEST(CounterFile, CountsFromOneAndRefusesAFileItCannotMake)
{
    toolkit_test::ScratchDir scratch;
    std::string path = scratch.path("counter");
    // The first call creates the file, and each call returns the value after counting up.
    EXPECT_EQ(incCounterFile(path.c_str()), 1u);
    EXPECT_EQ(incCounterFile(path.c_str()), 2u);
    // The counter takes 8 bytes. The size is still 8 after two calls, so the second one overwrote
    // the value and didn't append.
    EXPECT_EQ(toolkit_test::read_file(path).size(), 8u);
    // Only the file itself is created on demand, not the directories above it.
    std::string impossible = scratch.path("no/such/dir/counter");
    EXPECT_EXIT(incCounterFile(impossible.c_str()), ExitedWithCode(255),
                "Couldn't create counter file");
}

TEST(LengthPrefixedStrings, OverlongStringIsCutTo255WithAWarning)
{
    toolkit_test::ScratchDir scratch;
    std::string path = scratch.path("strings");
    std::string longText(300, 'z');
    FILE *f = fopen(path.c_str(), "wb");
    {
        CapturedWarnings captured;
        writeString(f, longText.c_str());
        EXPECT_NE(captured.str().find("String too long in writeString (300 chars):"),
                  std::string::npos);
    }
    writeString(f, "");
    writeString(f, "abc");
    fclose(f);
    std::string bytes = toolkit_test::read_file(path);
    // Each string is one length byte and then its characters, without a terminator: 1 + 255 for
    // the cut string, 1 for the empty one, 1 + 3 for "abc", 261 in all.
    ASSERT_EQ(bytes.size(), 1u + 255 + 1 + 1 + 3);
    // Where char is signed, the byte 255 would compare as -1 without the cast.
    EXPECT_EQ((unsigned char)bytes[0], 255);

    f = openForRead(path);
    char *s = readString(f);
    EXPECT_EQ(std::string(s), std::string(255, 'z'));
    freeMem(s);
    // Room for the longest string, 255 characters, and its terminating zero.
    char buf[256];
    // An empty string still returns 1, which sets it apart from the 0 at the end of the file.
    EXPECT_EQ(fastReadString(f, buf), 1);
    EXPECT_STREQ(buf, "");
    s = mustReadString(f);
    EXPECT_STREQ(s, "abc");
    freeMem(s);
    // The file is used up here, and the three readers differ: null, 0, and the end of the process.
    EXPECT_EQ(readString(f), nullptr);
    EXPECT_EQ(fastReadString(f, buf), 0);
    EXPECT_EXIT(mustReadString(f), ExitedWithCode(255), "Couldn't read string");
    fclose(f);
}

TEST(ByteOrder, StreamReadersSwapOnRequest)
{
    toolkit_test::ScratchDir scratch;
    // The first four bytes are repeated, so the plain and the swapped read see the same input:
    // 0x04030201 and 0x01020304 on a little-endian machine.
    std::string bytes = {1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 2, 3, 4, 5, 6, 7};
    std::string path = scratch.write("bits", bytes);
    FILE *f = openForRead(path);
    uint32_t plain = readBits32(f, 0);
    uint32_t swapped = readBits32(f, 1);
    EXPECT_EQ(plain & 0xff, 1u);  // little-endian build machine
    EXPECT_EQ(swapped >> 24, 1u);
    EXPECT_EQ(swapped, byteSwap32(plain));
    EXPECT_EQ(msbFirstReadBits64(f), 0x0001020304050607ull);
    fclose(f);

    char *p = bytes.data();
    // Each read moves p on by two bytes. The first takes 01 02 with swapping, the second 03 04
    // without, so the low byte comes first there.
    EXPECT_EQ(memReadBits16(&p, 1), 0x0102u);
    EXPECT_EQ(memReadBits16(&p, 0), 0x0403u);
    EXPECT_EQ(p, bytes.data() + 4);
    EXPECT_EQ(byteSwap64(0x0102030405060708ull), 0x0807060504030201ull);
    EXPECT_EQ(byteSwapDouble(byteSwapDouble(2.5)), 2.5);
    EXPECT_EQ(byteSwapFloat(byteSwapFloat(-1.25f)), -1.25f);
}

TEST(ByteOrder, MostSignificantFirstRoundTrip)
{
    toolkit_test::ScratchDir scratch;
    std::string path = scratch.path("msb");
    FILE *f = fopen(path.c_str(), "wb");
    msbFirstWriteBits64(f, 0x1122334455667788ull);
    fclose(f);
    // None of the eight bytes is zero, so building the expected string from a literal doesn't cut
    // it short.
    EXPECT_EQ(toolkit_test::read_file(path), std::string("\x11\x22\x33\x44\x55\x66\x77\x88"));
}

TEST(Numbers, DigitCountsScalesAndRanges)
{
    EXPECT_EQ(digitsBaseTwo(0), 0);
    // 4096 is 2 to the power 12, a one followed by twelve zeros, so 13 digits. Zero has no digits
    // in base two but one in base ten.
    EXPECT_EQ(digitsBaseTwo(4096), 13);
    EXPECT_EQ(digitsBaseTwo(~0ull), 64);
    EXPECT_EQ(digitsBaseTen(0), 1);
    // The minus sign counts as a character: 1 + 3.
    EXPECT_EQ(digitsBaseTen(-100), 4);
    EXPECT_EQ(digitsBaseTen(99999), 5);
    // The result is a * p / q rounded to the nearest integer: 10 / 3 = 3.33 gives 3 and 20 / 3 =
    // 6.67 gives 7.
    EXPECT_EQ(roundingScale(10, 1, 3), 3);
    EXPECT_EQ(roundingScale(10, 2, 3), 7);
    // The product 10,000,000,000 doesn't fit into 32 bits, yet the result must be exact.
    EXPECT_EQ(roundingScale(100000, 100000, 1000000), 10000);
    EXPECT_EQ(roundingScale(3000000, 3, 9), 1000000);
    EXPECT_EQ(rangeIntersection(0, 10, 5, 20), 5);
    // The smaller end less the larger start, 10 - 15, gives the gap as a negative number. The
    // positive variant turns that into 0.
    EXPECT_EQ(rangeIntersection(0, 10, 15, 20), -5);
    EXPECT_EQ(positiveRangeIntersection(0, 10, 15, 20), 0);
    EXPECT_EQ(ptToInt(intToPt(-7)), -7);
    EXPECT_EQ(ptToSizet(sizetToPt(123456789)), 123456789u);
}

TEST(Progress, DefaultIntervalPrintsOnTheHundredthCall)
{
    testing::internal::CaptureStderr();
    // The count carries over between calls, so this test relies on no earlier dotForUser call in
    // the process.
    for (int i = 0; i < 99; ++i)
        dotForUser();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    dotForUser();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ".");
}

TEST(Progress, UglyTimeLabelsTheMillisecondsSinceTheLastCall)
{
    testing::internal::CaptureStdout();
    // A null label only starts the clock. The pattern below must match the whole output, so
    // anything printed here would fail it.
    uglyTime(nullptr);
    uglyTime("step %d", 2);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                ::testing::MatchesRegex("step 2: [0-9]+ millis<BR>\n"));
}

}  // namespace
