// 2bit files: packing, writing, reading back (native and byte-swapped),
// fragments at block edges, damaged files, file:seq:range specs, and fragments
// read by several threads at once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common.h"
#include "fileio.h"
#include "hash.h"
#include "memalloc.h"
#include "testsupport/test_support.hpp"
#include "twoBit.h"

using ::testing::ExitedWithCode;

namespace {

using NamedSeq = std::pair<std::string, std::string>;

// The result borrows the name and bases of s, so s must outlive it and neither pointer may be
// freed through it. The braces zero all the other fields.
struct dnaSeq makeSeq(const NamedSeq &s)
{
    struct dnaSeq seq = {};
    seq.name = const_cast<char *>(s.first.c_str());
    seq.dna = const_cast<char *>(s.second.c_str());
    seq.size = (int)s.second.size();
    return seq;
}

// Writes the sequences with the library's own writer.
void writeTwoBit(const std::string &path, const std::vector<NamedSeq> &seqs, bool doMask = true)
{
    // Elements are added at the head and the list is reversed once at the end. That avoids a walk
    // to the tail for each one and still gives the order of seqs, on which the index checks rely.
    struct twoBit *list = nullptr;
    for (const NamedSeq &s : seqs)
    {
        struct dnaSeq seq = makeSeq(s);
        struct twoBit *tb = twoBitFromDnaSeq(&seq, doMask);
        slAddHead(&list, tb);
    }
    slReverse(&list);
    FILE *f = mustOpen(path.c_str(), "wb");
    // The header holds the index with the file offset of each record. The records must therefore
    // follow in the same list order and with nothing in between.
    twoBitWriteHeader(list, f);
    for (struct twoBit *tb = list; tb != nullptr; tb = tb->next)
        twoBitWriteOne(tb, f);
    // Closing flushes the file, which callers open by path right after this returns.
    carefulClose(&f);
    twoBitFreeList(&list);
}

// Rewrites a native 2bit file as a machine of the other byte order would
// have written it: every 32-bit field swapped, names and bases unchanged.
std::string swapTwoBit(const std::string &native)
{
    // Values are read from native and swapped in out. A count or offset that has already been
    // swapped can thus still be read in this machine's order.
    std::string out = native;
    size_t pos = 0;
    auto swapAt = [&](size_t at) {
        std::reverse(out.begin() + (long)at, out.begin() + (long)at + 4);
    };
    // Names have any length, so fields after them need not be aligned. memcpy reads them without
    // an unaligned access.
    auto readAt = [&](size_t at) {
        uint32_t v;
        memcpy(&v, native.data() + at, 4);
        return v;
    };
    // The sequence count is the third word of the header. All four header words are swapped below,
    // and the index starts after them at byte 16.
    uint32_t count = readAt(8);
    for (int i = 0; i < 4; ++i)
        swapAt(4 * (size_t)i);
    pos = 16;
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < count; ++i)
    {
        // An index entry is a length byte, that many characters of name, and a 32-bit record
        // offset. The length is a single byte and so needs no swap.
        pos += 1 + (unsigned char)native[pos];
        offsets.push_back(readAt(pos));
        swapAt(pos);
        pos += 4;
    }
    for (uint32_t offset : offsets)
    {
        // The offset leads straight to the record, so the packed bases at the end of the previous
        // one need not be measured.
        pos = offset;
        swapAt(pos);  // size
        pos += 4;
        // The first pass covers the N blocks and the second the mask blocks, which have the same
        // layout.
        for (int list = 0; list < 2; ++list)
        {
            // The count must be taken before the loop, which moves pos past it.
            uint32_t blocks = readAt(pos);
            // One count word is followed by all the starts and then all the sizes. Two blocks make
            // 1 + 2 * 2 = 5 words.
            for (uint32_t i = 0; i < 1 + 2 * blocks; ++i, pos += 4)
                swapAt(pos);
        }
        // The packed bases come after this word. They are read byte by byte, so they are the same
        // in both byte orders.
        swapAt(pos);  // reserved
    }
    return out;
}

// Reads a fragment from start up to, but not including, end. Passing 0 for both reads the whole
// sequence. The library's result is copied and freed, so a test can compare the returned string
// directly.
std::string readFrag(struct twoBitFile *tbf, const std::string &name, int start, int end,
                     bool lower = false)
{
    struct dnaSeq *seq = lower ? twoBitReadSeqFragLower(tbf, name.c_str(), start, end)
                               : twoBitReadSeqFrag(tbf, name.c_str(), start, end);
    std::string dna(seq->dna, (size_t)seq->size);
    // The terminator must sit exactly at size, with no zero byte earlier among the bases.
    EXPECT_EQ(strlen(seq->dna), (size_t)seq->size);
    // The name, the bases and the structure are separate allocations.
    freeMem(seq->name);
    freeMem(seq->dna);
    freeMem(seq);
    return dna;
}

