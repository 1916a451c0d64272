/*
 * Runs the command named by the first argument. The unique, index, rates and call commands each
 * declare their arguments, load and check them through command_line_parse, then write their result
 * to standard output. The choice of a rate table is shared by rates and call, which fill a table
 * object before they print it or call with it. The index step loads the reference into memory,
 * builds one line per kept read, sorts them all and only then writes. check_index_file() holds a
 * split index line to the layout that write_index() produces.
 */
#include "sorv/sorv_entry.hpp"

#include "sorv/sorv_call.hpp"
#include "sorv/sorv_parse.hpp"
#include "sorv/sorv_rates.hpp"
#include "sorv/sorv_unique.hpp"
#include "sorv/sorv_util.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string_view>

namespace sorv {

namespace {

// check() prints these texts below its own messages, and report() prints them below a message
// about a setting that parsed but does not fit.
const char* const kUniqueUsage = "Usage: sorv unique [alignments.sam|alignments.mapping] > unique";
const char* const kIndexUsage = "Usage: sorv index [-r reference_name] unique reference.fa > index";
const char* const kRatesUsage =
    "Usage: sorv rates [--color] [-f rate_table | -i index | -c control_index -t treatment_index] > rate_table";
const char* const kCallUsage =
    "Usage: sorv call [--color] [-f rate_table | -i index | -c control_index -t treatment_index] [--prior] [-m mean] [-v variance] index > calls";

const char* const kOverview =
    "sorv: per-cytosine methylation levels of bisulfite reads\n"
    "\n"
    "Commands:\n"
    "  sorv unique [alignments.sam|alignments.mapping]\n"
    "      keeps the reads with exactly one distinct alignment (input sorted by read id;\n"
    "      standard input when no file is named) and writes the unique file\n"
    "  sorv index [-r reference_name] unique reference.fa\n"
    "      joins every unique read to the reference bases under it and writes the index\n"
    "      file, sorted by position; base reads come in reference orientation as in SAM\n"
    "      and are written in read orientation, colour reads (a primer base and digits)\n"
    "      are taken as sequenced\n"
    "  sorv rates [--color] [-f table | -i index | -c control_index -t treatment_index]\n"
    "      writes an error-rate table: the built-in defaults, a table read back, one\n"
    "      inferred from an index file, or one counted from a fully methylated (control)\n"
    "      and a fully converted (treatment) index file\n"
    "  sorv call [--color] [table choice as for rates] [--prior] [-m mean] [-v variance] index\n"
    "      writes one line per covered cytosine: position strand reads estimate ( low , high )\n"
    "\n"
    "A command followed by a wrong argument prints its own usage.\n";

// std::exit leaves the callers' local objects undestroyed, so no caller may count on a destructor
// running after this call.
[[noreturn]] void report(const std::string& message, const char* usage) {
  std::cerr << message << '\n' << usage << std::endl;
  std::exit(1);
}

[[noreturn]] void stop(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(1);
}

// Tells colour reads from base reads: a colour read such as T0123 holds digits, a base read holds
// none. write_index() and check_index_file() both decide by this test and have to agree on it.
bool has_digit(const std::string& text) {
  return text.find_first_of("0123456789") != std::string::npos;
}

// The empty defaults are what fill_tables() takes as not given. This has to run before
// load_command_line(), which accepts declared names only.
void declare_table_choice(command_line_parse& cl) {
  cl.add_flag("--color", "colour-space reads and tables");
  cl.add_opt("-f", "", "read the rate table from this file");
  cl.add_opt("-i", "", "infer the rate tables from this index file (non-cytosine positions)");
  cl.add_opt("-c", "", "count the methylated (control) table from this index file (needs -t)");
  cl.add_opt("-t", "", "count the unmethylated (treatment) table from this index file (needs -c)");
}

// Fills the tables as the command line asks; the defaults when it names
// no source.
template <typename Rates>
void fill_tables(Rates& rates, command_line_parse& cl, const char* usage) {
  // The four entries exist because declare_table_choice() put them there, and map references stay
  // valid while other keys are looked up.
  const std::string& file = cl.options["-f"];
  const std::string& index = cl.options["-i"];
  const std::string& control = cl.options["-c"];
  const std::string& treatment = cl.options["-t"];
  // Each test counts as 0 or 1, and -c with -t counts as one source. So -f with -c gives 1 + 0 + 1
  // = 2 and stops, while -c alone gives 1 and is caught by the next test.
  const int sources = !file.empty() + !index.empty() + (!control.empty() || !treatment.empty());
  if (sources > 1) report("Error: give one source of rate tables (-f, -i, or -c with -t)", usage);
  if (control.empty() != treatment.empty()) report("Error: -c and -t go together", usage);
  if (!file.empty())
    rates.readin(file);
  else if (!index.empty())
    rates.infer_from_file(index);
  else if (!control.empty())
    rates.calculate(control, treatment);
  else
    rates.use_defaults();
}

int run_unique(int argc, char** argv) {
  command_line_parse cl;
  cl.add_arg(false, "alignments (.sam or .mapping; standard input when absent)");
  cl.load_command_line(argc, argv);
  cl.check(kUniqueUsage);
  std::vector<std::string> args{"unique"};
  // The file name goes in slot 1, behind the command word; without a name the list holds the
  // command word alone.
  if (!cl.loaded_args.empty()) args.push_back(cl.loaded_args[0]);
  uniquify_mapfile(args, 0);
  return 0;
}

int run_index(int argc, char** argv) {
  command_line_parse cl;
  cl.add_arg(true, "unique file");
  cl.add_arg(true, "reference FASTA");
  cl.add_opt("-r", "", "only the reads of this reference");
  cl.load_command_line(argc, argv);
  cl.check(kIndexUsage);
  std::ifstream unique;
  open_input(unique, cl.loaded_args[0]);
  write_index(unique, cl.loaded_args[0], cl.loaded_args[1], cl.options["-r"], std::cout);
  check_output();
  return 0;
}

int run_rates(int argc, char** argv) {
  command_line_parse cl;
  declare_table_choice(cl);
  cl.load_command_line(argc, argv);
  cl.check(kRatesUsage);
  // Base and colour tables differ in shape, so the flag picks the type here; fill_tables() is a
  // template so that both go through the same choice of source.
  if (cl.flags["--color"]) {
    color_rates rates;
    fill_tables(rates, cl, kRatesUsage);
    rates.printout();
  } else {
    sequence_rates rates;
    fill_tables(rates, cl, kRatesUsage);
    rates.printout();
  }
  return 0;
}

// Call lines carry no reference name, so one run takes one reference.
void require_one_reference(const std::string& path) {
  // Reads ahead of the call itself and leaves off at the second distinct name. Field 2 is the
  // reference in the layout of write_index(); lines too short to have one are passed over here.
  // The set is ordered, so the message gives the two names in sorted order.
  std::ifstream in;
  open_input(in, path);
  std::set<std::string> names;
  std::string line;
  std::vector<std::string> fields;
  while (names.size() < 2 && read_line(in, line, path)) {
    strtok(line, " ", fields);
    if (fields.size() >= 3) names.insert(fields[2]);
  }
  if (names.size() > 1)
    stop("Error: the index file " + path + " holds reads of more than one reference (" +
         *names.begin() + ", " + *std::next(names.begin()) +
         "): make one index file per reference with sorv index -r");
}

// A prior setting: a finite number that fits a float.
float checked_float(const std::string& text, const char* what, const char* usage) {
  // The limits of 1e30 lie within the range of a float, about 3.4e38, so the cast does not
  // overflow. A tiny value can still become 0 in it.
  return static_cast<float>(field_to_double(text, what, -1e30, 1e30, usage));
}

int run_call(int argc, char** argv) {
  command_line_parse cl;
  cl.add_arg(true, "index file (sorted by position, one reference)");
  declare_table_choice(cl);
  cl.add_flag("--prior", "add a normal prior on the methylation level");
  cl.add_opt("-m", "0.5", "mean of the prior");
  cl.add_opt("-v", "0.1", "variance of the prior (above 0)");
  cl.load_command_line(argc, argv);
  cl.check(kCallUsage);
  const bool prior = cl.flags["--prior"];
  const float mean = checked_float(cl.options["-m"], "the prior mean (-m)", kCallUsage);
  const float variance = checked_float(cl.options["-v"], "the prior variance (-v)", kCallUsage);
  // Tested after the cast to float: 1e-50 is above 0 as a double but 0 as a float, and the prior
  // divides by the variance. The negated comparison refuses NaN as well.
  if (!(variance > 0)) report("Error: the prior variance (-v) must be above 0", kCallUsage);
  const std::string& index = cl.loaded_args[0];
  // Comes before the tables are filled, so a file with two references stops the run before that
  // work is done.
  require_one_reference(index);
  if (cl.flags["--color"]) {
    color_rates rates;
    fill_tables(rates, cl, kCallUsage);
    call_color_methylation(index, rates.control, rates.treatment, prior, mean, variance);
  } else {
    sequence_rates rates;
    fill_tables(rates, cl, kCallUsage);
    call_sequence_methylation(index, rates.control, rates.treatment, prior, mean, variance);
  }
  check_output();
  return 0;
}

// Keeps the case of the letter and gives back other characters unchanged, so N stays N when a
// minus read is turned.
char complement(char base) {
  switch (base) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    case 'a': return 't';
    case 'c': return 'g';
    case 'g': return 'c';
    case 't': return 'a';
    default: return base;
  }
}

// Maps each record's name, the first word after '>', to its sequence joined into one string. With
// `only` set, the other records are skipped and just one sequence is held. Lines before the first
// header are ignored, and a name that comes twice keeps its last record.
std::map<std::string, std::string> load_reference(const std::string& path,
                                                  const std::string& only) {
  std::ifstream in;
  open_input(in, path);
  std::map<std::string, std::string> records;
  std::string line;
  // Points at the sequence being filled, or is null while lines are to be skipped. Map nodes do
  // not move, so the pointer stays valid as records are added.
  std::string* current = nullptr;
  while (read_line(in, line, path)) {
    // A carriage return left here would be turned into N below and shift the later positions by
    // one for each line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '>') {
      std::vector<std::string> words;
      strtok(line.substr(1), " \t", words);
      const std::string name = words.empty() ? "" : words[0];
      current = only.empty() || name == only ? &records[name] : nullptr;
      if (current) current->clear();
    } else if (current) {
      // Ambiguity codes of the reference read as N: the index file
      // knows ACGTN only.
      for (char& base : line)
        if (std::string_view("ACGTNacgtn").find(base) == std::string_view::npos) base = 'N';
      *current += line;
    }
  }
  return records;
}

