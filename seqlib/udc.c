/* udc - URL data cache: random-access reads through a per-user block cache. */
#include "udc.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "bits.h"
#include "common.h"
#include "dystring.h"
#include "errabort.h"
#include "fileio.h"
#include "memalloc.h"
#include "osunix.h"
#include "portable.h"
#include "verbose.h"

/* The 64 header bytes are 28 bytes of fields (4 + 4 + 8 + 8 + 4) and 36 reserved bytes; the block
   bits start right after them. udcNewCreateBitmapAndSparse and udcBitmapOpen must agree on this
   layout. */
enum
{
    bitmapHeaderSize = 64,
    /* Longest byte range udcRead passes to one udcCachePreload call. It bounds the buffer of a
       single fetch and keeps the sizes that are cast to int small. */
    maxPieceSize = 256 * 1024,
    slowPieceSize = 1024,
};

/* Owned by this module; null until udcDefaultDir or udcSetDefaultDir fills it. */
static char *defaultDir = NULL;

/* Works out the directory on the first call and keeps it, so later changes to TMPDIR are not seen.
   The caller must not free the result, which stays valid until udcSetDefaultDir replaces it. */
const char *udcDefaultDir(void)
{
    if (defaultDir == NULL)
    {
        const char *tmp = getenv("TMPDIR");
        /* A relative TMPDIR would make the cache depend on the current directory, so it is ignored
           like an unset one. */
        if (tmp == NULL || tmp[0] != '/')
            tmp = "/tmp";
        char path[PATH_MAX];
        /* The effective user id gives each user a separate root, for example /tmp/udcCache-1000,
           as checkCacheRoot refuses a directory that belongs to another user. */
        safef(path, sizeof path, "%s/udcCache-%u", tmp, (unsigned)geteuid());
        defaultDir = cloneString(path);
    }
    return defaultDir;
}

/* Frees the previous string, so pointers obtained earlier from udcDefaultDir become invalid. */
void udcSetDefaultDir(const char *path)
{
    freeMem(defaultDir);
    defaultDir = cloneString(path);
}

/* ---- Protocols ---- */

/* Refuses a local URL that is not an absolute path free of relative parts;
 * returns the path. */
static const char *assertLocalUrl(const char *url)
{
    if (startsWith("local:", url))
        url += strlen("local:");
    if (url[0] != '/')
        errAbort("Local urls must start at /");
    /* The test for two dots is a plain substring search, so a name such as /data/a..b is refused
       as well. */
    if (strstr(url, "..") != NULL || strchr(url, '~') != NULL || strstr(url, "//") != NULL ||
        strstr(url, "/./") != NULL || endsWith(url, "/."))
        errAbort("relative paths not allowed in local urls (%s)", url);
    return url;
}

/* Returns 1 and fills info for a regular file. Otherwise returns 0 with errno set, either by stat
   or below, and leaves info untouched; udcFileOpen looks at that errno for its message. */
static int infoOfPath(const char *path, struct udcRemoteFileInfo *info)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    if (!S_ISREG(st.st_mode))
    {
        /* Only a regular file is cached; a folder gets the reason why not. */
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return 0;
    }
    info->updateTime = st.st_mtime;
    info->size = (uint64_t)st.st_size;
    return 1;
}

/* Ends the process after a failed open, seek or read of path while
 * fetching: the warning first, then the system's reason for the error. */
static void fetchFailed(const char *who, int size, uint64_t offset, const char *path)
    __attribute__((noreturn));
static void fetchFailed(const char *who, int size, uint64_t offset, const char *path)
{
    int err = errno; /* the warning's own output may change errno */
    warn("%s failed to fetch %d bytes at %lld", who, size, (long long)offset);
    errno = err;
    errnoAbort("file %s", path);
}

/* Reads size bytes at offset of path in pieces of at most pieceSize bytes,
 * pausing pauseMs before each; who names the caller in the failure text. */
static int readPathData(const char *path, uint64_t offset, int size, void *buffer, int pieceSize,
                        int pauseMs, const char *who)
{
    /* A failed open and a failed seek share one exit because both leave their reason in errno for
       fetchFailed. */
    FILE *f = fopen(path, "rb");
    if (f == NULL || fseeko(f, (off_t)offset, SEEK_SET) != 0)
        fetchFailed(who, size, offset, path);
    int done = 0;
    while (done < size)
    {
        /* The last piece is cut to what remains: 2500 bytes in pieces of 1024 are read as 1024,
           1024 and 452. */
        int want = size - done < pieceSize ? size - done : pieceSize;
        if (pauseMs > 0)
            sleep1000(pauseMs);
        size_t got = fread((char *)buffer + done, 1, (size_t)want, f);
        if (pauseMs > 0)
            verbose(2, "slowly read %d bytes\n", (int)got);
        /* A piece cut short by a failed read ends the fetch even when the
         * stream would read on: the error is never passed over. */
        if (ferror(f))
            fetchFailed(who, size, offset, path);
        /* End of file is no error here: the short count goes back to fetchBlocks, which compares
           it with the size it asked for. */
        if (got == 0)
            break;
        done += (int)got;
    }
    fclose(f);
    return done;
}