std::string lowered(std::string s)
{
    // tolower is undefined for negative values, which a plain char may hold, hence the cast.
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// Random sequences with runs of N, of lower case, and of lower-case n, in
// lengths around byte and block edges.
std::vector<NamedSeq> mixedSequences()
{
    // The seed is fixed, and the standard defines the output of mt19937. Taking remainders
    // directly, without a library distribution, gives the same sequences everywhere.
    std::mt19937 rng(20261217);
    std::vector<NamedSeq> seqs;
    // Four bases share a byte, so sizes such as 3, 4 and 5 leave the last byte partly filled, just
    // full, or start a new one.
    const int sizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 31, 64, 257, 1000, 4099};
    int n = 0;
    for (int size : sizes)
    {
        std::string dna(size, 'A');
        for (char &c : dna)
            c = "ACGT"[rng() % 4];
        // The number of runs grows with the length: 1 for a single base, 26 for 1000 bases and 103
        // for 4099.
        for (int run = 0; run < size / 40 + 1; ++run)
        {
            int len = 1 + (int)(rng() % 13);
            int at = (int)(rng() % (unsigned)size);
            // Runs are clipped at the end of the sequence, so some N blocks reach the last base.
            // They may also overlap and merge.
            for (int i = at; i < std::min(size, at + len); ++i)
                dna[i] = 'N';
            len = 1 + (int)(rng() % 17);
            at = (int)(rng() % (unsigned)size);
            // Lowering comes after the N runs are placed. Where the two overlap an N becomes n,
            // which belongs to an N block and to a mask block at once.
            for (int i = at; i < std::min(size, at + len); ++i)
                dna[i] = (char)tolower((unsigned char)dna[i]);
        }
        seqs.push_back({"seq" + std::to_string(n++), dna});
    }
    // One N block covers this whole sequence, so no base in it is a real one.
    seqs.push_back({"allN", std::string(13, 'N')});
    seqs.push_back({"allLower", "acgtnnacgtt"});
    return seqs;
}

// Fragment ends worth trying: every block edge, the bytes around it and the
// packing boundaries near the ends.
std::vector<int> edgesOf(const std::string &dna)
{
    // The set sorts the positions and drops repeats. The fixed ones may lie past the end of a
    // short sequence and are filtered out below.
    std::set<int> edges = {0, 1, 2, 3, 4, 5, (int)dna.size()};
    for (size_t i = 1; i < dna.size(); ++i)
    {
        // Both letters are raised first, so a step from N to n is no N edge. It still counts as a
        // change of case on the next line.
        bool nChange = (toupper(dna[i]) == 'N') != (toupper(dna[i - 1]) == 'N');
        bool caseChange = (bool)islower(dna[i]) != (bool)islower(dna[i - 1]);
        if (nChange || caseChange)
            for (int d = -1; d <= 1; ++d)
                edges.insert((int)i + d);
    }
    std::vector<int> out;
    // Both ends are valid positions, since an edge may serve as the exclusive end of a fragment.
    // For a sequence of one base just 0 and 1 remain.
    for (int e : edges)
        if (e >= 0 && e <= (int)dna.size())
            out.push_back(e);
    return out;
}

// The test framework builds a new fixture object for each test, so files are not shared between
// tests.
class TwoBitFile : public ::testing::Test
{
protected:
    toolkit_test::ScratchDir scratch;
};

TEST_F(TwoBitFile, PackedExampleWithNAndMaskBlocks)
{
    NamedSeq example{"ex", "ACGTNNNNacgt"};
    struct dnaSeq seq = makeSeq(example);
    struct twoBit *tb = twoBitFromDnaSeq(&seq, 1);
    ASSERT_EQ(tb->size, 12u);
    // T, C, A and G are coded as 0, 1, 2 and 3, with the first base in the highest bits. ACGT is
    // then 10 01 11 00 in binary, which is 0x9C.
    EXPECT_EQ(tb->data[0], 0x9C);
    // An N has no code of its own and is packed as 0, like T. The N block list is what lets a
    // reader put the N back.
    EXPECT_EQ(tb->data[1], 0x00);
    // Lower case packs to the same bits as upper case. The difference is kept in the mask block
    // that starts at 8.
    EXPECT_EQ(tb->data[2], 0x9C);
    ASSERT_EQ(tb->nBlockCount, 1u);
    EXPECT_EQ(tb->nStarts[0], 4u);
    EXPECT_EQ(tb->nSizes[0], 4u);
    ASSERT_EQ(tb->maskBlockCount, 1u);
    EXPECT_EQ(tb->maskStarts[0], 8u);
    EXPECT_EQ(tb->maskSizes[0], 4u);
    twoBitFree(&tb);
    EXPECT_EQ(tb, nullptr);

    // Without masking the case is dropped and no mask block is recorded.
    struct twoBit *unmasked = twoBitFromDnaSeq(&seq, 0);
    EXPECT_EQ(unmasked->maskBlockCount, 0u);
    twoBitFree(&unmasked);

    std::string path = scratch.path("ex.2bit");
    writeTwoBit(path, {example});
    struct twoBitFile *tbf = twoBitOpen(path.c_str());
    EXPECT_EQ(readFrag(tbf, "ex", 0, 0), "ACGTNNNNacgt");
    EXPECT_EQ(readFrag(tbf, "ex", 0, 0, true), "acgtnnnnacgt");
    // These fragments try the byte and block edges: inside one byte, from the first byte into the
    // N block, from the middle of the N block to the end, and the last base alone.
    EXPECT_EQ(readFrag(tbf, "ex", 1, 3), "CG");
    EXPECT_EQ(readFrag(tbf, "ex", 3, 5), "TN");
    EXPECT_EQ(readFrag(tbf, "ex", 6, 12), "NNacgt");
    EXPECT_EQ(readFrag(tbf, "ex", 11, 12), "t");
    twoBitClose(&tbf);
    EXPECT_EQ(tbf, nullptr);
    twoBitClose(&tbf);  // a null file is ignored
}

