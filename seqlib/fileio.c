/* fileio - checked file access, length-prefixed strings, byte order,
 * number formatting and small progress helpers. */
#include "fileio.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
#include "osunix.h"

/* Wraps stdio streams and raw descriptors in checked calls that usually end the process with a
   message when something fails. Whole-item reads and writes go through mustRead and mustWrite, on
   which the length-prefixed strings, the byte-order readers and the counter file are built;
   copying between descriptors goes through one loop that reports which side failed. The number
   helpers keep no state, while the progress dots and the timer keep theirs in static variables
   shared by their callers. */
enum
{
    copyBufSize = 64 * 1024
};

/* ---- Opening, closing, reading and writing ---- */

/* The name of the file open as f, for messages: its path as the system
 * knows it, or its descriptor number when that is not known. Keeps errno. */
static void nameOfStream(FILE *f, char *buf, size_t size)
{
    /* The calls below can change errno, and readFailedAbort still needs the read's own reason
       after this returns. */
    int err = errno;
    int fd = fileno(f);
    char link[64];
    safef(link, sizeof link, "/proc/self/fd/%d", fd);
    /* readlink adds no terminator, hence the byte held back. A stream without a descriptor skips
       the call and takes the fallback name. */
    ssize_t len = fd >= 0 ? readlink(link, buf, size - 1) : -1;
    if (len >= 0)
        buf[len] = 0;
    else
        safef(buf, size, "descriptor %d", fd);
    errno = err;
}

/* Ends the process after a failed read of what (as "4 bytes") from f: the
 * system's reason for errno, then what was read and from which file. A
 * failed read is never the end of a file. */
static void readFailedAbort(FILE *f, const char *what) __attribute__((noreturn));
static void readFailedAbort(FILE *f, const char *what)
{
    char name[PATH_MAX];
    nameOfStream(f, name, sizeof name);
    errnoAbort("Error reading %s from %s", what, name);
}

void mustWrite(FILE *f, const void *buf, size_t size)
{
    /* fwrite returns 0 for a size of 0, which the test below would take for a failure. */
    if (size == 0)
        return;
    if (fwrite(buf, size, 1, f) != 1)
        errAbort("Error writing %lld bytes: %s\n", (long long)size, strerror(errno));
}

void mustRead(FILE *f, void *buf, size_t size)
{
    if (size == 0)
        return;
    /* The whole size is one item, so a short read counts as 0 items; ferror then tells a failed
       read from an early end. */
    if (fread(buf, size, 1, f) != 1)
    {
        if (ferror(f))
        {
            int err = errno;
            char what[64];
            safef(what, sizeof what, "%lld bytes", (long long)size);
            errno = err;
            readFailedAbort(f, what);
        }
        errAbort("End of file reading %lld bytes", (long long)size);
    }
}

/* Returns 1 when the close worked or there was nothing to close, 0 after a warning. The caller's
   pointer is cleared before the close, and stdin and stdout stay open. */
int carefulCloseWarn(FILE **pFile)
{
    if (pFile == NULL)
        return 1;
    FILE *f = *pFile;
    *pFile = NULL;
    if (f == NULL || f == stdin || f == stdout)
        return 1;
    /* A write error that the stream already saw counts as a failed close:
     * fclose alone would not report it once the buffer is empty. */
    int hadError = ferror(f);
    if (fclose(f) != 0 || hadError)
    {
        /* The stream remembers an old error but errno may not; EIO gives the warning a reason to
           print. */
        if (hadError && errno == 0)
            errno = EIO;
        errnoWarn("fclose failed");
        return 0;
    }
    return 1;
}

void carefulClose(FILE **pFile)
{
    /* The warning is already out, so this aborts without printing a second one. */
    if (!carefulCloseWarn(pFile))
        noWarnAbort();
}

/* Returns the next line without its newline, in memory the caller frees. An empty line gives an
   empty string; NULL means the end came before any character. A last line without a newline is
   still returned. */