static int udcInfoViaLocal(const char *url, struct udcRemoteFileInfo *info)
{
    verbose(2, "checking remote info on %s\n", url);
    return infoOfPath(assertLocalUrl(url), info);
}

/* Reads everything as one piece without pauses. The piece size stays at least 1 even for an empty
   request. */
static int udcDataViaLocal(const char *url, uint64_t offset, int size, void *buffer)
{
    verbose(2, "reading remote data - %d bytes at %lld - on %s\n", size, (long long)offset, url);
    return readPathData(assertLocalUrl(url), offset, size, buffer, size > 0 ? size : 1, 0,
                        "udcDataViaLocal");
}

/* Drops the protocol up to the first colon, so slow:/data/x becomes /data/x, and then applies the
   same path rules as the local protocol. */
static const char *slowPath(const char *url)
{
    const char *colon = strchr(url, ':');
    return assertLocalUrl(colon != NULL ? colon + 1 : url);
}

/* Behaves as the local check after a delay of half a second, which imitates a distant server. */
static int udcInfoViaSlow(const char *url, struct udcRemoteFileInfo *info)
{
    verbose(2, "slow checking remote info on %s\n", url);
    sleep1000(500);
    return infoOfPath(slowPath(url), info);
}

/* Fetches 1024 bytes at a time with a pause of 250 ms before each piece, so 2500 bytes cost three
   pauses. */
static int udcDataViaSlow(const char *url, uint64_t offset, int size, void *buffer)
{
    verbose(2, "slow reading remote data - %d bytes at %lld - on %s\n", size, (long long)offset,
            url);
    return readPathData(slowPath(url), offset, size, buffer, slowPieceSize, 250, "udcDataViaSlow");
}

/* Plain paths do not come here: openTransparent gives them no protocol and collects size and time
   itself. A URL that spells out the transparent protocol does reach this function and ends the
   process. */
static int udcInfoViaTransparent(const char *url, struct udcRemoteFileInfo *info)
{
    (void)url;
    (void)info;
    errAbort("Internal error %s %d", __FILE__, __LINE__);
}

static int udcDataViaTransparent(const char *url, uint64_t offset, int size, void *buffer)
{
    (void)url;
    (void)offset;
    (void)size;
    (void)buffer;
    errAbort("Internal error %s %d", __FILE__, __LINE__);
}

/* Picks the pair of functions that a protocol name stands for; an unsupported name ends the
   process. The caller owns the record, and udcFileClose frees it once it is attached to a file. */
static struct udcProtocol *udcProtNew(const char *protocol)
{
    struct udcProtocol *prot = needMem(sizeof *prot);
    if (strcmp(protocol, "local") == 0)
    {
        prot->fetchData = udcDataViaLocal;
        prot->fetchInfo = udcInfoViaLocal;
    }
    else if (strcmp(protocol, "slow") == 0)
    {
        prot->fetchData = udcDataViaSlow;
        prot->fetchInfo = udcInfoViaSlow;
    }
    else if (strcmp(protocol, "transparent") == 0)
    {
        prot->fetchData = udcDataViaTransparent;
        prot->fetchInfo = udcInfoViaTransparent;
    }
    else if (strcmp(protocol, "http") == 0 || strcmp(protocol, "https") == 0)
        errAbort("http not supported");
    else if (strcmp(protocol, "ftp") == 0)
        errAbort("ftp not supported");
    else
        errAbort("Unrecognized protocol %s in udcProtNew", protocol);
    return prot;
}

/* ---- Names ---- */

void udcParseUrl(const char *url, char **retProtocol, char **retRest, char **retColon)
{
    /* With no colon only retColon is set, to null, so callers must test it before they touch the
       other two results. */
    const char *colon = strchr(url, ':');
    *retColon = (char *)colon;
    if (colon == NULL)
        return;
    /* Protocol and rest share this one allocation: slow:/data/x becomes "slow", a zero byte and
       "/data/x". Freeing the protocol therefore ends the life of rest too. */
    char *protocol = cloneString(url);
    protocol[colon - url] = 0;
    *retProtocol = protocol;
    *retRest = protocol + (colon - url) + 1;
}

/* Characters kept as they are in cache names; every other byte becomes Q
 * and two upper-case hexadecimal digits. */