// Runs the tests below once per byte order. The parameter is true for a file with swapped fields,
// which the reader has to detect and turn round.
class TwoBitRoundTrip : public ::testing::TestWithParam<bool>
{
protected:
    toolkit_test::ScratchDir scratch;

    // The file to read: as written, or rewritten in the other byte order.
    std::string fileFor(const std::vector<NamedSeq> &seqs)
    {
        std::string path = scratch.path("native.2bit");
        writeTwoBit(path, seqs);
        // The native file is written in both cases, since the swapped one is made from its bytes.
        if (!GetParam())
            return path;
        return scratch.write("swapped.2bit", swapTwoBit(toolkit_test::read_file(path)));
    }
};

TEST_P(TwoBitRoundTrip, SequencesBlocksAndFragmentsAtEdges)
{
    std::vector<NamedSeq> seqs = mixedSequences();
    // The sequence without bases is added here and not in mixedSequences. The thread test takes
    // remainders by the size of those sequences, which must not be zero.
    seqs.push_back({"empty", ""});
    std::string path = fileFor(seqs);
    struct twoBitFile *tbf = twoBitOpen(path.c_str());
    EXPECT_EQ(tbf->isSwapped, GetParam() ? 1 : 0);
    ASSERT_EQ(tbf->seqCount, seqs.size());

    // The index is walked in step with seqs, so names must come in the order written. After the
    // last sequence it must be null, which shows that there are no extra entries.
    struct twoBitIndex *index = tbf->indexList;
    long long total = 0;
    for (const NamedSeq &s : seqs)
    {
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(index->name, s.first);
        index = index->next;
        EXPECT_EQ(twoBitSeqSize(tbf, s.first.c_str()), (int)s.second.size());
        total += (long long)s.second.size();
        EXPECT_EQ(readFrag(tbf, s.first, 0, 0), s.second) << s.first;
        EXPECT_EQ(readFrag(tbf, s.first, 0, 0, true), lowered(s.second)) << s.first;
        std::vector<int> edges = edgesOf(s.second);
        // From every edge to each of the next few edges and to the end.
        for (size_t i = 0; i < edges.size(); ++i)
        {
            // Takes up to eight edges after the current one, capped at the last. For i = 0 and 20
            // edges these are edges 1 to 8. Pairing all edges with one another would make the long
            // sequences slow to check.
            std::vector<int> ends(edges.begin() + (long)i + 1,
                                  edges.begin() + (long)std::min(edges.size(), i + 9));
            ends.push_back((int)s.second.size());
            int start = edges[i];
            for (int end : ends)
            {
                // The last edge meets itself as an end, and the reader refuses an empty fragment
                // unless both ends are 0.
                if (start < end)
                {
                    // ASSERT stops the test at the first wrong fragment, where EXPECT would repeat
                    // the message for a great many pairs.
                    ASSERT_EQ(readFrag(tbf, s.first, start, end),
                              s.second.substr((size_t)start, (size_t)(end - start)))
                        << s.first << " [" << start << ", " << end << ")";
                }
            }
        }
    }
    EXPECT_EQ(index, nullptr);
    EXPECT_EQ(twoBitTotalSize(tbf), total);
    twoBitClose(&tbf);

    // The packed records read back equal the ones packed from the sequences.
    struct twoBit *fromFile = twoBitFromFile(path.c_str());
    struct twoBit *tb = fromFile;
    for (const NamedSeq &s : seqs)
    {
        ASSERT_NE(tb, nullptr);
        struct dnaSeq seq = makeSeq(s);
        // Packed with masking on, as writeTwoBit does by default. Otherwise the mask block counts
        // would differ.
        struct twoBit *packed = twoBitFromDnaSeq(&seq, 1);
        EXPECT_STREQ(tb->name, packed->name);
        ASSERT_EQ(tb->size, packed->size);
        ASSERT_EQ(tb->nBlockCount, packed->nBlockCount);
        ASSERT_EQ(tb->maskBlockCount, packed->maskBlockCount);
        // With no blocks the arrays may be null, and memcmp must not be given a null pointer even
        // for zero bytes.
        auto same = [](const void *a, const void *b, size_t bytes) {
            return bytes == 0 || memcmp(a, b, bytes) == 0;
        };
        size_t nBytes = tb->nBlockCount * sizeof(uint32_t);
        size_t maskBytes = tb->maskBlockCount * sizeof(uint32_t);
        EXPECT_TRUE(same(tb->nStarts, packed->nStarts, nBytes));
        EXPECT_TRUE(same(tb->nSizes, packed->nSizes, nBytes));
        EXPECT_TRUE(same(tb->maskStarts, packed->maskStarts, maskBytes));
        EXPECT_TRUE(same(tb->maskSizes, packed->maskSizes, maskBytes));
        // Rounding up covers a last byte that is partly filled: 5 bases take 2 bytes, and 0 bases
        // take none.
        EXPECT_TRUE(same(tb->data, packed->data, (tb->size + 3) / 4));
        twoBitFree(&packed);
        tb = tb->next;
    }
    twoBitFreeList(&fromFile);
}

