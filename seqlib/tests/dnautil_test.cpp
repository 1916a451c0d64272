// DNA tables, packing, complements, codons and the small sequence checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "dnautil.h"

namespace {

// Pins down the numeric coding of bases, T 0, C 1, A 2 and G 3, and the functions that rest on it:
// packing, codon lookup, comparison and histograms. Further tests cover complements, filters,
// scores, intron ends, poly-A tails and line output. The first test calls dnaUtilOpen before it
// reads the lookup tables directly; the others call the functions without that step. Several
// functions change their argument in place, so those tests pass writable arrays or strings.
TEST(DnaTables, ValuesOfBasesAndOtherCharacters)
{
    dnaUtilOpen();
    struct Row
    {
        char c;
        // Upper and lower hold -1 for a base of the other case, noN turns non-bases into 0, and
        // five gives 4 for N and x. Masked adds 8 for lower case, so c is 1 + 8 = 9 and x is 4 + 8
        // = 12.
        int val, upper, lower, noN, five, masked;
    } rows[] = {
        {'T', 0, 0, -1, 0, 0, 0},    {'u', 0, -1, 0, 0, 0, 8},     {'c', 1, -1, 1, 1, 1, 9},
        {'A', 2, 2, -1, 2, 2, 2},    {'g', 3, -1, 3, 3, 3, 11},    {'N', -1, -1, -1, 0, 4, 4},
        {'x', -1, -1, -1, 0, 4, 12}, {' ', -1, -1, -1, 0, -1, -1}, {'7', -1, -1, -1, 0, -1, -1},
    };
    for (const Row &r : rows)
    {
        // A plain char may be negative, which would index before the start of the tables.
        unsigned char c = (unsigned char)r.c;
        EXPECT_EQ(ntVal[c], r.val) << r.c;
        EXPECT_EQ(ntValUpper[c], r.upper) << r.c;
        EXPECT_EQ(ntValLower[c], r.lower) << r.c;
        EXPECT_EQ(ntValNoN[c], r.noN) << r.c;
        EXPECT_EQ(ntVal5[c], r.five) << r.c;
        EXPECT_EQ(ntValMasked[c], r.masked) << r.c;
    }
    EXPECT_EQ(ntVal[0xC3], -1);
    EXPECT_EQ(std::string(valToNt, 5), "tcagn");
    // Values from 8 up are the masked ones: 10 is 8 + 2, a lower case a.
    EXPECT_EQ(valToNt[10], 'a');
    EXPECT_EQ(valToNtMasked[3], 'G');
    EXPECT_EQ(valToNtMasked[11], 'g');
    EXPECT_EQ(ntChars[(unsigned char)'-'], 'n');
    EXPECT_EQ(ntChars[(unsigned char)'U'], 'u');
    // A 0 marks a character that the filters drop, while a dash becomes n.
    EXPECT_EQ(ntChars[(unsigned char)'x'], 0);
    EXPECT_EQ(ntMixedCaseChars[(unsigned char)'G'], 'G');
    EXPECT_EQ(aaVal[(unsigned char)'w'], 18);
    EXPECT_EQ(valToAa[18], 'W');
    EXPECT_STREQ(aminoAcidTable[18].abbreviation, "try");
    EXPECT_EQ(aaChars[(unsigned char)'x'], 'X');
    EXPECT_EQ(aaChars[(unsigned char)'B'], 0);
}

TEST(DnaTables, FilledOnceWhenManyThreadsStartTogether)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // moves under them.
    std::vector<int> seen(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&seen, t] {
            DNA bases[] = "ACGT";
            seen[t] = packDna4(bases);
        });
    for (std::thread &t : threads)
        t.join();
    for (int v : seen)
        EXPECT_EQ(v, 0x9C);
}

TEST(Packing, FirstBaseHighestAndOthersAsT)
{
    EXPECT_EQ(packDna4("TCAG"), 0x1B);
    EXPECT_EQ(packDna4("NNNN"), 0);
    EXPECT_EQ(packDna4("acgt"), packDna4("ACGT"));
    // A, C, G, T are 2, 1, 3, 0, or 10 01 11 00 in bits, which is 0x9C.
    EXPECT_EQ(packDna4("ACGT"), 0x9C);
    EXPECT_EQ(packDna8("TCAGTCAG"), 0x1B1B);
    EXPECT_EQ(packDna16("GGGGGGGGGGGGGGGG"), 0xFFFFFFFFu);
    EXPECT_EQ(basesToBits64("G", 1), 3u);
    // At two bits a base, 32 bases fill the 64 bits. The call ends the process, so it runs in a
    // child process.
    EXPECT_EXIT(basesToBits64(std::string(33, 'A').c_str(), 33), ::testing::ExitedWithCode(255),
                "basesToBits64 called on 33 bases, can only go up to 32");

    uint32_t tile = packDna16("ACGTNACGTTTGGCCA");
    char out[17] = {0};
    unpackDna(&tile, 1, out);
    // Packing has no code for N, so the fifth base comes back as t, and case is lost too.
    EXPECT_STREQ(out, "acgttacgtttggcca");
    unsigned char bytes[2] = {0x1B, 0x9C};
    char four[9] = {0};
    unpackDna4(bytes, 2, four);
    EXPECT_STREQ(four, "tcagacgt");
}