static int qEscaped(unsigned char c)
{
    /* Q itself is escaped because it introduces an escape; otherwise two different names could get
       the same encoding. The slash is kept, so the path's folders become folders in the cache. */
    int kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z' && c != 'Q') ||
               (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '/';
    return !kept;
}

/* Returns a new string that the caller frees. For example "a Q" becomes "aQ20Q51". */
static char *qEncode(const char *s)
{
    struct dyString *dy = newDyString(0);
    for (const unsigned char *p = (const unsigned char *)s; *p != 0; ++p)
    {
        if (qEscaped(*p))
            dyStringPrintf(dy, "Q%02X", *p);
        else
            dyStringAppendC(dy, (char)*p);
    }
    return dyStringCannibalize(&dy);
}

static char *fileNameInCacheDir(const char *cacheDir, const char *name)
{
    /* The 2 extra bytes hold the slash and the terminating zero. */
    size_t size = strlen(cacheDir) + strlen(name) + 2;
    char *path = needMem(size);
    safef(path, (int)size, "%s/%s", cacheDir, name);
    return path;
}

void udcPathAndFileNames(struct udcFile *file, const char *cacheDir, const char *protocol,
                         const char *rest)
{
    /* Without this the slashes after the protocol would give empty path parts: /data/a.2bit under
       the root /tmp/c with protocol local becomes /tmp/c/local/data/a.2bit. */
    while (*rest == '/')
        ++rest;
    /* A user part before the host is left out of the name. */
    const char *at = strchr(rest, '@');
    const char *slash = strchr(rest, '/');
    /* An at sign counts as the end of a user part only before the first slash; a later one belongs
       to a file name and is encoded as Q40. */
    if (at != NULL && (slash == NULL || at < slash))
        rest = at + 1;
    char *encoded = qEncode(rest);
    /* The 3 extra bytes are two slashes and the terminating zero. */
    size_t size = strlen(cacheDir) + strlen(protocol) + strlen(encoded) + 3;
    file->cacheDir = needMem(size);
    safef(file->cacheDir, (int)size, "%s/%s/%s", cacheDir, protocol, encoded);
    freeMem(encoded);
    /* Each source gets a directory of its own, named after it, in which these two fixed names hold
       its block bits and its data. */
    file->bitmapFileName = fileNameInCacheDir(file->cacheDir, "bitmap");
    file->sparseFileName = fileNameInCacheDir(file->cacheDir, "sparseData");
}

/* Computes the names only: nothing is created and the files need not exist. The list has the
   bitmap first, then the sparse file, and belongs to the caller. */
struct slName *udcFileCacheFiles(const char *url, const char *cacheDir)
{
    char *protocol, *rest, *colon;
    udcParseUrl(url, &protocol, &rest, &colon);
    if (colon == NULL)
        return NULL; /* a plain path has no cache files */
    /* A temporary record on the stack, used to share the naming code with udcFileMayOpen; just its
       three name fields are allocated and released again below. */
    struct udcFile file = {0};
    udcPathAndFileNames(&file, cacheDir, protocol, rest);
    struct slName *list = NULL;
    slNameAddTail(&list, file.bitmapFileName);
    slNameAddTail(&list, file.sparseFileName);
    freeMem(file.cacheDir);
    freeMem(file.bitmapFileName);
    freeMem(file.sparseFileName);
    freeMem(protocol);
    return list;
}

/* ---- The cache root and directories ---- */

/* Creates the cache root when missing (mode 0700) and refuses one that is
 * a symbolic link, is no directory, belongs to another user or can be
 * written by others: nobody else may place files or links in a cache. */
static void checkCacheRoot(const char *root)
{
    /* Tries the root itself first and builds its parents only when one is missing. Other failures,
       including a root that already exists, are left to the lstat check below. */
    if (mkdir(root, 0700) != 0 && errno == ENOENT)
    {
        char *parent = cloneString(root);
        char *slash = strrchr(parent, '/');
        /* A slash at the first position means the parent is the file system root, which needs no
           creating. */
        if (slash != NULL && slash != parent)
        {
            *slash = 0;
            makeDirsOnPath(parent);
        }
        freeMem(parent);
        if (mkdir(root, 0700) != 0 && errno != EEXIST)
            errnoAbort("Couldn't make cache directory %s", root);
    }
    struct stat st;
    /* lstat looks at a symbolic link itself, so a link to a directory fails the directory test
       below; stat would follow it and let it pass. */
    if (lstat(root, &st) != 0)
        errnoAbort("Couldn't make cache directory %s", root);
    /* The mask 022 covers write permission for group and others: modes 0700 and 0755 pass, 0775
       does not. */
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0)
        errAbort("cache directory %s is not a private directory of this user", root);
}

/* Creates the directories of path below root (mode 0700) without
 * following a symbolic link anywhere below the root. */