TEST_P(TwoBitRoundTrip, BlockQueriesAndNameList)
{
    std::vector<NamedSeq> seqs = {{"chr1", "ACNNNNGTnnAC"}, {"chr2", "NNacgtNN"}};
    std::string path = fileFor(seqs);
    struct twoBitFile *tbf = twoBitOpen(path.c_str());
    // Lower-case n counts as N too: chr1 has 12 letters, of which 4 N and 2 n are left out.
    EXPECT_EQ(twoBitSeqSizeNoNs(tbf, "chr1"), 6);
    EXPECT_EQ(twoBitSeqSizeNoNs(tbf, "chr2"), 4);
    char *beds = nullptr;
    size_t bedSize = 0;
    FILE *out = open_memstream(&beds, &bedSize);
    twoBitOutNBeds(tbf, "chr2", out);
    // Closing the stream sets beds and bedSize, so the text may be read only after this.
    fclose(out);
    // The ranges are zero-based with an exclusive end, so the N pair at the front is 0 to 2 and
    // the one at the back 6 to 8.
    EXPECT_STREQ(beds, "chr2\t0\t2\nchr2\t6\t8\n");
    free(beds);
    struct twoBit *one = twoBitOneFromFile(tbf, "chr1");
    // The blocks of N are 2 to 6 and 8 to 10. The second is in lower case and so is the one mask
    // block as well.
    EXPECT_EQ(one->nBlockCount, 2u);
    EXPECT_EQ(one->maskBlockCount, 1u);
    twoBitFree(&one);
    twoBitClose(&tbf);

    // This takes a path, not an open handle, so it works after the close above.
    struct slName *names = twoBitSeqNames(path.c_str());
    ASSERT_EQ(slCount(names), 2);
    EXPECT_STREQ(names->name, "chr1");
    EXPECT_STREQ(names->next->name, "chr2");
    slFreeList(&names);
}

INSTANTIATE_TEST_SUITE_P(NativeAndSwapped, TwoBitRoundTrip, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             // The suffix makes the byte order readable in test names, in place of
                             // a bare index.
                             return info.param ? "Swapped" : "Native";
                         });

TEST_F(TwoBitFile, FragmentLimitsAndNames)
{
    std::string dna(300, 'A');
    // The N block covers 90 to 110, so the fragment from 100 to 200 begins with its last 10 bases.
    dna.replace(90, 20, std::string(20, 'N'));
    std::string path = scratch.path("ref.2bit");
    writeTwoBit(path, {{"chr1", dna}});
    struct twoBitFile *tbf = twoBitOpen(path.c_str());

    struct dnaSeq *seq = twoBitReadSeqFrag(tbf, "chr1", 100, 200);
    // A partial read has its range appended to the name. Reading 0 to 300, the full length, keeps
    // the plain name below.
    EXPECT_STREQ(seq->name, "chr1:100-200");
    EXPECT_EQ(seq->mask, nullptr);
    // The N block began before the fragment and reaches into it.
    EXPECT_EQ(std::string(seq->dna, 12), "NNNNNNNNNNAA");
    freeMem(seq->name);
    freeMem(seq->dna);
    freeMem(seq);

    int fullSize = 0;
    // The last argument receives the length of the whole sequence, whatever fragment is asked for.
    seq = twoBitReadSeqFragExt(tbf, "chr1", 0, 300, 1, &fullSize);
    EXPECT_STREQ(seq->name, "chr1");
    EXPECT_EQ(fullSize, 300);
    freeMem(seq->name);
    freeMem(seq->dna);
    freeMem(seq);

    // An end of 300 was accepted just above, so 301 is the first one to be refused.
    EXPECT_EXIT(twoBitReadSeqFrag(tbf, "chr1", 0, 301), ExitedWithCode(255),
                "twoBitReadSeqFrag in chr1 end \\(301\\) >= seqSize \\(300\\)");
    // Equal ends are an error everywhere but at 0, where the pair 0, 0 stands for the whole
    // sequence.
    EXPECT_EXIT(twoBitReadSeqFrag(tbf, "chr1", 7, 7), ExitedWithCode(255),
                "twoBitReadSeqFrag in chr1 start \\(7\\) >= end \\(7\\)");
    EXPECT_EXIT(twoBitReadSeqFrag(tbf, "chr1", -1, 5), ExitedWithCode(255),
                "twoBitReadSeqFrag in chr1 start \\(-1\\)");
    EXPECT_EXIT(twoBitSeqSize(tbf, "chrX"), ExitedWithCode(255), "chrX is not in .*ref\\.2bit");
    twoBitClose(&tbf);
}

