#include "refconvert/conversion.hpp"

namespace refconvert {

namespace {

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

}  // namespace

ConversionTables::ConversionTables(Direction direction) {
  const bool ctot = direction == Direction::CTOT;
  Convert.fill(ctot ? 't' : 'a');
  Ambiguous.fill(true);
  for (char base : std::string_view("ACGTacgt"))
    Ambiguous[static_cast<unsigned char>(base)] = false;
  auto set_both_cases = [this](char upper, char out) {
    Convert[static_cast<unsigned char>(upper)] = out;
    Convert[static_cast<unsigned char>(upper - 'A' + 'a')] = out;
  };
  set_both_cases('A', 'a');
  set_both_cases('C', ctot ? 't' : 'c');
  set_both_cases('G', ctot ? 'g' : 'a');
  set_both_cases('T', 't');
  Convert['\r'] = '\r';
  Convert['\n'] = '\n';
  Fill_Char = ctot ? 'A' : 'T';
}

Converter::Converter(Mode mode) : mode_(mode), tables_(mode.direction) {}

void Converter::line(std::string_view text, ConvertedText& out) {
  if (!text.empty() && text.front() == '>') {
    header(text, out);
    return;
  }
  // An empty text (nothing before the end of the input) is still one
  // empty line.
  do {
    std::string_view piece = text.substr(0, kPieceLength);
    text.remove_prefix(piece.size());
    sequence_piece(piece, out);
  } while (!text.empty());
}

void Converter::finish(ConvertedText& out) { end_record(out); }

void Converter::header(std::string_view text, ConvertedText& out) {
  // The whole line is the header, however long: none of it is sequence.
  end_record(out);
  out.echo.append(text);
}

void Converter::sequence_piece(std::string_view piece, ConvertedText& out) {
  for (char c : piece) {
    if (is_line_end(c)) break;
    if (tables_.Ambiguous[static_cast<unsigned char>(c)]) c = tables_.Fill_Char;
    if (mode_.CPG)
      cpg_step(c, out);
    else
      emit(tables_.Convert[static_cast<unsigned char>(c)], out);
  }
  if (!mode_.CPG || !Record_Start) out.echo.push_back('\n');
}

char Converter::convert_held(char held) const {
  if (mode_.direction == Direction::CTOT && (held == 'C' || held == 'c')) return 't';
  return held;
}

char Converter::convert_incoming(char c) const {
  if (mode_.direction == Direction::GTOA && (c == 'G' || c == 'g')) return 'a';
  return c;
}

void Converter::cpg_step(char c, ConvertedText& out) {
  if (Record_Start) {
    // The first base of a record has no base before it to pair with.
    Last_Char = convert_incoming(c);
    Record_Start = false;
    return;
  }
  if (Last_Char == 'c' && c == 'g') {
    emit(Last_Char, out);
    Last_Char = c;
    return;
  }
  emit(convert_held(Last_Char), out);
  Last_Char = convert_incoming(c);
}

void Converter::end_record(ConvertedText& out) {
  // The base held back is the record's last; nothing follows it to make a
  // CpG. It goes out on a line of its own on standard output, so that the
  // next header starts a line.
  if (mode_.CPG && !Record_Start) {
    emit(convert_held(Last_Char), out);
    out.echo.push_back('\n');
  }
  Record_Start = true;
}

void Converter::emit(char c, ConvertedText& out) {
  out.bin.push_back(c);
  out.echo.push_back(c);
  ++bases_written_;
}

}  // namespace refconvert