static void makeCacheDirs(const char *root, const char *path)
{
    /* Each level is created and opened relative to the descriptor of the level above, so replacing
       an upper directory while this runs cannot redirect the lower ones. */
    int fd = open(root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        errnoAbort("Couldn't open cache directory %s", root);
    /* Skips the root by length alone, so path must begin with root, as udcPathAndFileNames makes
       it. */
    char *copy = cloneString(path + strlen(root));
    char *save = NULL;
    for (char *part = strtok_r(copy, "/", &save); part != NULL; part = strtok_r(NULL, "/", &save))
    {
        if (strcmp(part, ".") == 0 || strcmp(part, "..") == 0)
            errAbort("relative part in cache path %s", path);
        /* An existing entry is accepted here whatever its kind; the openat that follows rejects it
           if it is a link or not a directory. */
        if (mkdirat(fd, part, 0700) != 0 && errno != EEXIST)
            errnoAbort("Couldn't make directory %s in %s", part, path);
        int next = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            errnoAbort("Couldn't open directory %s in %s", part, path);
        close(fd);
        fd = next;
    }
    freeMem(copy);
    close(fd);
}

/* Opens a cache file without following a symbolic link; null when it does
 * not exist. */
static FILE *openCacheFile(const char *path)
{
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno == ENOENT)
            return NULL;
        errnoAbort("Couldn't open %s", path);
    }
    /* Opens for reading and writing without truncating, since both cached data and block bits are
       updated in place. A symbolic link gives an error other than ENOENT and so aborts instead of
       returning null. */
    FILE *f = fdopen(fd, "rb+");
    if (f == NULL)
        errnoAbort("Couldn't open %s", path);
    return f;
}

/* Creates a cache file exclusively; null when another process made it
 * first. */
static FILE *createCacheFile(const char *path)
{
    /* O_EXCL makes creation the point where competing processes are told apart: one gets the file,
       the others see EEXIST. */
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        if (errno == EEXIST)
            return NULL;
        errnoAbort("Couldn't create %s", path);
    }
    FILE *f = fdopen(fd, "wb+");
    if (f == NULL)
        errnoAbort("Couldn't create %s", path);
    return f;
}

/* ---- The bitmap ---- */

static uint64_t blockCountOf(uint64_t size)
{
    /* Rounds up so that a partial last block counts: one byte more than a full block gives 2
       blocks, and size 0 gives none. */
    return (size + UDC_BLOCK_SIZE - 1) / UDC_BLOCK_SIZE;
}

static uint64_t bitmapBytesOf(uint64_t size)
{
    /* One bit for each block, rounded up to whole bytes: 9 blocks need 2 bytes. */
    return (blockCountOf(size) + 7) / 8;
}

static void udcBitmapClose(struct udcBitmap **pBits)
{
    struct udcBitmap *bits = *pBits;
    if (bits == NULL)
        return;
    carefulClose(&bits->f);
    freez(pBits);
}

/* Reads the header and leaves the stream at the first byte of block bits, where udcFileMayOpen
   continues reading. Returns null when the file does not exist; a wrong signature or a short
   header ends the process. */
static struct udcBitmap *udcBitmapOpen(const char *fileName)
{
    FILE *f = openCacheFile(fileName);
    if (f == NULL)
        return NULL;
    struct udcBitmap *bits = needMem(sizeof *bits);
    bits->f = f;
    uint32_t sig;
    mustRead(f, &sig, sizeof sig);
    /* A signature that matches after swapping shows a header written in the other byte order. The
       block bits behind it are handled as single bytes and need no swapping. */
    if (sig == byteSwap32(UDC_BITMAP_SIG))
        bits->isSwapped = 1;
    else if (sig != UDC_BITMAP_SIG)
        errAbort("%s is not a udcBitmap file", fileName);
    bits->blockSize = readBits32(f, bits->isSwapped);
    bits->remoteUpdate = (time_t)readBits64(f, bits->isSwapped);
    bits->fileSize = readBits64(f, bits->isSwapped);
    bits->version = readBits32(f, bits->isSwapped);
    char reserved[bitmapHeaderSize - 28];
    mustRead(f, reserved, sizeof reserved);
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
        errnoAbort("Couldn't stat %s", fileName);
    bits->localUpdate = st.st_mtime;
    bits->localAccess = st.st_atime;
    return bits;
}

static void writeBits32Native(FILE *f, uint32_t val)
{
    mustWrite(f, &val, sizeof val);
}

static void writeBits64Native(FILE *f, uint64_t val)
{
    mustWrite(f, &val, sizeof val);
}

/* Builds an empty cache: the sparse file first and then the bitmap, so a
 * bitmap that exists always has its data file. */
