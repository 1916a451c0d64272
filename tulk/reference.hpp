// The reference catalogue (one entry per FASTA or 2bit file, sorted by path)
// and the streams that slide a window of read length over a file's contigs,
// in bases and colours, forward and reverse complement.
#pragma once

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "tulk/parameters.hpp"

struct twoBitFile;
struct twoBitIndex;

namespace tulk {

constexpr uint32_t kMaxReferenceFiles = 4096;
constexpr uint32_t kMaxContigs = 262144;

struct ChromosomeFile {
  uint32_t skippedSequences = 0;
  uint32_t skippedWindows = 0;
  uint32_t invalidCharacters = 0;
  bool twoBitFormat = false;
  std::string filePath;
  std::vector<std::string> contigNames;
  uint32_t contigCount = 0;
  uint64_t totalLength = 0;
  std::vector<uint32_t> contigLengths;

  void open(const std::string& path, bool isTwoBit);
  void close();
  uint32_t getContigs() const { return contigCount; }
  uint32_t getContigLength(uint32_t i) const { return contigLengths[i]; }
  const std::string& getContigName(uint32_t i) const { return contigNames[i]; }
  uint64_t size() const { return totalLength; }
  bool is2Bit() const { return twoBitFormat; }
  const std::string& getFilePath() const { return filePath; }
  std::string getFileName() const;

 private:
  void open2Bit();
  void openFasta();
  void addContig(std::string name, uint64_t length);
};

extern std::vector<ChromosomeFile> gChromosomeFiles;
extern uint32_t gnChromosomes;
extern uint64_t gnContigs;
extern uint64_t gnReferencePositions;
extern uint64_t gnReferenceSubstrings;

// The reference files that path names, in catalogue order: the path
// itself, or the reference files of the directory it names (a directory
// that cannot be read ends the run).
std::vector<std::string> listReferenceFiles(const char* path);
// Refuses, with the catalogue's messages, a reference folder without
// reference files or with too many, and a reference file that does not
// open; the catalogue is built later, after the output folder is made.
void refuseUnreadableReferences(const char* path);
// Builds the catalogue of a file or a directory of reference files; the
// window counts use the read length windowLength.
void openChromosomeFiles(const char* path, uint32_t windowLength);
void closeChromosomeFiles();

// A window of windowLength bases sliding over every contig of one file.
// A window of fixed length that slides one element at a time inside a
// larger buffer: a slide moves the window, and its contents are moved only
// when it reaches the buffer's edge, once in some thousand slides. New
// elements enter at the window's end, or at its front for a reversed strand.
class SlidingWindow {
 public:
  void reset(uint32_t windowLength, bool enterAtFront) {
    length = windowLength;
    atFront = enterAtFront;
    buffer.assign(static_cast<size_t>(length) + kSlack, 0);
    offset = atFront ? kSlack : 0;
  }
  void clear() { std::vector<uint8_t>().swap(buffer); }
  // Drops the element at the far side; the entering side's element is
  // then free to be written.
  void slide() {
    if (length == 0) return;
    if (!atFront) {
      if (offset + length == buffer.size()) {
        std::memmove(buffer.data(), buffer.data() + offset + 1, length - 1);
        offset = 0;
      } else {
        ++offset;
      }
    } else if (offset == 0) {
      std::memmove(buffer.data() + buffer.size() - length + 1, buffer.data(), length - 1);
      offset = buffer.size() - length;
    } else {
      --offset;
    }
  }
  uint8_t& operator[](uint32_t i) { return buffer[offset + i]; }
  uint8_t operator[](uint32_t i) const { return buffer[offset + i]; }
  const uint8_t* data() const { return buffer.data() + offset; }

 private:
  static constexpr size_t kSlack = 4096;
  std::vector<uint8_t> buffer;
  size_t offset = 0;
  uint32_t length = 0;
  bool atFront = false;
};

// The last contig of a file continues, with circular set, with the first
// windowLength - 1 characters of the file's first contig.
class ChromosomeStream {
 public:
  ChromosomeStream() = default;
  ChromosomeStream(const ChromosomeStream&) = delete;
  ChromosomeStream& operator=(const ChromosomeStream&) = delete;
  virtual ~ChromosomeStream() = default;