// One finished line with the two keys it is sorted by; position repeats the number already written
// in text.
struct index_line {
  std::string reference;
  int position;
  std::string text;
};

}  // namespace

void write_index(std::istream& unique_in, const std::string& unique_name,
                 const std::string& fasta_path, const std::string& only, std::ostream& out) {
  const std::map<std::string, std::string> reference = load_reference(fasta_path, only);
  if (!only.empty() && reference.empty())
    stop("Error: reference " + only + " is not in " + fasta_path);
  std::vector<index_line> lines;
  std::string line;
  while (read_line(unique_in, line, unique_name)) {
    const uniqueparse record(line);
    // Other references are dropped before the lookup: load_reference() kept only the wanted one,
    // so looking them up would stop the process.
    if (record.read_id.empty() || (!only.empty() && record.reference != only)) continue;
    const auto found = reference.find(record.reference);
    if (found == reference.end())
      stop("Error: reference " + record.reference + " of read " + record.read_id + " is not in " +
           fasta_path);
    const std::string& genome = found->second;
    // Signed and 64 bits wide, so that position plus length is summed without int overflow and
    // compares directly with the signed genome size.
    const long long length = static_cast<long long>(record.read.size());
    const bool minus = record.strand == "-";
    std::string read = record.read;
    std::string qualities = record.qualities;
    std::string bases;
    int position = record.position;
    if (qualities != "*" && qualities.size() < read.size())
      stop("Error: read " + record.read_id + " has fewer qualities than read characters");
    if (has_digit(read)) {
      // A colour read as sequenced: its primer slot faces the base
      // before the read's first base, in read orientation.
      const long long colours = length - 1;
      // At a reference's first base no base stands before the primer.
      if (!minus && record.position == 0) continue;
      if (record.position < 0 || record.position + colours > static_cast<long long>(genome.size()))
        stop("Error: read " + record.read_id + " lies outside reference " + record.reference);
      // The read T0123 has 4 colours. At position 10 on the plus strand it takes bases 9 to 13 in
      // order; on the minus strand it takes 14 down to 10, each complemented. Both give 5 bases,
      // one per read character. When a minus read reaches the end of the reference, its primer
      // slot lies one past the last base and becomes N.
      for (long long i = 0; i <= colours; ++i) {
        const long long at = minus ? record.position + colours - i : record.position - 1 + i;
        const char base = at >= 0 && at < static_cast<long long>(genome.size()) ? genome[at] : 'N';
        bases += minus ? complement(base) : base;
      }
      // The smallest reference index the read covers: in the example 10 on the minus strand, but 9
      // on the plus strand, where the primer slot lies one base to the left.
      position = minus ? record.position : record.position - 1;
      if (qualities != "*") {
        // Appended one by one: literal + std::string draws a false -Wrestrict from GCC 12 at -O3.
        std::string numbers;
        // Each character becomes its code less 33, so II5 turns into 40,40,20. The comma goes
        // before every number but the first.
        for (char q : qualities)
          numbers.append(numbers.empty() ? "" : ",")
              .append(std::to_string(static_cast<unsigned char>(q) - 33));
        qualities = numbers;
      }
    } else {
      // Bases as SAM gives them, in reference orientation: a read of
      // the "-" strand is turned back to the orientation it was read in.
      if (record.position < 0 || record.position + length > static_cast<long long>(genome.size()))
        stop("Error: read " + record.read_id + " lies outside reference " + record.reference);
      // The range test above guarantees that substr() returns one base for each read character.
      bases = genome.substr(record.position, length);
      // Read and reference are turned alike, so character i of one still faces character i of the
      // other: the read AACG becomes CGTT. Qualities are reversed too, to stay with their bases.
      if (minus) {
        std::reverse(read.begin(), read.end());
        std::transform(read.begin(), read.end(), read.begin(), complement);
        std::reverse(bases.begin(), bases.end());
        std::transform(bases.begin(), bases.end(), bases.begin(), complement);
        if (qualities != "*") std::reverse(qualities.begin(), qualities.end());
      }
      for (char b : read) swap(b);
    }
    // Readers take this layout by field number: 1 is the read, 2 the reference, 3 the position, 5
    // the qualities and 6 the bases. A change of order here has to be made in check_index_file()
    // and require_one_reference() too.
    lines.push_back({record.reference, position,
                     record.read_id + ' ' + read + ' ' + record.reference + ' ' +
                         std::to_string(position) + ' ' + record.strand + ' ' + qualities + ' ' +
                         bases});
  }
  // Names compare as text, so chr10 comes before chr2. The stable sort keeps reads at the same
  // position in their input order.
  std::stable_sort(lines.begin(), lines.end(), [](const index_line& a, const index_line& b) {
    return a.reference != b.reference ? a.reference < b.reference : a.position < b.position;
  });
  for (const index_line& l : lines) out << l.text << '\n';
  // Sends the buffered text on before run_index() calls check_output().
  out.flush();
}