char *readLine(FILE *f)
{
    size_t bufSize = 256;
    size_t used = 0;
    char *buf = needMem(bufSize);
    int c;
    while ((c = getc(f)) != EOF)
    {
        if (c == '\n')
            break;
        /* Keeps one byte free for the terminator: with 256 bytes, the buffer doubles to 512 once
           255 are used. */
        if (used + 1 >= bufSize)
        {
            size_t newSize = 2 * bufSize;
            char *bigger = wantMem(newSize);
            if (bigger == NULL)
                errAbort("Out of memory in readline - request size %d bytes", (int)newSize);
            memcpy(bigger, buf, used);
            freeMem(buf);
            buf = bigger;
            bufSize = newSize;
        }
        buf[used++] = (char)c;
    }
    /* Tested before the end-of-file case so that a failed read never passes for a short last line. */
    if (c == EOF && ferror(f))
        readFailedAbort(f, "a line");
    if (c == EOF && used == 0)
    {
        freeMem(buf);
        return NULL;
    }
    buf[used] = 0;
    return buf;
}

/* Reads up to the first newline or size - 1 characters, whichever comes first, and hands that to
   trimSpaces. Words are not split here. Use the returned pointer, not buf. */
char *firstWordInFile(const char *fileName, char *buf, int size)
{
    FILE *f = mustOpen(fileName, "r");
    int used = 0;
    int c;
    while (used < size - 1 && (c = getc(f)) != EOF && c != '\n')
        buf[used++] = (char)c;
    if (ferror(f))
        errnoAbort("Error reading %s", fileName);
    if (size > 0)
        buf[used] = 0;
    carefulClose(&f);
    return trimSpaces(buf);
}

int fileExists(const char *fileName)
{
    if (strcmp(fileName, "stdin") == 0 || strcmp(fileName, "stdout") == 0)
        return 1;
    return fileSize(fileName) != -1;
}

void readInGulp(const char *fileName, char **retBuf, size_t *retSize)
{
    FILE *f = mustOpen(fileName, "rb");
    /* Read in pieces rather than trusting a size taken before the read:
     * pipes and growing files report none or a stale one. */
    size_t bufSize = copyBufSize;
    size_t used = 0;
    /* The extra byte holds the terminator, so text files can be used as C strings; retSize does
       not count it. */
    char *buf = needLargeMem(bufSize + 1);
    for (;;)
    {
        size_t got = fread(buf + used, 1, bufSize - used, f);
        used += got;
        /* A short read means the end or an error. A file of 100,000 bytes fills the first 65,536,
           the buffer doubles to 131,072, and the second read stops short after 34,464. */
        if (used < bufSize)
        {
            if (ferror(f))
                errAbort("Error reading %s: %s", fileName, strerror(errno));
            break;
        }
        bufSize *= 2;
        buf = needLargeMemResize(buf, bufSize + 1);
    }
    buf[used] = 0;
    carefulClose(&f);
    *retBuf = buf;
    if (retSize != NULL)
        *retSize = used;
}

void writeGulp(const char *fileName, const char *buf, size_t size)
{
    FILE *f = mustOpen(fileName, "w");
    mustWrite(f, buf, size);
    carefulClose(&f);
}

void readAllWords(const char *fileName, char ***retWords, int *retWordCount, char **retBuf)
{
    char *buf;
    readInGulp(fileName, &buf, NULL);
    /* Counts the words with no array given; the second call fills an array of that size. */
    int count = chopByWhite(buf, NULL, 0);
    /* One slot more than needed so an empty file still gets an array. */
    char **words = needLargeZeroedMem(((size_t)count + 1) * sizeof(char *));
    chopByWhite(buf, words, count);
    *retWords = words;
    *retWordCount = count;
    *retBuf = buf;
}

/* Writes all of buf to fd, going on after partial writes; returns 0 or -1. */
static int writeAll(int fd, const char *buf, size_t size)
{
    while (size > 0)
    {
        ssize_t done = write(fd, buf, size);
        if (done < 0)
        {
            /* A signal arrived before anything was written, so the same bytes are tried again. */
            if (errno == EINTR)
                continue;
            return -1;
        }
        buf += done;
        size -= (size_t)done;
    }
    return 0;
}