TEST_F(TwoBitFile, EmptySequenceReadsWholeAsEmpty)
{
    std::string path = scratch.path("empty.2bit");
    writeTwoBit(path, {{"void", ""}, {"one", "g"}});
    struct twoBitFile *tbf = twoBitOpen(path.c_str());
    EXPECT_EQ(twoBitSeqSize(tbf, "void"), 0);
    EXPECT_EQ(readFrag(tbf, "void", 0, 0), "");
    // A record without bases must not disturb the reading of the one behind it.
    EXPECT_EQ(readFrag(tbf, "one", 0, 0), "g");
    // Any end above 0 lies past this sequence, so the usual range check applies to it.
    EXPECT_EXIT(twoBitReadSeqFrag(tbf, "void", 0, 1), ExitedWithCode(255), "end \\(1\\)");
    twoBitClose(&tbf);
}

TEST_F(TwoBitFile, NameLengthLimit)
{
    // The index stores the name length in one byte, so 255 is the longest that can be written.
    std::string longest(255, 'q');
    std::string path = scratch.path("names.2bit");
    writeTwoBit(path, {{longest, "ACGT"}});
    struct twoBitFile *tbf = twoBitOpen(path.c_str());
    EXPECT_EQ(tbf->indexList->name, longest);
    EXPECT_EQ(readFrag(tbf, longest, 0, 0), "ACGT");
    twoBitClose(&tbf);
    std::string tooLong(256, 'q');
    // The writer runs in the child process, and the name of 256 characters is refused there before
    // a length that does not fit is stored.
    EXPECT_EXIT(writeTwoBit(scratch.path("bad.2bit"), {{tooLong, "ACGT"}}), ExitedWithCode(255),
                "name q+ too long");
}

TEST_F(TwoBitFile, DamagedFilesAreRefused)
{
    std::string path = scratch.path("good.2bit");
    writeTwoBit(path, {{"chr1", std::string(100, 'C')}, {"chr2", "ACGT"}});
    std::string good = toolkit_test::read_file(path);
    auto damaged = [&](const std::string &name, std::string bytes) {
        return scratch.write(name, bytes);
    };
    // Each damaged version starts again from the good bytes, so a message can be traced to a
    // single changed word.
    auto withWord = [&](size_t at, uint32_t v) {
        std::string bytes = good;
        memcpy(bytes.data() + at, &v, 4);
        return bytes;
    };

    // The header words are damaged in turn: the signature at byte 0, the version at 4 and the
    // sequence count at 8.
    std::string badSig = damaged("badsig.2bit", withWord(0, 0x12345678));
    EXPECT_EXIT(twoBitOpen(badSig.c_str()), ExitedWithCode(255),
                "badsig\\.2bit doesn't have a valid twoBitSig");
    std::string version = damaged("version.2bit", withWord(4, 1));
    EXPECT_EXIT(twoBitOpen(version.c_str()), ExitedWithCode(255),
                "Can only handle version 0 of this file. This is version 1");
    std::string manySeqs = damaged("many.2bit", withWord(8, 0xFFFFFFF0u));
    EXPECT_EXIT(twoBitOpen(manySeqs.c_str()), ExitedWithCode(255), "many\\.2bit is truncated");
    // This keeps the 16-byte header and one complete entry: a length byte, the 4 characters of
    // chr1 and a 4-byte offset. The count still promises a second entry.
    std::string cutIndex = damaged("cutindex.2bit", good.substr(0, 16 + 1 + 4 + 4));
    EXPECT_EXIT(twoBitOpen(cutIndex.c_str()), ExitedWithCode(255), "cutindex\\.2bit is truncated");
    // Here the cut falls 3 bytes into the second entry. Its length byte asks for 4 characters, and
    // 2 of them are left.
    std::string cutName = damaged("cutname.2bit", good.substr(0, 16 + 9 + 3));
    EXPECT_EXIT(twoBitOpen(cutName.c_str()), ExitedWithCode(255), "End of file reading 4 bytes");
    std::string empty = damaged("empty.2bit", "");
    EXPECT_EXIT(twoBitOpen(empty.c_str()), ExitedWithCode(255), "End of file reading 4 bytes");
    EXPECT_EXIT(twoBitOpen(scratch.path("absent.2bit").c_str()), ExitedWithCode(255),
                "Can't open .*absent\\.2bit to read: No such file");

    // A record cut short, and one whose block count is impossible.
    std::string cutRecord = damaged("cutrecord.2bit", good.substr(0, good.size() - 10));
    // Opening reads the header and index, which are whole, so the damage shows first when the
    // record is read.
    struct twoBitFile *tbf = twoBitOpen(cutRecord.c_str());
    EXPECT_EXIT(twoBitReadSeqFrag(tbf, "chr2", 0, 0), ExitedWithCode(255), "End of file reading");
    twoBitClose(&tbf);
    // The records start after the header and two index entries of 9 bytes: 16 + 18 = 34.
    size_t firstRecord = 16 + 2 * (1 + 4 + 4);
    // Adding 4 skips the size word and lands on the N block count. 0x40000000 is the 1073741824 in
    // the message, far more blocks than 100 bases can hold.
    std::string blocks = damaged("blocks.2bit", withWord(firstRecord + 4, 0x40000000u));
    tbf = twoBitOpen(blocks.c_str());
    EXPECT_EXIT(twoBitReadSeqFrag(tbf, "chr1", 0, 10), ExitedWithCode(255),
                "chr1 in .*blocks\\.2bit has 1073741824 blocks in 100 bases");
    twoBitClose(&tbf);
}