  // Positions the stream on the first valid window; false when the file
  // has none.
  bool open(const char* path, uint32_t windowLength, const ParameterList& settings);
  // Moves to the next valid window; false at the end of the file. Without
  // buildWindow the window's bases and colours are left unset (a scan
  // passing over windows another worker examines); the next call with
  // buildWindow sets them again.
  bool advance(bool buildWindow = true);
  void close();

  uint8_t base(uint32_t i, bool reverse) const {
    return reverse ? reverseBases[i] : forwardBases[i];
  }
  uint8_t color(uint32_t i, bool reverse) const {
    return reverse ? reverseColors[i] : forwardColors[i];
  }
  const uint8_t* bases(bool reverse) const {
    return reverse ? reverseBases.data() : forwardBases.data();
  }
  const uint8_t* colors(bool reverse) const {
    return reverse ? reverseColors.data() : forwardColors.data();
  }
  bool valid() const { return lastInvalid < 0; }
  uint32_t getContig() const { return contig; }
  uint32_t getContigPosition() const { return contigPosition; }
  uint32_t getInvalidCharacters() const { return invalidCharacters; }
  uint32_t getSkippedWindows() const { return skippedWindows; }
  uint32_t getSkippedSequences() const { return skippedSequences; }

 protected:
  static constexpr int kContigEnd = -2;  // the current contig ended, another follows
  static constexpr int kFileEnd = -1;

  virtual bool openSource(const char* path) = 0;
  // The next character of the current contig, or kContigEnd / kFileEnd.
  virtual int nextChar() = 0;
  virtual void closeSource() = 0;

 private:
  void setBuffers(uint32_t offset, uint8_t code);
  void push(char ch, bool fromWrap);
  void startContig();
  void rebuildBuffers();

  const ParameterList* parameters = nullptr;
  SlidingWindow forwardBases, reverseBases, forwardColors, reverseColors;
  std::string filePath;
  std::vector<char> wrapBuffer;
  std::vector<char> recent;  // the last windowLength characters pushed, cyclically
  uint32_t recentNext = 0;
  bool buffersCurrent = true;
  uint32_t windowLength = 0;
  uint32_t contigPosition = 0;
  uint32_t contig = 0;
  uint32_t invalidCharacters = 0;
  int64_t lastInvalid = -1;
  uint32_t skippedWindows = 0;
  uint32_t skippedSequences = 0;
  uint32_t wrapIndex = 0;
  uint32_t wrapCount = 0;
  uint32_t filled = 0;
  bool wrapping = false;
  bool finished = false;
  bool isOpen = false;
};

class ChromosomeStreamFasta : public ChromosomeStream {
 public:
  ~ChromosomeStreamFasta() override { closeSource(); }

 protected:
  bool openSource(const char* path) override;
  int nextChar() override;
  void closeSource() override;

 private:
  FILE* input = nullptr;
  bool atLineStart = true;
  std::string path;
};

class ChromosomeStream2Bit : public ChromosomeStream {
 public:
  ~ChromosomeStream2Bit() override { closeSource(); }

 protected:
  bool openSource(const char* path) override;
  int nextChar() override;
  void closeSource() override;

 private:
  bool loadChunk();

  struct twoBitFile* twoBitHandle = nullptr;
  struct twoBitIndex* currentIndex = nullptr;
  uint32_t contigSize = 0;
  uint32_t chunkStart = 0;
  std::string chunk;
  size_t chunkOffset = 0;
};

// FASTA text helpers shared with the read files; a failed read of path
// ends the run.
bool eatFastaHeader(FILE* input, const char* path);
void eatFastaTag(FILE* input, const char* path);
std::string getFastaTag(FILE* input, const char* path);
bool endMatches(const std::string& text, const std::string& suffix);
// The part of a path after its last '/' (the whole path when it has none).
std::string fileNameOf(const std::string& path);
inline bool stringLessThan(const std::string& a, const std::string& b) { return a < b; }

}  // namespace tulk