/* Tells the caller which side failed, so that its message can name the right file. */
enum copyResult
{
    copyDone,
    copyReadFailed,
    copyWriteFailed
};

/* Copies everything from one descriptor to another in 64 KiB pieces; errno
 * tells why when it fails. */
static enum copyResult copyDescriptors(int in, int out)
{
    char *buf = needLargeMem(copyBufSize);
    enum copyResult result = copyDone;
    for (;;)
    {
        ssize_t got = read(in, buf, copyBufSize);
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            result = copyReadFailed;
            break;
        }
        if (writeAll(out, buf, (size_t)got) != 0)
        {
            result = copyWriteFailed;
            break;
        }
    }
    /* freeMem may change errno, which the callers report. */
    int err = errno;
    freeMem(buf);
    errno = err;
    return result;
}

void copyFile(const char *source, const char *dest)
{
    int in = open(source, O_RDONLY);
    if (in < 0)
        errAbort("Couldn't open %s. %s\n", source, strerror(errno));
    int out = open(dest, O_WRONLY | O_CREAT | O_TRUNC, 0777);
    if (out < 0)
    {
        /* Closing the source may overwrite the reason the open failed. */
        int err = errno;
        close(in);
        errAbort("Couldn't open %s. %s\n", dest, strerror(err));
    }
    enum copyResult result = copyDescriptors(in, out);
    if (result == copyReadFailed)
        errAbort("Couldn't read %s. %s\n", source, strerror(errno));
    if (result == copyWriteFailed)
        errAbort("Write error on %s. %s\n", dest, strerror(errno));
    close(in);
    /* Some file systems report a write error only at close, so this result counts as part of the
       copy. */
    if (close(out) != 0)
        errnoAbort("close failed");
}

/* Copies from the current position to the end and leaves both streams open. Output may still sit
   in outFh's buffer, so a late write error can show up only when the caller closes it. */
void copyOpenFile(FILE *inFh, FILE *outFh)
{
    int c;
    while ((c = getc(inFh)) != EOF)
    {
        if (putc(c, outFh) == EOF)
            errnoAbort("file write failed");
    }
    /* getc returns EOF both at the end and on an error; only ferror tells them apart. */
    if (ferror(inFh))
    {
        char name[PATH_MAX];
        nameOfStream(inFh, name, sizeof name);
        errnoAbort("file read failed on %s", name);
    }
    if (ferror(outFh))
        errnoAbort("file write failed");
}

void cpFile(int fromFd, int toFd)
{
    enum copyResult result = copyDescriptors(fromFd, toFd);
    if (result == copyReadFailed)
        errnoAbort("cpFile read failed");
    if (result == copyWriteFailed)
        errnoAbort("cpFile write failed");
}

void makeDirs(const char *path)
{
    char buf[512];
    size_t len = strlen(path);
    safecpy(buf, sizeof buf, path);
    for (char *s = buf + 1; *s != 0; ++s)
    {
        if (*s == '/')
        {
            *s = 0;
            makeDir(buf);
            *s = '/';
        }
    }
    /* The loop makes a directory at each slash after the first character, so "/a/b/c" has made
       "/a" and "/a/b" by now and "/a/b/c" is made here. With a trailing slash the loop has already
       made the last one. */
    if (len > 0 && buf[len - 1] != '/')
        makeDir(buf);
}

uint64_t incCounterFile(const char *fileName)
{
    uint64_t val = 0;
    /* Opens for update without truncating, so the old value can be read and then overwritten in
       place. */
    FILE *f = fopen(fileName, "r+b");
    if (f != NULL)
    {
        mustRead(f, &val, sizeof val);
        /* Puts the new value over the old one; C also requires a positioning call between reading
           and writing the same stream. */
        if (fseek(f, 0, SEEK_SET) != 0)
            errnoAbort("Couldn't rewind counter file %s", fileName);
    }
    else
    {
        /* Only a missing file starts the count, and its first call returns 1. Other failures must
           not reset an existing counter. */
        if (errno != ENOENT)
            errnoAbort("Couldn't open counter file %s", fileName);
        f = fopen(fileName, "wb");
        if (f == NULL)
            errnoAbort("Couldn't create counter file %s", fileName);
    }
    val += 1;
    mustWrite(f, &val, sizeof val);
    carefulClose(&f);
    return val;
}