TEST(Complement, ReverseComplementAndCoordinates)
{
    char dna[] = "AcGTn";
    reverseComplement(dna, 5);
    EXPECT_STREQ(dna, "nACgT");
    char odd[] = "RYmk(-)";
    complement(odd, 7);
    // Only the letters and brackets are exchanged here; the order stays, and so does the case.
    EXPECT_STREQ(odd, "YRkm)-(");
    char star[] = "A*T";
    reverseComplement(star, 3);
    // The star has no complement and becomes a zero byte, so the strings are compared by length,
    // not up to the first zero.
    EXPECT_EQ(std::string(star, 3), std::string("A\0T", 3));
    EXPECT_EQ(reverseOffset(0, 10), 9);
    int start = 2, end = 5;
    // The range is half open: 2 to 5 in a sequence of 10 becomes 10 - 5 = 5 to 10 - 2 = 8.
    reverseIntRange(&start, &end, 10);
    EXPECT_EQ(start, 5);
    EXPECT_EQ(end, 8);
}

TEST(Codons, StandardAndMitochondrialCodes)
{
    // A stop codon gives 0, whereas a codon with an unknown base gives X.
    EXPECT_EQ(lookupCodon("tga"), 0);
    EXPECT_EQ(lookupCodon("TGG"), 'W');
    EXPECT_EQ(lookupCodon("tNa"), 'X');
    EXPECT_EQ(lookupCodon("atg"), 'M');
    EXPECT_EQ(lookupMitoCodon("tga"), 'W');
    EXPECT_EQ(lookupMitoCodon("aga"), 0);
    EXPECT_EQ(lookupMitoCodon("ata"), 'M');
    EXPECT_TRUE(isStopCodon("TAA"));
    EXPECT_FALSE(isReallyStopCodon("tga", 1));
    EXPECT_TRUE(isReallyStopCodon("tga", 0));
    EXPECT_EQ(codonVal("ggg"), 63);
    EXPECT_EQ(codonVal("gng"), -1);
    EXPECT_STREQ(valToCodon(0), "ttt");
    // 27 is 1 * 16 + 2 * 4 + 3, so the first base weighs most: c, a, g.
    EXPECT_STREQ(valToCodon(27), "cag");
    EXPECT_DEATH(valToCodon(64), "val >= 0 && val < 64");

    char protein[8];
    // Translation ends at taa, so the ccc after it adds nothing.
    dnaTranslateSome("atgtggtaaccc", protein, sizeof protein);
    EXPECT_STREQ(protein, "MW");
    // A size of 3 leaves room for two letters and the closing zero, so the third codon is cut off.
    dnaTranslateSome("atgtggccc", protein, 3);
    EXPECT_STREQ(protein, "MW");
    dnaTranslateSome("at", protein, sizeof protein);
    EXPECT_STREQ(protein, "");
}

TEST(Codons, KozakContext)
{
    EXPECT_TRUE(isKozak("ATGG", 4, 0));
    EXPECT_FALSE(isKozak("ATGC", 4, 0));
    // No G follows the ATG here, so the g three bases before it decides; a t in that place fails.
    EXPECT_TRUE(isKozak("gccATGc", 7, 3));
    EXPECT_FALSE(isKozak("tccATGc", 7, 3));
    EXPECT_FALSE(isKozak("ATG", 3, 1));
}

TEST(Filters, CountsAndCopies)
{
    const char raw[] = "Ac-Gx T7u";
    EXPECT_EQ(dnaFilteredSize(raw), 6);
    char out[32];
    dnaFilter(raw, out);
    EXPECT_STREQ(out, "acngtu");
    dnaMixedCaseFilter(raw, out);
    EXPECT_STREQ(out, "AcnGTu");
    // This filter keeps the length: all 9 characters come out, with n for the dash, x, space and
    // digit.
    dnaFilterToN(raw, out);
    EXPECT_STREQ(out, "acngnntnu");
    EXPECT_EQ(aaFilteredSize("MkX*b"), 3);
    aaFilter("MkX*b", out);
    EXPECT_STREQ(out, "MKX");
    char mixed[] = "AcGt";
    upperToN(mixed, 4);
    EXPECT_STREQ(mixed, "ncnt");
    // Works on the result of the call above, where the n's are lower case as well and so become N.
    lowerToN(mixed, 4);
    EXPECT_STREQ(mixed, "NNNN");
    char rna[] = "tTaA";
    toRna(rna);
    EXPECT_STREQ(rna, "uUaA");
}

