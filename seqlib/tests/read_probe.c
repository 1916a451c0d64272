/* read_probe - a small program for the tests: reads one file with one of
 * seqlib's readers and prints what it read, so that a run whose reads fail
 * can be told from a run whose reads succeed.
 *
 * Usage: seqlib_read_probe <reader> <file> [argument]
 *   line       readLine until the end of the file; every line
 *   firstword  firstWordInFile
 *   gulp       readInGulp; the size and a sum over the bytes
 *   words      readAllWords; the words
 *   copyopen   copyOpenFile to standard output
 *   copy       copyFile to the file named by the argument
 *   bits       readBits32 over the whole file; the sum of the words
 *   strings    mustReadString as often as the argument says; every string
 *   counter    incCounterFile; the new count
 *   twobit     twoBitOpen and every sequence whole; names, sizes and sums
 *   bpt        bptFileOpen and a traversal; the keys and values
 *   udc        udcFileOpen on "local:<file>" with the cache in the argument
 *              and udcRead to the end; the size and a sum */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "bPlusTree.h"
#include "common.h"
#include "fileio.h"
#include "twoBit.h"
#include "udc.h"

static unsigned long long byteSum(const char *buf, size_t size)
{
    unsigned long long sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += (unsigned long long)(unsigned char)buf[i] * (i % 251 + 1);
    return sum;
}

static void printItem(void *context, void *key, int keySize, void *val, int valSize)
{
    (void)context;
    printf("%.*s", keySize, (const char *)key);
    for (int i = 0; i < valSize; ++i)
        printf(" %02x", ((unsigned char *)val)[i]);
    printf("\n");
}

int main(int argc, char **argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: seqlib_read_probe <reader> <file> [argument]\n");
        return 2;
    }
    const char *reader = argv[1], *file = argv[2], *argument = argc > 3 ? argv[3] : "";
    if (strcmp(reader, "line") == 0)
    {
        FILE *f = mustOpen(file, "r");
        char *line;
        while ((line = readLine(f)) != NULL)
        {
            printf("%s\n", line);
            freeMem(line);
        }
        carefulClose(&f);
    }
    else if (strcmp(reader, "firstword") == 0)
    {
        char buf[256];
        printf("%s\n", firstWordInFile(file, buf, sizeof buf));
    }
    else if (strcmp(reader, "gulp") == 0)
    {
        char *buf;
        size_t size;
        readInGulp(file, &buf, &size);
        printf("%zu bytes, sum %llu\n", size, byteSum(buf, size));
        freeMem(buf);
    }
    else if (strcmp(reader, "words") == 0)
    {
        char **words, *buf;
        int count;
        readAllWords(file, &words, &count, &buf);
        for (int i = 0; i < count; ++i)
            printf("%s\n", words[i]);
        freeMem(words);
        freeMem(buf);
    }
    else if (strcmp(reader, "copyopen") == 0)
    {
        FILE *f = mustOpen(file, "r");
        copyOpenFile(f, stdout);
        carefulClose(&f);
    }
    else if (strcmp(reader, "copy") == 0)
    {
        copyFile(file, argument);
        printf("copied\n");
    }
    else if (strcmp(reader, "bits") == 0)
    {
        struct stat st;
        if (stat(file, &st) != 0)
            errnoAbort("Couldn't stat %s", file);
        FILE *f = mustOpen(file, "rb");
        unsigned long long sum = 0;
        for (off_t i = 0; i + 4 <= st.st_size; i += 4)
            sum += readBits32(f, 0);
        printf("sum %llu\n", sum);
        carefulClose(&f);
    }
    else if (strcmp(reader, "strings") == 0)
    {
        FILE *f = mustOpen(file, "rb");
        for (int i = atoi(argument); i > 0; --i)
        {
            char *s = mustReadString(f);
            printf("%s\n", s);
            freeMem(s);
        }
        carefulClose(&f);
    }
    else if (strcmp(reader, "counter") == 0)
    {
        printf("%llu\n", (unsigned long long)incCounterFile(file));
    }
    else if (strcmp(reader, "twobit") == 0)
    {
        struct twoBitFile *tbf = twoBitOpen(file);
        for (struct twoBitIndex *index = tbf->indexList; index != NULL; index = index->next)
        {
            struct dnaSeq *seq = twoBitReadSeqFrag(tbf, index->name, 0, 0);
            printf("%s %d %llu\n", seq->name, seq->size, byteSum(seq->dna, (size_t)seq->size));
            freeMem(seq->name);
            freeMem(seq->dna);
            freeMem(seq->mask);
            freeMem(seq);
        }
        twoBitClose(&tbf);
    }
    else if (strcmp(reader, "bpt") == 0)
    {
        struct bptFile *bpt = bptFileOpen(file);
        bptFileTraverse(bpt, NULL, printItem);
        bptFileClose(&bpt);
    }
    else if (strcmp(reader, "udc") == 0)
    {
        char url[4096];
        safef(url, sizeof url, "local:%s", file);
        struct udcFile *udc = udcFileOpen(url, argument);
        char buf[3000];
        unsigned long long size = 0, sum = 0;
        uint64_t got;
        while ((got = udcRead(udc, buf, sizeof buf)) > 0)
        {
            sum += byteSum(buf, (size_t)got);
            size += got;
        }
        printf("%llu bytes, sum %llu\n", size, sum);
        udcFileClose(&udc);
    }
    else
    {
        fprintf(stderr, "unknown reader %s\n", reader);
        return 2;
    }
    return 0;
}