/* ---- Length-prefixed strings ---- */

void writeString(FILE *f, const char *s)
{
    size_t len = strlen(s);
    /* The length has to fit in one byte, so longer text is cut to 255 characters after a warning.
       "abc" is stored as the byte 3 and three letters, with no terminator. */
    if (len > 255)
    {
        warn("String too long in writeString (%d chars):\n%s", (int)len, s);
        len = 255;
    }
    unsigned char bLen = (unsigned char)len;
    mustWrite(f, &bLen, 1);
    mustWrite(f, s, len);
}

char *readString(FILE *f)
{
    int len = getc(f);
    if (len == EOF)
        return NULL;
    /* No terminator is written here: the extra byte has to come zeroed from needMem. */
    char *s = needMem((size_t)len + 1);
    mustRead(f, s, (size_t)len);
    return s;
}

char *mustReadString(FILE *f)
{
    char *s = readString(f);
    if (s == NULL && ferror(f))
        readFailedAbort(f, "a string");
    if (s == NULL)
        errAbort("Couldn't read string");
    return s;
}

/* Returns 0 when no length byte could be read. The buffer's 256 bytes hold the longest string, 255
   characters, and its terminator. A string cut off after its length byte ends the process in
   mustRead. */
int fastReadString(FILE *f, char buf[256])
{
    int len = getc(f);
    if (len == EOF)
        return 0;
    mustRead(f, buf, (size_t)len);
    buf[len] = 0;
    return 1;
}

/* ---- Byte order ---- */

uint16_t byteSwap16(uint16_t a)
{
    /* The shift works on a wider int and the cast drops the excess: 0x1234 becomes 0x123412, then
       0x3412. */
    return (uint16_t)((a >> 8) | (a << 8));
}

uint32_t byteSwap32(uint32_t a)
{
    /* Each term moves one byte to its mirrored place: 0x11223344 becomes 0x44332211. */
    return (a >> 24) | ((a >> 8) & 0x0000ff00u) | ((a << 8) & 0x00ff0000u) | (a << 24);
}

uint64_t byteSwap64(uint64_t a)
{
    /* The halves trade places as well as being swapped inside: the low half ends up on top. */
    return ((uint64_t)byteSwap32((uint32_t)a) << 32) | byteSwap32((uint32_t)(a >> 32));
}

float byteSwapFloat(float a)
{
    uint32_t bits;
    /* memcpy reaches the bits without the aliasing trouble of a pointer cast. */
    memcpy(&bits, &a, sizeof bits);
    bits = byteSwap32(bits);
    memcpy(&a, &bits, sizeof a);
    return a;
}

double byteSwapDouble(double a)
{
    uint64_t bits;
    memcpy(&bits, &a, sizeof bits);
    bits = byteSwap64(bits);
    memcpy(&a, &bits, sizeof a);
    return a;
}

/* Advances the caller's pointer past the bytes read, so successive calls walk a record. No end is
   known here: the caller makes sure that size bytes remain. */
void memRead(char **pPt, void *buf, size_t size)
{
    memcpy(buf, *pPt, size);
    *pPt += size;
}

/* The stream and memory readers of one type: read the value as stored, then
 * swap it when the data comes from a machine of the other byte order. */
#define BYTE_ORDER_READERS(type, streamReader, memReader, swap) \
    type streamReader(FILE *f, int isSwapped)                   \
    {                                                           \
        type val;                                               \
        mustRead(f, &val, sizeof val);                          \
        return isSwapped ? swap(val) : val;                     \
    }                                                           \
    type memReader(char **pPt, int isSwapped)                   \
    {                                                           \
        type val;                                               \
        memRead(pPt, &val, sizeof val);                         \
        return isSwapped ? swap(val) : val;                     \
    }