// Feeds bytes to a pipe from a thread and names the pipe's reading end as a
// path that twoBitOpen can open.
class PipeFeed
{
public:
    explicit PipeFeed(std::string bytes)
    {
        if (pipe(fds_) != 0)
            throw std::runtime_error("pipe failed");
        // A pipe holds a limited number of bytes. Writing from the constructor itself could block
        // forever, as nobody reads until it returns. The bytes are moved into the thread, so they
        // live as long as it needs them.
        writer_ = std::thread([this, bytes = std::move(bytes)] {
            size_t done = 0;
            while (done < bytes.size())
            {
                // write may accept fewer bytes than offered, so the loop continues from where it
                // stopped.
                ssize_t n = write(fds_[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0)
                    break;
                done += (size_t)n;
            }
            // The reader sees the end of the stream once this end is closed.
            close(fds_[1]);
        });
    }
    ~PipeFeed()
    {
        // The join comes before the reading end is closed, because writing to a pipe without a
        // reader raises SIGPIPE. It also waits until all the bytes have found room, so feed no
        // more than the reader will take or the pipe can hold.
        writer_.join();
        close(fds_[0]);
    }
    std::string path() const { return "/dev/fd/" + std::to_string(fds_[0]); }

private:
    // pipe() puts the reading end at index 0 and the writing end at index 1.
    int fds_[2];
    std::thread writer_;
};

// Read through a pipe, whose size is not known, the index table grows with
// the entries read: a damaged sequence count ends at the end of the stream
// without sizing a table for it first (the checking allocator's limit would
// stop a table of 2^28 buckets), and a long good index is read whole.
TEST_F(TwoBitFile, IndexReadThroughAPipe)
{
    std::vector<NamedSeq> seqs;
    for (int i = 0; i < 5000; ++i)
        // Appended: "s" + std::string draws a false -Wrestrict from GCC 12 at -O3.
        seqs.push_back({std::string("s").append(std::to_string(i)), i % 7 ? "AC" : ""});
    std::string path = scratch.path("many.2bit");
    writeTwoBit(path, seqs);
    std::string good = toolkit_test::read_file(path);

    // Keeps the header and the first entry complete: a length byte and the name s0 make 3 bytes,
    // and the offset 4. The count at byte 8 is then raised to its largest value.
    std::string damaged = good.substr(0, 16 + 3 + 4);
    const uint32_t count = 0xFFFFFFFFu;
    memcpy(damaged.data() + 8, &count, 4);
    // The feed is made inside the statement, since a forked child does not inherit the other
    // threads of its parent.
    EXPECT_EXIT(
        {
            PipeFeed feed(damaged);
            pushCarefulMemHandler(64 << 20);
            twoBitOpen(feed.path().c_str());
        },
        ExitedWithCode(255), "/dev/fd/[0-9]+ is truncated");

    // Only the header and index: twoBitOpen reads no further.
    uint32_t indexEnd;
    // The first record begins where the index ends, so its offset gives the length of header and
    // index. It stands after the header, the length byte and the two characters of s0.
    memcpy(&indexEnd, good.data() + 16 + 1 + 2, 4);
    PipeFeed feed(good.substr(0, indexEnd));
    struct twoBitFile *tbf = twoBitOpen(feed.path().c_str());
    EXPECT_EQ(slCount(tbf->indexList), 5000);
    // Looks up the first and last names, and those on either side of 4096, a power of two. An
    // entry lost while the table grew would be missed by a count of the list alone.
    for (int i : {0, 1, 4095, 4096, 4999})
    {
        // Appended: "s" + std::string draws a false -Wrestrict from GCC 12 at -O3.
        std::string name = std::string("s").append(std::to_string(i));
        struct twoBitIndex *index = (struct twoBitIndex *)hashFindVal(tbf->hash, name.c_str());
        ASSERT_NE(index, nullptr) << name;
        EXPECT_STREQ(index->name, name.c_str());
    }
    twoBitClose(&tbf);
}

// Opens a 2bit file and reads every sequence whole and in part.
void readEverything(const std::string &path)
{
    // Walks the index instead of a known list of names, since damage may have changed the names or
    // their number.
    struct twoBitFile *tbf = twoBitOpen(path.c_str());
    for (struct twoBitIndex *index = tbf->indexList; index != nullptr; index = index->next)
    {
        int size = twoBitSeqSize(tbf, index->name);
        readFrag(tbf, index->name, 0, 0);
        // The fragment lies well inside the sequence, so it starts and ends away from its edges: 1
        // to 2 for size 3, and 100 to 151 for size 300.
        if (size > 2)
            readFrag(tbf, index->name, size / 3, size / 2 + 1, true);
    }
    twoBitClose(&tbf);
    // The records are read a second time through twoBitFromFile, which loads them whole and not as
    // fragments.
    struct twoBit *records = twoBitFromFile(path.c_str());
    twoBitFreeList(&records);
}

// Ends a child at the library's error exit without the exit-time leak scan
// of the sanitizer build, which would only find what the error left behind.
void leaveAtOnce()
{
    // _exit skips the handlers that exit would run. The status matches the library's own error
    // status, which the parent counts as a refusal.
    _exit(255);
}

// Damaged copies of a good file, cut short or with a byte or a 32-bit word
// replaced, are each read in a child process. The child must end normally
// or through the library's error exit (255): never by a signal, and never by
// a sanitizer report (which exits with another status).
TEST_F(TwoBitFile, DamagedCopiesEndNormallyOrWithTheLibrarysError)
{
    std::string big(300, 'A');
    // The factor 7 jumps between bases, N and both cases, giving many short blocks. The i / 13
    // term shifts the pattern now and then, so it does not simply repeat every 10 bases.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = "ACGTNacgtn"[(i * 7 + i / 13) % 10];
    std::string goodPath = scratch.path("good.2bit");
    writeTwoBit(goodPath,
                {{"chr1", "ACGTNNNNacgtACGTTTGCA"}, {"c2", "nnnnACGT"}, {"e", ""}, {"big", big}});
    const std::string good = toolkit_test::read_file(goodPath);
    std::string badPath = scratch.path("bad.2bit");
    std::string logPath = scratch.path("child.log");
    // Besides small numbers these are the values around the signed and unsigned 32-bit limits,
    // where sums and sizes are most likely to overflow.
    const uint32_t nastyWords[] = {0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x00100000};
    // The seed is fixed, so a failing round can be repeated, and what records the damage for the
    // message.
    std::mt19937 rng(11);
    int refused = 0;
    for (int i = 0; i < 75; ++i)
    {
        std::string bad = good;
        std::string what;
        if (i % 3 == 0)
        {
            // The new size is at most one less than the old, so at least one byte is lost, and it
            // may be zero.
            bad.resize(rng() % good.size());
            what = "cut to " + std::to_string(bad.size());
        }
        else if (i % 3 == 1)
        {
            size_t at = rng() % good.size();
            // The new byte can happen to equal the old one, or fall on a base and change it
            // unnoticed. This is one reason why a normal end is accepted too.
            bad[at] = (char)rng();
            what = "byte " + std::to_string(at);
        }
        else
        {
            // Dividing first keeps the whole word inside the file. Positions are multiples of 4
            // from the start, so the word may straddle two fields that come after a name.
            size_t at = 4 * (rng() % (good.size() / 4));
            // This branch sees i = 2, 5, 8, 11 and so on, so it alternates between random words
            // and the chosen ones.
            uint32_t word = i % 2 ? nastyWords[rng() % 6] : (uint32_t)rng();
            memcpy(bad.data() + at, &word, 4);
            what = "word " + std::to_string(at) + " = " + std::to_string(word);
        }
        scratch.write("bad.2bit", bad);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            // The child's messages go to a log that each round overwrites, and the parent prints
            // it when the round fails.
            freopen(logPath.c_str(), "w", stderr);
            // Installed in the child alone, so the handler of the test process is unchanged.
            pushAbortHandler(leaveAtOnce);
            readEverything(badPath);
            // _exit keeps the child from returning into the test framework and from running the
            // fixture's destructor, which belongs to the parent.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WEXITSTATUS has a meaning only if the child exited by itself, so WIFEXITED is tested
        // first.
        bool clean = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 255);
        EXPECT_TRUE(clean) << what << ": status " << status << "\n"
                           << toolkit_test::read_file(logPath);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 255)
            ++refused;
    }
    // Each of the three kinds of damage gets 25 rounds. More than 25 refusals therefore cannot
    // come from one kind alone, and the test would fail if damage went mostly unnoticed.
    EXPECT_GT(refused, 25);
}

