#include "tulk/reference.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fileguard/file_guard.hpp"
#include "tulk/codes.hpp"
#include "tulk/console.hpp"

extern "C" {
#include "common.h"
#include "fileio.h"
#include "memalloc.h"
#include "twoBit.h"
}

namespace tulk {

std::vector<ChromosomeFile> gChromosomeFiles;
uint32_t gnChromosomes = 0;
uint64_t gnContigs = 0;
uint64_t gnReferencePositions = 0;
uint64_t gnReferenceSubstrings = 0;

namespace {

// The next character of a FASTA file, or EOF at its end; a failed read
// ends the run, so that it is never taken for the end of the file.
inline int nextByte(FILE* input, const char* path) {
  const int c = getc_unlocked(input);
  if (c == EOF && std::ferror(input)) readFailed(path, errno);
  return c;
}

// The rest of the current line, through its line end; EOF at the end of
// the file.
int skipLine(FILE* input, const char* path) {
  int c;
  while ((c = nextByte(input, path)) != EOF && c != '\n') {
  }
  return c;
}

bool hasReferenceExtension(const std::string& name) {
  return endMatches(name, ".fasta") || endMatches(name, ".fna") || endMatches(name, ".fa") ||
         endMatches(name, ".2bit");
}

void freeDnaSeq(struct dnaSeq* seq) {
  if (!seq) return;
  freeMem(seq->name);
  freeMem(seq->dna);
  freeMem(seq->mask);
  freeMem(seq);
}

}  // namespace

bool endMatches(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool eatFastaHeader(FILE* input, const char* path) {
  for (;;) {
    int c = nextByte(input, path);
    if (c == EOF) return false;
    if (c == '#') {
      skipLine(input, path);
      continue;
    }
    std::ungetc(c, input);
    return c == '>';
  }
}

void eatFastaTag(FILE* input, const char* path) {
  int c = nextByte(input, path);
  if (c == EOF) die("%s not fasta formatted.", path);
  if (c != '\n') skipLine(input, path);
}

std::string getFastaTag(FILE* input, const char* path) {
  std::string line;
  int c;
  while ((c = nextByte(input, path)) != EOF && c != '\n') line += static_cast<char>(c);
  std::string tag;
  for (size_t i = 1; i < line.size(); ++i) {
    char ch = line[i];
    if (ch == ' ' || ch == '\t' || ch == ',' || ch == '\r') break;
    tag += ch;
  }
  return tag;
}

std::string fileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ChromosomeFile::getFileName() const { return fileNameOf(filePath); }

void ChromosomeFile::addContig(std::string name, uint64_t length) {
  if (contigCount >= kMaxContigs)
    die("%s contains too many contigs (%d allowed; %d found).", filePath.c_str(),
        static_cast<int>(kMaxContigs), static_cast<int>(contigCount + 1));
  if (length > 0xffffffffu)
    die("Contig \"%s\" of %s is longer than 4294967295 bases.", name.c_str(), filePath.c_str());
  contigNames.push_back(std::move(name));
  contigLengths.push_back(static_cast<uint32_t>(length));
  totalLength += length;
  ++contigCount;
}

void ChromosomeFile::open(const std::string& path, bool isTwoBit) {
  filePath = path;
  twoBitFormat = isTwoBit;
  if (isTwoBit)
    open2Bit();
  else
    openFasta();
}

void ChromosomeFile::close() {
  filePath.clear();
  contigNames.clear();
  contigLengths.clear();
  contigCount = 0;
  totalLength = 0;
}

void ChromosomeFile::open2Bit() {
  struct twoBitFile* tbf = twoBitOpen(filePath.c_str());
  if (tbf->seqCount > kMaxContigs)
    die("%s contains too many contigs (%d allowed; %d found).", filePath.c_str(),
        static_cast<int>(kMaxContigs), static_cast<int>(tbf->seqCount));
  for (struct twoBitIndex* index = tbf->indexList; index; index = index->next)
    addContig(index->name, static_cast<uint64_t>(twoBitSeqSize(tbf, index->name)));
  twoBitClose(&tbf);
}

// A contig starts at every line that begins with '>'; its name is the rest
// of that line. Every other character but the line end is a position.
void ChromosomeFile::openFasta() {
  FILE* f = std::fopen(filePath.c_str(), "r");
  if (!f) die("Chromosome file \"%s\" not found.", filePath.c_str());
  bool atLineStart = true;
  bool inContig = false;
  uint64_t length = 0;
  std::string name;
  int c;
  while ((c = nextByte(f, filePath.c_str())) != EOF) {
    if (c == '\n') {
      atLineStart = true;
      continue;
    }
    if (atLineStart && c == '>') {
      if (inContig) addContig(std::move(name), length);
      name.clear();
      while ((c = nextByte(f, filePath.c_str())) != EOF && c != '\n') name += static_cast<char>(c);
      inContig = true;
      length = 0;
      atLineStart = true;
      continue;
    }
    atLineStart = false;
    if (inContig) ++length;
  }
  std::fclose(f);
  if (!inContig) die("Chromosome file \"%s\" not fasta formatted.", filePath.c_str());
  addContig(std::move(name), length);
}

std::vector<std::string> listReferenceFiles(const char* path) {
  if (!fileguard::is_directory(path)) return {path};
  std::vector<std::string> paths;
  DIR* dir = opendir(path);
  if (!dir) readFailed(path, errno);
  for (;;) {
    // A listing that fails part-way is no complete catalogue.
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (!entry) {
      if (errno != 0) readFailed(path, errno);
      break;
    }
    std::string name = entry->d_name;
    std::string full = std::string(path) + "/" + name;
    if (name.empty() || name[0] == '.' || fileguard::is_directory(full) ||
        !hasReferenceExtension(name))
      continue;
    paths.push_back(full);
  }
  closedir(dir);
  std::sort(paths.begin(), paths.end(), stringLessThan);
  return paths;
}

namespace {

void refuseReferenceCount(const char* path, size_t files) {
  if (files == 0) die("No reference files found in \"%s\".", path);
  if (files > kMaxReferenceFiles)
    die("Too many reference files (%d allowed; %d provided).\n\n",
        static_cast<int>(kMaxReferenceFiles), static_cast<int>(files));
}

}  // namespace

void refuseUnreadableReferences(const char* path) {
  const std::vector<std::string> paths = listReferenceFiles(path);
  if (fileguard::is_directory(path)) refuseReferenceCount(path, paths.size());
  for (const std::string& file : paths) {
    if (endMatches(file, ".2bit")) {
      // The 2bit reader's own refusal.
      FILE* f = mustOpen(file.c_str(), "rb");
      carefulClose(&f);
      continue;
    }
    FILE* f = std::fopen(file.c_str(), "r");
    if (!f) die("Chromosome file \"%s\" not found.", file.c_str());
    std::fclose(f);
  }
}

void openChromosomeFiles(const char* path, uint32_t windowLength) {
  std::vector<std::string> paths = listReferenceFiles(path);
  if (fileguard::is_directory(path)) {
    refuseReferenceCount(path, paths.size());
    std::printf("   Reference files (%d):\n", static_cast<int>(paths.size()));
  } else {
    if (!hasReferenceExtension(path))
      warn("File extension of \"%s\" not recognized.  Assuming fasta format.", path);
    std::printf("   Reference file:\n");
  }
  gChromosomeFiles.assign(paths.size(), ChromosomeFile());
  gnContigs = gnReferencePositions = gnReferenceSubstrings = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    ChromosomeFile& file = gChromosomeFiles[i];
    file.open(paths[i], endMatches(paths[i], ".2bit"));
    std::printf("      %s [%d contig%s, %llu nt]\n", file.getFileName().c_str(),
                static_cast<int>(file.contigCount), file.contigCount < 2 ? "" : "s",
                static_cast<unsigned long long>(file.totalLength));
    gnContigs += file.contigCount;
    gnReferencePositions += file.totalLength;
    for (uint32_t c = 0; c < file.contigCount; ++c) {
      uint64_t length = file.contigLengths[c];
      if (gParameters.circular && c + 1 == file.contigCount && windowLength > 0)
        length += std::min<uint64_t>(windowLength - 1, file.contigLengths[0]);
      if (length >= windowLength) gnReferenceSubstrings += length - windowLength + 1;
    }
  }
  std::printf("\n");
  gnChromosomes = static_cast<uint32_t>(paths.size());
}

void closeChromosomeFiles() {
  for (ChromosomeFile& f : gChromosomeFiles) f.close();
  gChromosomeFiles.clear();
  gnChromosomes = 0;
}

// ---- stream ----

bool ChromosomeStream::open(const char* path, uint32_t length, const ParameterList& settings) {
  parameters = &settings;
  filePath = path;
  windowLength = length;
  forwardBases.reset(length, false);
  reverseBases.reset(length, true);
  forwardColors.reset(length > 0 ? length - 1 : 0, false);
  reverseColors.reset(length > 0 ? length - 1 : 0, true);
  wrapBuffer.assign(length > 0 ? length - 1 : 0, 0);
  recent.assign(length, 0);
  recentNext = 0;
  buffersCurrent = true;
  contig = 0;
  invalidCharacters = skippedWindows = skippedSequences = 0;
  wrapIndex = wrapCount = 0;
  wrapping = finished = false;
  startContig();
  isOpen = openSource(path);
  if (!isOpen || length == 0) return false;
  return advance();
}

void ChromosomeStream::startContig() {
  contigPosition = 0;
  filled = 0;
  lastInvalid = -1;
}

void ChromosomeStream::close() {
  if (isOpen) closeSource();
  isOpen = false;
  forwardBases.clear();
  reverseBases.clear();
  forwardColors.clear();
  reverseColors.clear();
  wrapBuffer.clear();
}

void ChromosomeStream::setBuffers(uint32_t offset, uint8_t code) {
  forwardBases[offset] = code;
  reverseBases[windowLength - 1 - offset] = complementChar[code];
  if (offset >= 1) {
    uint8_t col = colorSpaceTable[forwardBases[offset - 1]][code];
    forwardColors[offset - 1] = col;
    reverseColors[windowLength - 1 - offset] = col;
  }
}

void ChromosomeStream::push(char ch, bool fromWrap) {
  if (contig == 0 && !fromWrap && wrapCount < windowLength - 1 && filled == wrapCount &&
      contigPosition == 0)
    wrapBuffer[wrapCount++] = ch;
  bool ok = validChar(ch, parameters->useLowerCase);
  recent[recentNext] = ch;
  recentNext = recentNext + 1 == windowLength ? 0 : recentNext + 1;
  uint32_t offset;
  if (filled < windowLength) {
    offset = filled++;
  } else {
    if (buffersCurrent) {
      forwardBases.slide();
      reverseBases.slide();
      forwardColors.slide();
      reverseColors.slide();
    }
    if (lastInvalid >= 0) --lastInvalid;
    ++contigPosition;
    offset = windowLength - 1;
  }
  if (buffersCurrent) setBuffers(offset, baseValue(ch));
  if (!ok) {
    lastInvalid = offset;
    if (!fromWrap) ++invalidCharacters;
  }
}

// Writes the window buffers afresh from the characters of the current
// window that a pass without buffers went over.
void ChromosomeStream::rebuildBuffers() {
  uint32_t at = (recentNext + windowLength - filled) % windowLength;
  for (uint32_t offset = 0; offset < filled; ++offset) {
    setBuffers(offset, baseValue(recent[at]));
    at = at + 1 == windowLength ? 0 : at + 1;
  }
  buffersCurrent = true;
}

bool ChromosomeStream::advance(bool buildWindow) {
  if (buildWindow && !buffersCurrent) rebuildBuffers();
  buffersCurrent = buildWindow;
  while (!finished) {
    int ch;
    if (wrapping) {
      if (wrapIndex >= wrapCount) {
        if (filled < windowLength) ++skippedSequences;
        finished = true;
        break;
      }
      ch = static_cast<unsigned char>(wrapBuffer[wrapIndex++]);
    } else {
      ch = nextChar();
      if (ch == kContigEnd) {
        if (filled < windowLength) ++skippedSequences;
        ++contig;
        startContig();
        continue;
      }
      if (ch == kFileEnd) {
        if (parameters->circular && wrapCount > 0) {
          wrapping = true;
          continue;
        }
        if (filled < windowLength) ++skippedSequences;
        finished = true;
        break;
      }
    }
    push(static_cast<char>(ch), wrapping);
    if (filled == windowLength) {
      if (lastInvalid < 0) return true;
      ++skippedWindows;
    }
  }
  return false;
}

// ---- FASTA source ----

bool ChromosomeStreamFasta::openSource(const char* p) {
  path = p;
  input = std::fopen(p, "r");
  if (!input) die("Chromosome file \"%s\" not found", p);
  atLineStart = true;
  int c;
  while ((c = nextByte(input, p)) != EOF) {
    if (c == '\n') {
      atLineStart = true;
      continue;
    }
    if (atLineStart && c == '>') break;
    atLineStart = false;
  }
  if (c == EOF) die("Chromosome file \"%s\" not fasta formatted.", p);
  skipLine(input, p);
  atLineStart = true;
  return true;
}

int ChromosomeStreamFasta::nextChar() {
  for (;;) {
    int c = nextByte(input, path.c_str());
    if (c == EOF) return kFileEnd;
    if (c == '\n') {
      atLineStart = true;
      continue;
    }
    if (atLineStart && c == '>') {
      skipLine(input, path.c_str());
      atLineStart = true;
      return kContigEnd;
    }
    atLineStart = false;
    return c;
  }
}

void ChromosomeStreamFasta::closeSource() {
  if (input) std::fclose(input);
  input = nullptr;
}

// ---- 2bit source ----

namespace {
constexpr uint32_t kTwoBitChunk = 1u << 20;
}

bool ChromosomeStream2Bit::openSource(const char* p) {
  twoBitHandle = twoBitOpen(p);
  currentIndex = twoBitHandle->indexList;
  if (!currentIndex) return false;
  contigSize = static_cast<uint32_t>(twoBitSeqSize(twoBitHandle, currentIndex->name));
  chunkStart = 0;
  chunk.clear();
  chunkOffset = 0;
  return true;
}

bool ChromosomeStream2Bit::loadChunk() {
  uint32_t start = chunkStart + static_cast<uint32_t>(chunk.size());
  if (start >= contigSize) return false;
  uint32_t end = contigSize - start > kTwoBitChunk ? start + kTwoBitChunk : contigSize;
  struct dnaSeq* seq = twoBitReadSeqFrag(twoBitHandle, currentIndex->name, static_cast<int>(start),
                                         static_cast<int>(end));
  chunk.assign(seq->dna, static_cast<size_t>(seq->size));
  freeDnaSeq(seq);
  chunkStart = start;
  chunkOffset = 0;
  return !chunk.empty();
}

int ChromosomeStream2Bit::nextChar() {
  if (!currentIndex) return kFileEnd;
  if (chunkOffset < chunk.size()) return static_cast<unsigned char>(chunk[chunkOffset++]);
  if (loadChunk()) return static_cast<unsigned char>(chunk[chunkOffset++]);
  currentIndex = currentIndex->next;
  if (!currentIndex) return kFileEnd;
  contigSize = static_cast<uint32_t>(twoBitSeqSize(twoBitHandle, currentIndex->name));
  chunkStart = 0;
  chunk.clear();
  chunkOffset = 0;
  return kContigEnd;
}

void ChromosomeStream2Bit::closeSource() {
  if (twoBitHandle) twoBitClose(&twoBitHandle);
  twoBitHandle = nullptr;
  currentIndex = nullptr;
}

}  // namespace tulk