static void udcNewCreateBitmapAndSparse(struct udcFile *file, time_t remoteUpdate,
                                        uint64_t remoteSize, uint32_t version)
{
    /* An existing sparse file is kept as it is. Its content does not matter at this point, since
       the new bitmap marks no block as present. */
    FILE *sparse = createCacheFile(file->sparseFileName);
    if (sparse != NULL)
        carefulClose(&sparse);
    FILE *f = createCacheFile(file->bitmapFileName);
    if (f == NULL)
        return; /* another process built it meanwhile */
    /* The fields go out in the order in which udcBitmapOpen reads them, in native byte order. */
    writeBits32Native(f, UDC_BITMAP_SIG);
    writeBits32Native(f, UDC_BLOCK_SIZE);
    writeBits64Native(f, (uint64_t)remoteUpdate);
    writeBits64Native(f, remoteSize);
    writeBits32Native(f, version);
    char zero[bitmapHeaderSize - 28] = {0};
    mustWrite(f, zero, sizeof zero);
    if (ftello(f) != bitmapHeaderSize)
        errAbort("Internal error %s %d", __FILE__, __LINE__);
    /* A zero bit means the block has not been fetched, so the cache starts with nothing present. A
       source of size 0 gets no bitmap bytes at all. */
    uint64_t bitBytes = bitmapBytesOf(remoteSize);
    char buf[4096] = {0};
    while (bitBytes > 0)
    {
        size_t n = bitBytes < sizeof buf ? (size_t)bitBytes : sizeof buf;
        mustWrite(f, buf, n);
        bitBytes -= n;
    }
    carefulClose(&f);
}

static void removeCacheFile(const char *path)
{
    if (unlink(path) != 0 && errno != ENOENT)
        errnoAbort("Couldn't remove %s", path);
}

/* Opens the file's bitmap, building it (again) when it is missing or
 * describes another version of the source. */
static struct udcBitmap *openOrBuildBitmap(struct udcFile *file)
{
    struct udcBitmap *bits = udcBitmapOpen(file->bitmapFileName);
    /* The cache is reused only if both the time and the size of the source still match, so a
       change in either discards it. */
    if (bits != NULL && bits->remoteUpdate == file->updateTime && bits->fileSize == file->size)
        return bits;
    uint32_t version = 0;
    if (bits != NULL)
    {
        /* The higher number lets a process that still has the old cache open notice the
           replacement: udcCachePreload compares it with the bitmapVersion kept at opening. */
        version = bits->version + 1;
        udcBitmapClose(&bits);
        /* The bitmap goes first, so that no bitmap is left describing a sparse file that has been
           removed. */
        removeCacheFile(file->bitmapFileName);
        removeCacheFile(file->sparseFileName);
        verbose(2, "removing stale version, new version %d\n", (int)version);
    }
    udcNewCreateBitmapAndSparse(file, file->updateTime, file->size, version);
    /* Reads the file back instead of trusting the values passed in, because another process may
       have created it. */
    bits = udcBitmapOpen(file->bitmapFileName);
    if (bits == NULL)
        errAbort("Internal error %s %d", __FILE__, __LINE__);
    return bits;
}

/* ---- Opening and closing ---- */

static struct udcFile *openTransparent(const char *url)
{
    /* For a plain path fSparse is the source file itself and the whole file counts as cached, so
       udcRead goes directly to it and never needs a protocol or a bitmap. */
    struct udcFile *file = needMem(sizeof *file);
    file->url = cloneString(url);
    file->protocol = cloneString("transparent");
    file->fSparse = mustOpen(url, "rb");
    struct stat st;
    if (fstat(fileno(file->fSparse), &st) != 0)
        errnoAbort("Couldn't stat %s", url);
    file->size = (uint64_t)st.st_size;
    file->updateTime = st.st_mtime;
    file->startData = 0;
    file->endData = file->size;
    return file;
}

/* Returns null when the protocol's info check fails, with errno as that check left it. Failures in
   the cache itself end the process. */
struct udcFile *udcFileMayOpen(const char *url, const char *cacheDir)
{
    verbose(2, "udcfileOpen(%s, %s)\n", url, cacheDir);
    char *protocol, *rest, *colon;
    udcParseUrl(url, &protocol, &rest, &colon);
    if (colon == NULL)
        return openTransparent(url);

    struct udcProtocol *prot = udcProtNew(protocol);
    struct udcRemoteFileInfo info = {0};
    if (!prot->fetchInfo(url, &info))
    {
        freeMem(prot);
        freeMem(protocol);
        return NULL;
    }
    struct udcFile *file = needMem(sizeof *file);
    file->url = cloneString(url);
    file->protocol = cloneString(protocol);
    file->prot = prot;
    file->updateTime = info.updateTime;
    file->size = info.size;
    udcPathAndFileNames(file, cacheDir, protocol, rest);
    /* Comes after the names are built, because rest points into the same allocation. */
    freeMem(protocol);