TEST(TwoBitSpecs, ParseRange)
{
    // The colon in the directory name must not be taken for a separator: the file part runs up to
    // and including .2bit. A position may be given in hexadecimal, so 0x10 is 16 while 20 stays
    // decimal.
    char spec[] = "dir:x/ref.2bit:chr1:0x10-20";
    char *file, *seq;
    int start = -1, end = -1;
    ASSERT_EQ(twoBitParseRange(spec, &file, &seq, &start, &end), 1);
    EXPECT_STREQ(file, "dir:x/ref.2bit");
    EXPECT_STREQ(seq, "chr1");
    EXPECT_EQ(start, 16);
    EXPECT_EQ(end, 20);

    char plain[] = "ref.2bit";
    EXPECT_EQ(twoBitParseRange(plain, &file, &seq, &start, &end), 0);
    char seqOnly[] = "ref.2bit:chrM";
    // Outputs that are not wanted may be null. Without a range both positions become 0, which the
    // readers take as the whole sequence.
    ASSERT_EQ(twoBitParseRange(seqOnly, nullptr, &seq, &start, &end), 1);
    EXPECT_STREQ(seq, "chrM");
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
    char trailing[] = "ref.2bit:chr1:1-5x";
    // Text left over after the range makes the whole spec invalid, although 1-5 alone would parse.
    EXPECT_EQ(twoBitParseRange(trailing, nullptr, nullptr, nullptr, nullptr), 0);

    EXPECT_TRUE(twoBitIsRange("a/ref.2bit:chr1:1-9"));
    // The suffix .2bit on the file part decides, not the shape of the rest. Without its dot, as in
    // the last check below, the suffix does not count.
    EXPECT_FALSE(twoBitIsRange("ref.fa:chr1:1-9"));
    EXPECT_TRUE(twoBitIsFileOrRange("ref.2bit"));
    EXPECT_TRUE(twoBitIsFile("x.2bit"));
    EXPECT_FALSE(twoBitIsFile("2bit"));
}

