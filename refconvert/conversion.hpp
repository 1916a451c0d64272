// The bisulfite conversion of a FASTA reference, one input line at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace refconvert {

enum class Direction { CTOT, GTOA };

struct Mode {
  Direction direction;
  bool CPG;  // keep the C (C->T) or the G (G->A) of a lower-case "cg"
};

// Longest piece of a line handled as one line; longer sequence lines are
// cut into pieces of this length.
inline constexpr std::size_t kPieceLength = 999;

struct ConversionTables {
  explicit ConversionTables(Direction direction);

  std::array<char, 256> Convert;    // output character in the plain modes
  std::array<bool, 256> Ambiguous;  // true for everything but ACGTacgt
  char Fill_Char;                   // what an ambiguous character becomes
};

// What one step of the conversion produces: the bases for the converted
// reference file and the text echoed on standard output.
struct ConvertedText {
  std::string bin;
  std::string echo;

  void clear() {
    bin.clear();
    echo.clear();
  }
};

class Converter {
 public:
  explicit Converter(Mode mode);

  // One input line, with its line break when it has one.
  void line(std::string_view text, ConvertedText& out);
  // The end of the input: writes out the base still held back.
  void finish(ConvertedText& out);

  // Bases written to the converted reference so far, over all records.
  std::uint64_t bases_written() const { return bases_written_; }

 private:
  void header(std::string_view text, ConvertedText& out);
  void sequence_piece(std::string_view piece, ConvertedText& out);
  void cpg_step(char c, ConvertedText& out);
  void end_record(ConvertedText& out);
  void emit(char c, ConvertedText& out);
  char convert_held(char held) const;
  char convert_incoming(char c) const;

  Mode mode_;
  ConversionTables tables_;
  // The CpG rule writes each base one step late: Last_Char is the base held
  // back, and Record_Start says that no base of this record is held yet.
  char Last_Char = 0;
  bool Record_Start = true;
  std::uint64_t bases_written_ = 0;
};

}  // namespace refconvert