    /* The root must be checked before anything is created below it, and the directories must exist
       before the cache files can be made. */
    checkCacheRoot(cacheDir);
    makeCacheDirs(cacheDir, file->cacheDir);
    struct udcBitmap *bits = openOrBuildBitmap(file);
    file->bitmapVersion = bits->version;
    /* An empty source has no bitmap byte to read. */
    if (file->size > 0)
    {
        /* A cached prefix can be read without the bitmap. */
        unsigned char first;
        mustRead(bits->f, &first, 1);
        uint64_t blocks = blockCountOf(file->size);
        int limit = blocks < 8 ? (int)blocks : 8;
        int leading = 0;
        /* The first block is the highest bit. A first byte of 0xE0 has three leading ones, so the
           first three blocks are present, and a later set bit behind a gap is not used. Only this
           byte is examined, so the prefix covers at most 8 blocks. */
        while (leading < limit && (first & (0x80 >> leading)) != 0)
            ++leading;
        file->startData = 0;
        file->endData = (uint64_t)leading * UDC_BLOCK_SIZE;
        /* The last block may be partial, and the window must not reach past the end of the source. */
        if (file->endData > file->size)
            file->endData = file->size;
    }
    udcBitmapClose(&bits);
    file->fSparse = openCacheFile(file->sparseFileName);
    if (file->fSparse == NULL)
        errAbort("Couldn't open %s", file->sparseFileName);
    return file;
}

struct udcFile *udcFileOpen(const char *url, const char *cacheDir)
{
    /* Cleared so that an EISDIR left from an earlier call is not taken for this one's reason. */
    errno = 0;
    struct udcFile *file = udcFileMayOpen(url, cacheDir);
    if (file == NULL)
    {
        if (errno == EISDIR)
            errnoAbort("Couldn't open %s", url);
        errAbort("Couldn't open %s", url);
    }
    return file;
}

/* Accepts a null file. The allocations and the stream are released before the record, and the
   caller's pointer is then set to null. */
void udcFileClose(struct udcFile **pFile)
{
    struct udcFile *file = *pFile;
    if (file == NULL)
        return;
    freeMem(file->url);
    freeMem(file->protocol);
    freeMem(file->prot);
    freeMem(file->cacheDir);
    freeMem(file->bitmapFileName);
    freeMem(file->sparseFileName);
    carefulClose(&file->fSparse);
    freez(pFile);
}

/* ---- Reading ---- */

static void readSparse(struct udcFile *file, uint64_t offset, void *buf, uint64_t size)
{
    /* Uses the absolute position each time, because fetchBlocks moves the same stream when it
       stores new data. */
    if (fseeko(file->fSparse, (off_t)offset, SEEK_SET) != 0)
        errnoAbort("Couldn't seek to %lld in %s", (long long)offset, file->url);
    mustRead(file->fSparse, buf, (size_t)size);
}

static void seekOrAbort(FILE *f, uint64_t offset, const char *name)
{
    if (fseeko(f, (off_t)offset, SEEK_SET) != 0)
        errnoAbort("Couldn't seek to %lld in %s", (long long)offset, name);
}

/* Fetches blocks [startBlock, endBlock) from the source into the sparse
 * file. */
static void fetchBlocks(struct udcFile *file, uint64_t startBlock, uint64_t endBlock)
{
    uint64_t start = startBlock * UDC_BLOCK_SIZE;
    uint64_t end = endBlock * UDC_BLOCK_SIZE;
    /* The last block ends where the source ends: for a source of two and a half blocks, fetching
       [2, 3) asks for half a block. */
    if (end > file->size)
        end = file->size;
    int size = (int)(end - start);
    char *buf = needLargeMem((size_t)size);
    int got = file->prot->fetchData(file->url, start, size, buf);
    /* A short fetch aborts before anything is written, so no incomplete block can be marked as
       present. */
    if (got != size)
        errAbort("udc couldn't read %d bytes from %s, did read %d", size, file->url, got);
    seekOrAbort(file->fSparse, start, file->sparseFileName);
    mustWrite(file->fSparse, buf, (size_t)size);
    freeMem(buf);
}

/* Makes sure blocks of bytes [start, end) are in the sparse file; false when
 * the cache was rebuilt by another process since this file was opened. */