TEST(TwoBitSpecs, SequenceListsAndRanges)
{
    // A file of another kind gives null, so a caller can try other formats. A 2bit spec with a bad
    // range ends the process instead, as checked at the end.
    EXPECT_EQ(twoBitSpecNew("ref.fa"), nullptr);
    struct twoBitSpec *spec = twoBitSpecNew("d/ref.2bit:chr1,chr2:010-0x20,chr3");
    ASSERT_NE(spec, nullptr);
    EXPECT_STREQ(spec->fileName, "d/ref.2bit");
    ASSERT_EQ(slCount(spec->seqs), 3);
    struct twoBitSeqSpec *second = spec->seqs->next;
    EXPECT_STREQ(spec->seqs->name, "chr1");
    EXPECT_STREQ(second->name, "chr2");
    // A leading zero means octal, so 010 is 8, and 0x20 is 32.
    EXPECT_EQ(second->start, 8u);
    EXPECT_EQ(second->end, 32u);
    EXPECT_STREQ(second->next->name, "chr3");
    twoBitSpecFree(&spec);
    EXPECT_EQ(spec, nullptr);

    EXPECT_TRUE(twoBitIsSpec("ref.2bit"));
    // twoBitIsSpec answers false for a range that runs backwards or has no end, where
    // twoBitSpecNew would exit. It can be used to test a string beforehand.
    EXPECT_FALSE(twoBitIsSpec("ref.2bit:chr1:10-5"));
    EXPECT_FALSE(twoBitIsSpec("ref.2bit:chr1:10"));
    EXPECT_EXIT(twoBitSpecNew("ref.2bit:chr1:10-5"), ExitedWithCode(255),
                "invalid twoBit sequence specification: \"ref.2bit:chr1:10-5\"");
}

TEST_F(TwoBitFile, LoadAllReadsTheListedSequences)
{
    std::string path = scratch.path("all.2bit");
    writeTwoBit(path, {{"a", "ACGTacgt"}, {"b", "NNNNCCCC"}});
    struct dnaSeq *all = twoBitLoadAll(path.c_str());
    ASSERT_EQ(slCount(all), 2);
    EXPECT_STREQ(all->dna, "ACGTacgt");
    EXPECT_STREQ(all->next->name, "b");
    // The result follows the order of the spec and not of the file, so b comes first. Its bases 2
    // to 6 out of NNNNCCCC are NNCC.
    std::string listed = path + ":b:2-6,a";
    struct dnaSeq *some = twoBitLoadAll(listed.c_str());
    ASSERT_EQ(slCount(some), 2);
    EXPECT_STREQ(some->name, "b:2-6");
    EXPECT_STREQ(some->dna, "NNCC");
    EXPECT_STREQ(some->next->dna, "ACGTacgt");
    for (struct dnaSeq *list : {all, some})
    {
        while (list != nullptr)
        {
            // The link is read before the node that holds it is freed.
            struct dnaSeq *next = list->next;
            freeMem(list->name);
            freeMem(list->dna);
            freeMem(list);
            list = next;
        }
    }
    EXPECT_EXIT(twoBitLoadAll("ref.fa"), ExitedWithCode(255), "");
}

// Each thread opens its own handle on the same file, as every worker of the
// aligner does, and reads fragments while the others read too.
TEST_F(TwoBitFile, ThreadsReadFragmentsOfOneFileAtOnce)
{
    std::vector<NamedSeq> seqs = mixedSequences();
    std::string path = scratch.path("shared.2bit");
    writeTwoBit(path, seqs);
    const int threadCount = 8;
    // Each thread writes to its own element, so no lock is needed. The results are checked by the
    // main thread after all have ended.
    std::vector<int> mismatches(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
    {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // A seed of its own gives each thread a different series of fragments, so the reads do
            // not run in step.
            std::mt19937 rng((unsigned)t + 1);
            struct twoBitFile *tbf = twoBitOpen(path.c_str());
            for (int i = 0; i < 400; ++i)
            {
                const NamedSeq &s = seqs[rng() % seqs.size()];
                int size = (int)s.second.size();
                int start = (int)(rng() % (unsigned)size);
                // The end lies between start + 1 and size, so the fragment is never empty and
                // never too long. For size 5 and start 3 it is 4 or 5.
                int end = start + 1 + (int)(rng() % (unsigned)(size - start));
                struct dnaSeq *seq = twoBitReadSeqFrag(tbf, s.first.c_str(), start, end);
                if (std::string(seq->dna) != s.second.substr((size_t)start, (size_t)(end - start)))
                    ++mismatches[t];
                freeMem(seq->name);
                freeMem(seq->dna);
                freeMem(seq);
            }
            twoBitClose(&tbf);
        });
    }
    // All threads must end before the counts are read and before the scratch directory goes.
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < threadCount; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