TEST(Checks, IsDnaAndIsAllDna)
{
    EXPECT_TRUE(isDna("ACGTACGTA!", 10));   // 9 of 10
    EXPECT_FALSE(isDna("ACGTACGT!!", 10));  // 8 of 10
    // Every character counts, the last one too.
    EXPECT_FALSE(isAllDna("ACGT!", 5));
    EXPECT_FALSE(isAllDna("A!", 2));
    EXPECT_TRUE(isAllDna("ACGTn-", 6));
    // A single base is refused even though it is DNA, as is an empty sequence.
    EXPECT_FALSE(isAllDna("A", 1));
    EXPECT_FALSE(isAllDna("", 0));
}

TEST(Checks, HistogramAndComparison)
{
    // Starting from 9 shows that the function sets the counts afresh instead of adding to them.
    int histogram[4] = {9, 9, 9, 9};
    dnaBaseHistogram("ttcAGGn", 7, histogram);
    EXPECT_EQ(histogram[0], 2);
    EXPECT_EQ(histogram[1], 1);
    EXPECT_EQ(histogram[2], 1);
    EXPECT_EQ(histogram[3], 2);
    EXPECT_EQ(cmpDnaStrings("acgt", "acgt"), 0);
    EXPECT_EQ(cmpDnaStrings("acgt", "actt"), 3 - 0);  // g against t
    EXPECT_LT(cmpDnaStrings("ac", "acg"), 0);
}

TEST(GapsAndScores, DashesPowersAndMatches)
{
    char aligned[] = "a--cg-t";
    EXPECT_EQ(skipIgnoringDash(aligned, 1, 0) - aligned, 1);
    EXPECT_EQ(skipIgnoringDash(aligned, 1, 1) - aligned, 3);
    // Three bases end after index 4, and the flag then also steps over the dash at 5, giving 6.
    EXPECT_EQ(skipIgnoringDash(aligned, 3, 1) - aligned, 6);
    EXPECT_EQ(countNonDash(aligned, 7), 4);
    EXPECT_EQ(nextPowerOfFour(4), 1);
    EXPECT_EQ(nextPowerOfFour(5), 2);
    // The result rises between 4 and 5 and again between 19 and 20.
    EXPECT_EQ(nextPowerOfFour(19), 2);
    EXPECT_EQ(nextPowerOfFour(20), 3);
    EXPECT_EQ(nextPowerOfFour(79), 3);
    EXPECT_EQ(dnaScoreMatch("acgn", "aggt", 4), 1 - 1 + 1 + 0);
    // The dash is the character to ignore, so that column scores 0.
    EXPECT_EQ(dnaOrAaScoreMatch("ab-d", "xb-d", 4, 2, -3, '-'), -3 + 2 + 2);
    EXPECT_EQ(aaScoreMatch("MKX", "MRL", 3), 2 - 1 + 0);
}

TEST(Introns, OrientationNeedsTheMinimumLength)
{
    std::string forward = "gt" + std::string(28, 'c') + "ag";
    EXPECT_EQ(intronOrientation(forward.data(), forward.data() + 32), 1);
    EXPECT_EQ(intronOrientation(forward.data() + 1, forward.data() + 32), 0);
    std::string reverse = "ct" + std::string(28, 'c') + "ac";
    // The ends ct and ac are gt and ag read on the other strand, hence -1.
    EXPECT_EQ(intronOrientation(reverse.data(), reverse.data() + 32), -1);
    std::string upper = "GT" + std::string(28, 'c') + "AG";
    // Upper case ends are not recognised, so callers need lower case sequence.
    EXPECT_EQ(intronOrientation(upper.data(), upper.data() + 32), 0);
}

TEST(PolyTails, MaskTailPolyAAndHeadPolyT)
{
    std::string tail = std::string(20, 'C') + std::string(20, 'A');
    // Of the 20 A's, the two next to the C's are left unmasked and uncounted.
    EXPECT_EQ(maskTailPolyA(tail.data(), 40), 18);
    EXPECT_EQ(tail, std::string(20, 'C') + "AA" + std::string(18, 'n'));

    std::string head = std::string(20, 'T') + std::string(20, 'G');
    EXPECT_EQ(maskHeadPolyT(head.data(), 40), 18);
    EXPECT_EQ(head, std::string(18, 'n') + "TT" + std::string(20, 'G'));

    std::string none = "ACGTACGT";
    EXPECT_EQ(tailPolyASizeLoose(none.data(), 8), 0);
    // An N inside the tail is skipped; loose mode still reaches past a G.
    std::string loose = std::string(10, 'C') + "AAAAAAGAAAAAANAAAAAA";
    EXPECT_GT(tailPolyASizeLoose(loose.data(), (int)loose.size()),
              findTailPolyAMaybeMask(loose.data(), (int)loose.size(), 0, 0));
    EXPECT_EQ(headPolyTSizeLoose(none.data(), 8), 0);
}

TEST(Output, SequenceInLines)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    writeSeqWithBreaks(f, "acgtacgtac", 10, 4);
    // The stream sets text and size only on a flush or close, so close it before reading; the
    // buffer is then the caller's to free.
    fclose(f);
    EXPECT_STREQ(text, "acgt\nacgt\nac\n");
    free(text);
}

}  // namespace