// Visible to other source files, while report() and the usage text are local to this one.
[[noreturn]] void INDEX_help(const std::string& message) { report(message, kIndexUsage); }

[[noreturn]] void UNIQUE_help(const std::string& message) { report(message, kUniqueUsage); }

// In SAM, FLAG 16 marks the reverse strand and 256 a secondary alignment; 272 is both together.
[[noreturn]] void ERROR_input_parse() {
  stop(
      "Error: the input holds a line that is neither a .mapping line (six or more tab-separated fields, the sixth "
      "+ or -) nor a SAM alignment line (eleven or more fields, FLAG 0, 16, 256 or 272)");
}

// Returns only when the fields of one split index line fit together; otherwise stop() ends the
// process. The count is tested first because the later tests index up to fields[6].
void check_index_file(std::vector<std::string>& fields) {
  auto corrupt = [&](const std::string& why) {
    stop("Error: Index file is corrupted (" + why + ")" +
         (fields.empty() ? "" : " at read " + fields[0]));
  };
  if (fields.size() < 7) corrupt("fewer than seven fields");
  const std::string& read = fields[1];
  const std::string& qualities = fields[5];
  const std::string& bases = fields[6];
  std::size_t entries = qualities.size();
  // An empty string gives a null character at index 0, so an empty field counts as not starred and
  // has 0 entries.
  bool starred = qualities[0] == '*';
  if (has_digit(read)) {
    // The search starts at 1 to leave out the primer base: T0123 passes, T0143 stops at the 4.
    if (read.find_first_not_of("0123", 1) != std::string::npos)
      corrupt("a colour other than 0 to 3");
    std::vector<std::string> tokens;
    strtok(qualities, ",", tokens);
    // Colour qualities are counted as numbers, not characters: 40,40,20 is 3 entries in 8
    // characters.
    entries = tokens.size();
    starred = !tokens.empty() && tokens[0] == "*";
  }
  if (!starred && entries < read.size()) corrupt("fewer qualities than read characters");
  if (bases.size() < read.size()) corrupt("fewer reference bases than read characters");
  const int position = field_to_int(fields[3], "index file position");
  // Keeps position plus read length within an int: a read of 50 characters allows positions up to
  // 2147483597. The cap at INT_MAX / 2 keeps the cast of the length itself in range.
  if (position < 0 ||
      position > INT_MAX - static_cast<int>(std::min<std::size_t>(read.size(), INT_MAX / 2)))
    corrupt("a position outside 0 to the largest position");
}

int sorv_main(int argc, char** argv) {
  // Has to come before any input or output on the standard streams; from here on, C stdio calls on
  // the same streams may come out in a different order.
  std::ios::sync_with_stdio(false);
  const std::string command = argc > 1 ? argv[1] : "";
  // Running without a command counts as asking for help and returns 0; an unknown command prints
  // the same text on standard error and returns 1.
  if (command.empty() || command == "help" || command == "--help" || command == "-h") {
    std::cout << kOverview;
    std::cout.flush();
    check_output();
    return 0;
  }
  // Each command scans its own words, the command itself in place of the
  // program name.
  if (command == "unique") return run_unique(argc - 1, argv + 1);
  if (command == "index") return run_index(argc - 1, argv + 1);
  if (command == "rates") return run_rates(argc - 1, argv + 1);
  if (command == "call") return run_call(argc - 1, argv + 1);
  std::cerr << "Error: unknown command " << command << "\n\n" << kOverview;
  return 1;
}

}  // namespace sorv