static int udcCachePreload(struct udcFile *file, uint64_t start, uint64_t end)
{
    /* The bitmap is opened anew on each call, which shows both a rebuilt cache and blocks that
       other processes have fetched since. */
    struct udcBitmap *bits = udcBitmapOpen(file->bitmapFileName);
    if (bits == NULL || bits->version != file->bitmapVersion)
    {
        verbose(2, "udcCachePreload version check failed %d vs %d",
                bits != NULL ? (int)bits->version : -1, (int)file->bitmapVersion);
        verbose(2, "udcCachePreload failed");
        udcBitmapClose(&bits);
        return 0;
    }
    /* Widens the byte range to whole blocks, the unit in which the bitmap records data: start
       rounds down and end rounds up. */
    uint64_t startBlock = start / UDC_BLOCK_SIZE;
    uint64_t endBlock = (end + UDC_BLOCK_SIZE - 1) / UDC_BLOCK_SIZE;
    /* Takes just the bitmap bytes that cover the blocks. Blocks [10, 19) lie in bytes [1, 3), so 2
       bytes are read, and the range becomes bits [2, 11) of that buffer. */
    uint64_t startByte = startBlock / 8;
    uint64_t endByte = (endBlock + 7) / 8;
    int byteCount = (int)(endByte - startByte);
    Bits *b = needMem((size_t)byteCount);
    seekOrAbort(bits->f, bitmapHeaderSize + startByte, file->bitmapFileName);
    mustRead(bits->f, b, (size_t)byteCount);

    int first = (int)(startBlock - 8 * startByte);
    int last = (int)(endBlock - 8 * startByte);
    int fetched = 0;
    /* Each run of missing blocks is fetched with one request. With startByte 1 and bits 5 to 7
       clear in [2, 11), blocks [13, 16) are fetched together; the next search starts at bit 8. */
    for (int ix = bitFindClear(b, first, last); ix < last; ix = bitFindClear(b, ix, last))
    {
        int runEnd = bitFindSet(b, ix, last);
        fetchBlocks(file, 8 * startByte + (uint64_t)ix, 8 * startByte + (uint64_t)runEnd);
        bitSetRange(b, ix, runEnd - ix);
        ix = runEnd;
        fetched = 1;
    }
    if (fetched)
    {
        /* The data must be in the sparse file before any bit announces it. */
        if (fflush(file->fSparse) != 0)
            errnoAbort("Couldn't write %s", file->sparseFileName);
        /* The seek returns to the bytes read above, and C also requires one between reading and
           writing on the same stream. */
        seekOrAbort(bits->f, bitmapHeaderSize + startByte, file->bitmapFileName);
        mustWrite(bits->f, b, (size_t)byteCount);
        if (fflush(bits->f) != 0)
            errnoAbort("Couldn't write %s", file->bitmapFileName);
    }
    freeMem(b);

    uint64_t rangeStart = startBlock * UDC_BLOCK_SIZE;
    uint64_t rangeEnd = endBlock * UDC_BLOCK_SIZE;
    if (rangeEnd > file->size)
        rangeEnd = file->size;
    /* The window [startData, endData) must be free of gaps. A range that overlaps or touches it
       extends it; with window [0, 100) a range [100, 200) gives [0, 200). */
    if (rangeStart <= file->endData && rangeEnd >= file->startData)
    {
        if (rangeStart < file->startData)
            file->startData = rangeStart;
        if (rangeEnd > file->endData)
            file->endData = rangeEnd;
    }
    else
    {
        /* A range apart from the window replaces it, since joining them would claim the gap as
           cached. Blocks of the old window stay marked in the bitmap. */
        file->startData = rangeStart;
        file->endData = rangeEnd;
    }
    udcBitmapClose(&bits);
    return 1;
}

/* Returns the number of bytes read, cut at the end of the source, and moves the offset by it.
   Returns 0 without moving when the offset is at or past the end, or when the cache was rebuilt
   meanwhile. */
uint64_t udcRead(struct udcFile *file, void *buf, uint64_t size)
{
    uint64_t start = file->offset;
    if (start > file->size)
        return 0;
    uint64_t end = start + size;
    /* The second test catches a sum that wrapped around for a very large size; such a request also
       reads up to the end. */
    if (end > file->size || end < start)
        end = file->size;
    if (end == start)
        return 0;
    /* A range inside the known window needs no look at the bitmap, which keeps small sequential
       reads cheap. */
    if (!(start >= file->startData && end <= file->endData))
    {
        /* A read of 600 KB is loaded as 256, 256 and 88 KB. Pieces loaded before a failure stay in
           the cache for later reads. */
        for (uint64_t s = start; s < end; s += maxPieceSize)
        {
            uint64_t e = s + maxPieceSize < end ? s + maxPieceSize : end;
            if (!udcCachePreload(file, s, e))
                return 0;
        }
    }
    readSparse(file, start, buf, end - start);
    file->offset = end;
    return end - start;
}

void udcMustRead(struct udcFile *file, void *buf, uint64_t size)
{
    /* A rebuilt cache gives 0 bytes and so ends the process here, just as reading past the end
       does. */
    uint64_t got = udcRead(file, buf, size);
    if (got < size)
        errAbort("udc couldn't read %d bytes from %s, did read %d", (int)size, file->url, (int)got);
}

/* Reading past the end aborts, so the result is a byte from 0 to 255 and there is no end-of-file
   value to test for. */
int udcGetChar(struct udcFile *file)
{
    unsigned char c;
    udcMustRead(file, &c, 1);
    return c;
}

uint16_t udcReadBits16(struct udcFile *file, int isSwapped)
{
    uint16_t val;
    udcMustRead(file, &val, sizeof val);
    return isSwapped ? byteSwap16(val) : val;
}

