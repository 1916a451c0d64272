// Bit arrays: single bits, ranges, counts, searches and whole-array
// operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bits.h"
#include "common.h"

namespace {

// Checks the bit functions against byte patterns worked out by hand, with bit 0 as the top bit of
// byte 0. Most tests hold their arrays in this owner, which frees them at the end of the scope
// even after a failed expectation. Clones and the reallocated array are plain pointers that the
// tests free themselves. The tests share no state, so their order does not matter.
struct BitArray
{
    explicit BitArray(int n) : count(n), b(bitAlloc(n)) {}
    ~BitArray() { bitFree(&b); }
    int count;
    Bits *b;
};

TEST(Bits, SingleBitsAreMostSignificantFirst)
{
    BitArray a(16);
    bitSetOne(a.b, 0);
    bitSetOne(a.b, 7);
    bitSetOne(a.b, 9);
    // Bit 0 gives 0x80 and bit 7 gives 0x01; bit 9 is the second bit of byte 1, 0x40.
    EXPECT_EQ(a.b[0], 0x81);
    EXPECT_EQ(a.b[1], 0x40);
    EXPECT_TRUE(bitReadOne(a.b, 9));
    EXPECT_FALSE(bitReadOne(a.b, 8));
    bitClearOne(a.b, 0);
    EXPECT_EQ(a.b[0], 0x01);
}

TEST(Bits, SetRangeAcrossAndWithinBytes)
{
    struct Case
    {
        int start, count;
        unsigned char b0, b1, b2;
    };
    // 3+10 covers bits 3 to 12: five low bits of byte 0 (0x1F) and five high bits of byte 1
    // (0xF8). Zero and negative counts must change nothing.
    const Case cases[] = {
        {3, 10, 0x1F, 0xF8, 0x00}, {2, 3, 0x38, 0x00, 0x00}, {0, 24, 0xFF, 0xFF, 0xFF},
        {7, 10, 0x01, 0xFF, 0x80}, {5, 0, 0x00, 0x00, 0x00}, {5, -2, 0x00, 0x00, 0x00},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.count));
        BitArray a(24);
        bitSetRange(a.b, c.start, c.count);
        EXPECT_EQ(a.b[0], c.b0);
        EXPECT_EQ(a.b[1], c.b1);
        EXPECT_EQ(a.b[2], c.b2);
        EXPECT_EQ(bitCountRange(a.b, 0, 24), c.count > 0 ? c.count : 0);
        // Inverting first gives bitClearRange set bits to clear even in the cases that set none.
        bitNot(a.b, 24);
        bitClearRange(a.b, 0, 24);
        EXPECT_EQ(bitCountRange(a.b, 0, 24), 0);
    }
}

TEST(Bits, CountAndFindOnARange)
{
    BitArray a(16);
    bitSetRange(a.b, 3, 10);  // 0x1F 0xF8
    EXPECT_EQ(bitCountRange(a.b, 0, 16), 10);
    EXPECT_EQ(bitCountRange(a.b, 4, 4), 4);
    // The third argument is a count: bits 1, 2 and 3 are examined and only 3 is set.
    EXPECT_EQ(bitCountRange(a.b, 1, 3), 1);
    EXPECT_EQ(bitCountRange(a.b, 4, 0), 0);
    EXPECT_EQ(bitFindSet(a.b, 0, 16), 3);
    EXPECT_EQ(bitFindClear(a.b, 3, 16), 13);
    // A search that finds nothing returns its end position.
    EXPECT_EQ(bitFindSet(a.b, 13, 16), 16);
    EXPECT_EQ(bitFindClear(a.b, 0, 16), 0);
    bitClearRange(a.b, 5, 2);
    EXPECT_EQ(bitFindClear(a.b, 3, 16), 5);
    EXPECT_EQ(bitCountRange(a.b, 0, 16), 8);
}

TEST(Bits, FindSkipsWholeBytesAndStopsAtTheEnd)
{
    BitArray zero(20);
    // The answer is 20, not the 24 bits that three whole bytes hold.
    EXPECT_EQ(bitFindSet(zero.b, 0, 20), 20);
    BitArray a(64);
    bitSetOne(a.b, 50);
    // Bit 50 lies in byte 6, so the search starts inside byte 0 and passes whole zero bytes.
    EXPECT_EQ(bitFindSet(a.b, 1, 64), 50);
    EXPECT_EQ(bitFindSet(a.b, 51, 64), 64);
    EXPECT_EQ(bitFindSet(a.b, 0, 50), 50);  // the bit at the end is not searched
    bitSetRange(a.b, 0, 64);
    bitClearOne(a.b, 41);
    EXPECT_EQ(bitFindClear(a.b, 2, 64), 41);
    EXPECT_EQ(bitFindClear(a.b, 42, 64), 64);
}

TEST(Bits, WholeArrayOperations)
{
    BitArray a(12), b(12);
    a.b[0] = 0xF0;
    a.b[1] = 0x30;
    b.b[0] = 0x3C;
    b.b[1] = 0x10;
    Bits *andOf = bitClone(a.b, 12);
    bitAnd(andOf, b.b, 12);
    Bits *orOf = bitClone(a.b, 12);
    bitOr(orOf, b.b, 12);
    Bits *xorOf = bitClone(a.b, 12);
    bitXor(xorOf, b.b, 12);
    EXPECT_EQ(andOf[0], 0x30);
    EXPECT_EQ(andOf[1], 0x10);
    EXPECT_EQ(orOf[0], 0xFC);
    EXPECT_EQ(orOf[1], 0x30);
    EXPECT_EQ(xorOf[0], 0xCC);
    EXPECT_EQ(xorOf[1], 0x20);
    bitNot(a.b, 12);
    EXPECT_EQ(a.b[0], 0x0F);
    // Twelve bits end inside byte 1, yet the whole byte is inverted: 0x30 becomes 0xCF, including
    // the four bits past the end.
    EXPECT_EQ(a.b[1], 0xCF);
    bitClear(a.b, 12);
    EXPECT_EQ(a.b[0] | a.b[1], 0);
    bitFree(&andOf);
    bitFree(&orOf);
    bitFree(&xorOf);
    EXPECT_EQ(andOf, nullptr);
}

TEST(Bits, ReallocZeroesTheNewBytes)
{
    Bits *b = bitAlloc(8);
    b[0] = 0xAA;
    b = bitRealloc(b, 8, 40);
    EXPECT_EQ(b[0], 0xAA);
    // Growing from 8 to 40 bits takes the array from 1 byte to 5.
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(b[i], 0) << i;
    bitFree(&b);
}

TEST(Bits, PrintWritesTheBitsAndANewline)
{
    Bits byte[1] = {0xA0};
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    bitPrint(byte, 0, 8, f);
    // Here the third argument is an end, not a count: only bits 2 and 3 are printed.
    bitPrint(byte, 2, 4, f);
    // Closing the stream completes text, which the test must then free.
    fclose(f);
    EXPECT_STREQ(text, "10100000\n10\n");
    free(text);
}

}  // namespace