BYTE_ORDER_READERS(uint16_t, readBits16, memReadBits16, byteSwap16)
BYTE_ORDER_READERS(uint32_t, readBits32, memReadBits32, byteSwap32)
BYTE_ORDER_READERS(uint64_t, readBits64, memReadBits64, byteSwap64)
BYTE_ORDER_READERS(float, readFloat, memReadFloat, byteSwapFloat)
BYTE_ORDER_READERS(double, readDouble, memReadDouble, byteSwapDouble)

void msbFirstWriteBits64(FILE *f, uint64_t x)
{
    unsigned char buf[8];
    /* Takes the lowest byte first and stores it last, so the file's order does not depend on the
       machine's. */
    for (int i = 7; i >= 0; --i)
    {
        buf[i] = (unsigned char)(x & 0xff);
        x >>= 8;
    }
    mustWrite(f, buf, sizeof buf);
}

uint64_t msbFirstReadBits64(FILE *f)
{
    unsigned char buf[8];
    mustRead(f, buf, sizeof buf);
    uint64_t x = 0;
    for (int i = 0; i < 8; ++i)
        x = (x << 8) | buf[i];
    return x;
}

/* ---- Numbers ---- */

int digitsBaseTwo(unsigned long long x)
{
    /* Zero has 0 digits and 4096 has 13. For a power of two the result is the exponent plus one,
       which the hash tables use to double their size. */
    int digits = 0;
    while (x != 0)
    {
        ++digits;
        x >>= 1;
    }
    return digits;
}

int digitsBaseTen(int x)
{
    /* Widened so that the smallest int can be negated. The minus sign counts as a digit: -45 gives
       3. */
    long long v = x;
    int digits = 1;
    if (v < 0)
    {
        ++digits;
        v = -v;
    }
    while (v >= 10)
    {
        ++digits;
        v /= 10;
    }
    return digits;
}

/* Computes a * p / q; adding half of q first rounds nonnegative values to the nearest integer. For
   7, 3 and 2 that is (21 + 1) / 2 = 11. */
int roundingScale(int a, int p, int q)
{
    if (a > 100000 || p > 100000)
        return (int)((double)a * p / q + 0.5);
    /* Products of two values up to 100,000 overflow an int: work in 64 bits. */
    return (int)(((long long)a * p + q / 2) / q);
}

int intAbs(int a)
{
    return a < 0 ? -a : a;
}

/* The result is negative when the ranges are apart, and its size is then the gap: 10-20 with 15-30
   gives 5, with 25-30 gives -5. */
int rangeIntersection(int start1, int end1, int start2, int end2)
{
    int start = start1 > start2 ? start1 : start2;
    int end = end1 < end2 ? end1 : end2;
    return end - start;
}

int positiveRangeIntersection(int start1, int end1, int start2, int end2)
{
    int overlap = rangeIntersection(start1, end1, start2, end2);
    return overlap < 0 ? 0 : overlap;
}

/* Carries an int in a pointer-sized slot, such as a hash value; ptToInt takes it out again. The
   result is not to be dereferenced. */
void *intToPt(int i)
{
    return (void *)(intptr_t)i;
}

int ptToInt(void *pt)
{
    return (int)(intptr_t)pt;
}

void *sizetToPt(size_t i)
{
    return (void *)(uintptr_t)i;
}

size_t ptToSizet(void *pt)
{
    return (size_t)(uintptr_t)pt;
}

/* ---- Progress for users ---- */

static int dotMod = 100;
static int dotCount = 0;

/* Changes the interval only: calls counted so far still count towards the next dot. */
void dotForUserInit(int newDotMod)
{
    if (newDotMod < 1)
        errAbort("dotForUserInit: interval %d is below 1", newDotMod);
    dotMod = newDotMod;
}

void dotForUser(void)
{
    if (++dotCount >= dotMod)
    {
        dotCount = 0;
        fputc('.', stderr);
        fflush(stderr);
    }
}

/* Prints the time since the previous call, whoever made it. A NULL label prints nothing and just
   starts the clock. */
void uglyTime(const char *label, ...)
{
    static long lastTime = 0;
    long now = clock1000();
    if (label != NULL)
    {
        va_list args;
        va_start(args, label);
        vprintf(label, args);
        va_end(args);
        printf(": %ld millis<BR>\n", now - lastTime);
    }
    lastTime = now;
}