uint32_t udcReadBits32(struct udcFile *file, int isSwapped)
{
    uint32_t val;
    udcMustRead(file, &val, sizeof val);
    return isSwapped ? byteSwap32(val) : val;
}

uint64_t udcReadBits64(struct udcFile *file, int isSwapped)
{
    uint64_t val;
    udcMustRead(file, &val, sizeof val);
    return isSwapped ? byteSwap64(val) : val;
}

/* Reads up to and including the zero byte, which leaves the offset behind it. The caller frees the
   string; a source that ends before a zero byte ends the process. */
char *udcReadStringAndZero(struct udcFile *file)
{
    struct dyString *dy = newDyString(0);
    int c;
    while ((c = udcGetChar(file)) != 0)
        dyStringAppendC(dy, (char)c);
    return dyStringCannibalize(&dy);
}

void udcSeek(struct udcFile *file, uint64_t offset)
{
    /* No check and no input or output happen here; an offset past the end shows up as 0 bytes from
       the next udcRead. */
    file->offset = offset;
}

uint64_t udcTell(struct udcFile *file)
{
    return file->offset;
}

/* ---- Cleanup ---- */

struct cacheEntry
{
    /* A copy, because the name inside a dirent does not outlast later readdir calls. */
    char *name;
    struct stat st;
};

static int cacheEntryCmp(const void *va, const void *vb)
{
    return strcmp(((const struct cacheEntry *)va)->name, ((const struct cacheEntry *)vb)->name);
}

/* Walks the directory open as dirFd (which it closes), entries in name
 * order, never following a symbolic link; returns the bytes counted. */
static uint64_t rCleanup(int dirFd, time_t deleteTime, int testOnly)
{
    DIR *dir = fdopendir(dirFd);
    if (dir == NULL)
    {
        close(dirFd);
        return 0;
    }
    /* The listing is completed before anything is removed, so deletions cannot disturb readdir,
       and the sizes remain known after the files are gone. */
    struct cacheEntry *entries = NULL;
    size_t count = 0, capacity = 0;
    struct dirent *de;
    while ((de = readdir(dir)) != NULL)
    {
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
            continue;
        struct stat st;
        /* An entry that vanished or cannot be examined is skipped, as other processes may be using
           the cache. */
        if (fstatat(dirFd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (count == capacity)
        {
            size_t more = capacity == 0 ? 16 : 2 * capacity;
            entries = needMoreMem(entries, capacity * sizeof *entries, more * sizeof *entries);
            capacity = more;
        }
        entries[count].name = cloneString(de->d_name);
        entries[count].st = st;
        ++count;
    }
    if (count > 0)
        qsort(entries, count, sizeof *entries, cacheEntryCmp);

    uint64_t results = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const char *name = entries[i].name;
        const struct stat *st = &entries[i].st;
        if (S_ISDIR(st->st_mode))
        {
            int sub = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                continue;
            uint64_t inside = rCleanup(sub, deleteTime, testOnly);
            if (inside > 0)
            {
                /* Fails without harm while the directory still holds other entries, and its result
                   is ignored. */
                if (!testOnly)
                    unlinkat(dirFd, name, AT_REMOVEDIR); /* only when empty */
                results += inside + (uint64_t)st->st_size;
            }
        }
        else if (S_ISREG(st->st_mode) && strcmp(name, "bitmap") == 0)
        {
            /* The access time of the bitmap decides for the pair. The bitmap is unlinked first, so
               that it does not outlive its data. */
            if (st->st_atime < deleteTime)
            {
                results += (uint64_t)st->st_size;
                if (!testOnly)
                {
                    unlinkat(dirFd, "bitmap", 0);
                    unlinkat(dirFd, "sparseData", 0);
                }
            }
        }
        else if (S_ISREG(st->st_mode) && strcmp(name, "sparseData") == 0)
        {
            /* Name order puts bitmap before sparseData, so an expired bitmap has already made the
               total positive. The size comes from the listing, since the file may be unlinked by
               now. */
            if (results > 0)
                results += (uint64_t)st->st_size;
        }
    }
    for (size_t i = 0; i < count; ++i)
        freeMem(entries[i].name);
    freeMem(entries);
    /* Closes dirFd as well, so the descriptor must stay in use until all entries are handled. */
    closedir(dir);
    return results;
}

/* Returns the bytes counted as removable; with testOnly set it counts without deleting anything. */
uint64_t udcCleanup(const char *cacheDir, double maxDays, int testOnly)
{
    int fd = open(cacheDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        errnoAbort("Couldn't open cache directory %s", cacheDir);
    /* Fractions of a day work because the product is formed before the cast: 0.5 days gives 43200
       seconds. */
    time_t deleteTime = time(NULL) - (time_t)(maxDays * 86400);
    return rCleanup(fd, deleteTime, testOnly);
}
