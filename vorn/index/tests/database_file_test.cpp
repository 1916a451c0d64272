// The database file: its byte layout, a save and load that gives back the
// same reference and index, and the loader's refusal of short and damaged
// files (read in child processes, as a refusal ends the process).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vorn/common/run_failure.hpp"
#include "vorn/common/tests/raised_failure.hpp"
#include "testsupport/test_support.hpp"
#include "vorn/index/database_file.hpp"
#include "vorn/index/seed_index.hpp"
#include "vorn/index/tests/index_test_support.hpp"
#include "vorn/index/tests/test_records.hpp"

namespace vorn {
namespace {

using testing_support::IndexTest;
using testing_support::use_seed_pattern;

using toolkit_test::read_file;
using toolkit_test::write_file;

template <class T>
std::string le(T value) {
  std::string bytes;
  // Lowest byte first, whatever the byte order of the machine: le<uint32_t>(3) is 03 00 00 00. A
  // negative value is widened with its sign, and keeping sizeof(T) bytes gives the usual form, so
  // an int32_t of -1 becomes four FF bytes.
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes.push_back(static_cast<char>(static_cast<uint64_t>(value) >> (8 * i)));
  return bytes;
}

template <class T>
void patch(std::string& bytes, std::size_t at, T value) {
  // Overwrites in place without changing the length, so later field offsets stay right. T must
  // have the width of the field, which is why callers name it.
  bytes.replace(at, sizeof(T), le(value));
}

struct ChildOutcome {
  // False when a signal ended the child; status then stays -1.
  bool exited = false;
  int status = -1;
  std::string output;  // log, standard output and standard error together
};

// Runs `body` in a child process with the log and both standard streams in
// one file; a failure it raises ends the child as it ends the program.
template <class Body>
ChildOutcome in_child(const std::string& capture, Body body) {
  // Output still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::FILE* out = std::fopen(capture.c_str(), "w");
    // A status apart from 0 and 1, so a capture file that can't be opened is not taken for a load
    // result.
    if (out == nullptr) _exit(99);
    // Both descriptors share one open file and thus one write position, so the streams follow one
    // another instead of overwriting.
    dup2(fileno(out), 1);
    dup2(fileno(out), 2);
    output_streams.log_stream = stderr;
    // A failure raised in body ends the child here with status 1; the lines below run when body
    // succeeds.
    ending_run_on_failure(body);
    // _exit does not flush the stdio buffers, so this has to come first or the captured text would
    // be lost.
    std::fflush(nullptr);
    // Leaves without running destructors or exit handlers, as those belong to the parent's test
    // run.
    _exit(0);
  }
  int raw = 0;
  // The capture file is complete only once the child has ended, so the wait comes before reading
  // it.
  waitpid(pid, &raw, 0);
  ChildOutcome outcome;
  outcome.exited = WIFEXITED(raw);
  outcome.status = outcome.exited ? WEXITSTATUS(raw) : -1;
  outcome.output = read_file(capture);
  return outcome;
}

// Sets up small databases in a scratch directory: pattern 1101 gives weight 3 and 64 keys, and a
// query_size of 4 leads to 8-byte separators. A test that wants to see loaded data must clear
// reference_database after save, as the saved index is still in memory.
class DatabaseFile : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    run_settings.query_size = 4;
    run_settings.gap_band = 1;
    use_seed_pattern("1101");
    run_settings.database_path = path("db.bin");
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Loads the FASTA text as main does for -D and saves the database.
  void save(const std::string& fasta_text) {
    load_all(fasta(fasta_text));
    append_closing_sentinel(test_index_context());
    build_and_save_database(test_index_context());
  }

  // Loads `bytes` as a database in a child process.
  ChildOutcome load_bytes(const std::string& bytes) {
    write_file(path("damaged.bin"), bytes);
    // This path stays set after the return, so a test can load the same bytes again in its own
    // process.
    run_settings.database_path = path("damaged.bin");
    // The child works on a copy of the globals, so whatever it loads does not reach this process.
    return in_child(path("child.txt"), [] {
      store_database_settings(load_database(test_index_context()), run_settings);
    });
  }

  // Must stand before dir_, because members are initialised in the order of declaration and dir_
  // asks scratch_ for its path.
  toolkit_test::ScratchDir scratch_{"vorn_db"};
  std::string dir_ = scratch_.dir();
};

TEST_F(DatabaseFile, LayoutOfOneShortSequence) {
  save(">s1\nACGTA\n");
  const uint64_t separator = 4 + 1 + 3;
  // 4 + 8 + 5 + 8 = 25 bytes: leading zeros, a separator, the five bases and a closing separator.
  const uint64_t text_length = 4 + separator + 5 + separator;
  std::string expected = le<uint32_t>(3) + le<int32_t>(4) + "1101" + le<uint32_t>(3);
  // An entry is its name with a terminating zero, then a 64-bit offset. The first has an empty
  // name, so its name is a single zero byte.
  expected += std::string(1, '\0') + le<uint64_t>(4);
  // The length of 3 takes in the zero after s1. The sequence starts at 4 + 8 = 12.
  expected += std::string("s1", 3) + le<uint64_t>(4 + separator);
  // The closing entry lies at 4 + 8 + 5 + 1 = 18, one byte past the end of the bases.
  expected += std::string(1, '\0') + le<uint64_t>(4 + separator + 5 + 1);
  expected += le<uint64_t>(text_length);
  expected += std::string(4 + separator, '\0') + "ACGTA" + std::string(separator, '\0');
  // Key lists: every key's count, positions and flags, as the index holds them.
  uint64_t stored = 0;
  // 64 is 4^3, one list for each word of weight 3; a key without positions still takes 4 bytes for
  // its count.
  for (uint64_t key = 0; key < 64; ++key) {
    const uint32_t count = reference_database.key_counts[key];
    expected += le<uint32_t>(count);
    std::string flags;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t position =
          seed_index_position(reference_database, static_cast<uint32_t>(key), i);
      // The position is split: its low 32 bits are stored here, and what lies above them goes into
      // one flag byte.
      expected += le<uint32_t>(static_cast<uint32_t>(position));
      flags.push_back(static_cast<char>(position >> 32));
    }
    // The flags follow as a block after the key's positions and are not interleaved, so a key
    // takes 4 + 5 * count bytes.
    expected += flags;
    stored += count;
  }
  // The two windows of the sequence: ACGT and CGTA.
  EXPECT_EQ(stored, 2u);
  EXPECT_EQ(read_file(path("db.bin")), expected);
  const std::string log_text = log();
  EXPECT_NE(log_text.find("Considered seeds: 2 \n\nSaving Database .....\n"), std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find("Database Memory: 0 M\n\n"), std::string::npos);
}

TEST_F(DatabaseFile, MemoryFigureHasNoWrapAt32Bits) {
  EXPECT_EQ(database_memory_units(1000000000, 1, 16777216), 5198u);
  EXPECT_EQ(database_memory_units(0, 4, 0), 0u);
}

std::string random_fasta(int sequences, int length, unsigned seed) {
  // The standard fixes the output of mt19937 for a given seed, so the same arguments yield the
  // same text on any platform. A distribution object would not promise that, hence the plain
  // remainder below.
  std::mt19937 random(seed);
  std::string text;
  for (int s = 0; s < sequences; ++s) {
    text += ">chr" + std::to_string(s + 1) + " description\n";
    for (int i = 0; i < length; ++i) {
      // N can appear only where i is a multiple of 97, and there with a chance of about one in
      // five, so long stretches stay indexable.
      text.push_back("ACGTN"[random() % (i % 97 == 0 ? 5 : 4)]);
      if (i % 60 == 59) text.push_back('\n');
    }
    // When length is a multiple of 60, as with 3000, this makes an empty line before the next
    // header, which the FASTA loader has to accept.
    text.push_back('\n');
  }
  return text;
}

TEST_F(DatabaseFile, LoadGivesBackTheSavedReferenceAndIndexWhateverThePattern) {
  save(random_fasta(3, 3000, 11));
  // A full copy, because the load below refills the global object that the comparison needs.
  const ReferenceDatabase saved = reference_database;
  std::vector<int8_t> saved_positions(code_tables.seed_positions, code_tables.seed_positions + 4);

  // A later run with another pattern on its command line.
  reference_database = ReferenceDatabase{};
  // This pattern has weight 4, so the checks for 1101 and weight 3 fail unless the loader's
  // settings replace the current ones.
  use_seed_pattern("11011");
  // load_database returns the settings it found in the file, and store_database_settings puts them
  // into run_settings; both steps are needed.
  store_database_settings(load_database(test_index_context()), run_settings);
  const ReferenceDatabase& db = reference_database;
  EXPECT_EQ(run_settings.seed_pattern, "1101");
  EXPECT_EQ(run_settings.seed_weight, 3u);
  // The mask covers the 2-bit fields of a weight 3 word: 4^3 - 1 = 63.
  EXPECT_EQ(run_state.seed_word_mask, 63);
  EXPECT_EQ(std::vector<int8_t>(code_tables.seed_positions, code_tables.seed_positions + 4),
            saved_positions);
  EXPECT_EQ(db.names, saved.names);
  // The loader appends the text length as a further sentinel.
  std::vector<uint64_t> offsets = saved.offsets;
  offsets.push_back(saved.total_length);
  EXPECT_EQ(db.offsets, offsets);
  // The count takes in the sentinel that the loader added, so it is one more than the saved number
  // of offsets.
  EXPECT_EQ(db.bucket_count, offsets.size());
  ASSERT_EQ(db.total_length, saved.total_length);
  EXPECT_TRUE(std::equal(db.sequence.begin(),
                         db.sequence.begin() + static_cast<long>(db.total_length),
                         saved.sequence.begin()));
  // A tail of zero bytes past the text, as a FASTA buffer has.
  ASSERT_GE(db.sequence.size(), db.total_length + 4 * 8);
  for (uint64_t i = db.total_length; i < db.sequence.size(); ++i) ASSERT_EQ(db.sequence[i], 0) << i;
  ASSERT_EQ(db.key_counts.size(), saved.key_counts.size());
  for (uint32_t key = 0; key < 64; ++key) {
    ASSERT_EQ(db.key_counts[key], saved.key_counts[key]) << key;
    for (uint32_t i = 0; i < db.key_counts[key]; ++i) {
      // key_starts gives the place of a key's first position in the flat arrays; its list follows
      // without gaps.
      const uint64_t at = saved.key_starts[key] + i;
      // The flag is widened before the shift, since shifting an int by 32 bits would be undefined.
      ASSERT_EQ(seed_index_position(reference_database, key, i),
                (uint64_t{saved.key_flags[at]} << 32) | saved.key_positions[at]);
    }
  }
  EXPECT_NE(log().find("Loading database ....\n"), std::string::npos);
}

// The loader reads the file through a window of 16 MB: this file is larger
// than that, and the poly-A stretch gives key 0 a list of 2.2 million
// positions (8.8 MB of positions, read straight into place), while the other
// keys' lists straddle the window's refills.
TEST_F(DatabaseFile, AFileLargerThanTheReadWindowLoadsWhole) {
  // Switched off so that the poly-A windows stay in the index; the check on key 0 depends on them.
  run_settings.low_complexity_filter = 0;
  std::string text = ">a\n" + std::string(2200000, 'A') + "\n";
  text += random_fasta(1, 2000000, 3);
  save(text);
  const ReferenceDatabase saved = reference_database;
  // A window spans 4 bases, so 2200000 A's hold 2199997 windows, just above the bound of 2199996.
  ASSERT_GT(saved.key_counts[0], 2200000u - 4);
  // About 4.2 million text bytes plus 5 bytes for nearly as many positions come to some 25 MB,
  // well above the 20 MiB asked for here.
  ASSERT_GT(read_file(path("db.bin")).size(), std::size_t{20} << 20);
  reference_database = ReferenceDatabase{};
  store_database_settings(load_database(test_index_context()), run_settings);
  const ReferenceDatabase& db = reference_database;
  ASSERT_EQ(db.total_length, saved.total_length);
  EXPECT_TRUE(std::equal(db.sequence.begin(),
                         db.sequence.begin() + static_cast<long>(db.total_length),
                         saved.sequence.begin()));
  // Runs to 64, one past the last key, so that the closing entries of both arrays are compared as
  // well.
  for (uint32_t key = 0; key <= 64; ++key) {
    ASSERT_EQ(db.key_counts[key], saved.key_counts[key]) << key;
    ASSERT_EQ(db.key_starts[key], saved.key_starts[key]) << key;
  }
  EXPECT_TRUE(db.key_positions == saved.key_positions);
  EXPECT_TRUE(db.key_flags == saved.key_flags);
}

TEST_F(DatabaseFile, SamOutputGetsOneSequenceLinePerSequence) {
  save(">a\nACGTACGTAC\n>b second\nGGGTTTAAACCC\n");
  // Emptied so that the names and lengths printed below must come from the file.
  reference_database = ReferenceDatabase{};
  run_settings.output_mode = 2;
  std::rewind(results_);
  store_database_settings(load_database(test_index_context()), run_settings);
  // The name ends at the first blank, so "b second" becomes b. The lengths 10 and 12 exclude the
  // separators, and the sentinel entries get no line.
  EXPECT_EQ(results(), "@SQ\tSN:a\tLN:10\n@SQ\tSN:b\tLN:12\n");
}

TEST_F(DatabaseFile, LargerSeparatorsThanTheFileHoldsAreRefused) {
  save(">a\nACGTACGTACGTACGTAC\n");
  // Changed after saving: the file keeps its 8-byte separators while the settings now need one
  // byte more.
  run_settings.query_size = 5;
  const ChildOutcome outcome = in_child(path("child.txt"), [] {
    store_database_settings(load_database(test_index_context()), run_settings);
  });
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.output.find("was built with 8-byte separators; these settings need 9"),
            std::string::npos)
      << outcome.output;
}

TEST_F(DatabaseFile, ShortAndDamagedFilesAreRefused) {
  save(">s1\nACGTA\n");
  // After the entry count at 12 come the empty name at 16 and its offset at 17, s1 with its zero
  // at 25 and its offset at 28, and the closing empty name at 36 with its offset at 37. The text
  // length is at 45, and the 25 text bytes fill 53 to 77, which puts the key lists at 78.
  const std::string good = read_file(path("db.bin"));
  // Field offsets of this file.
  const std::size_t pattern_length = 4, pattern = 8, entries = 12, second_offset = 28,
                    third_offset = 37, text_length = 45, text = 53, keys = 78;
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // Works on a fresh copy for each case, so damage does not add up from one case to the next.
  auto with = [&good](auto change) {
    std::string bytes = good;
    change(bytes);
    return bytes;
  };
  // Values are chosen just past a limit where there is one: offset 26 exceeds the text length of
  // 25, and a second offset of 2 is below the first, which is 4. Changing 1101 to 1001 leaves two
  // ones for weight 3. The long name is made by inserting bytes at 26, between the s and the 1.
  const std::vector<Case> cases = {
      {"empty", "", "the file ends inside the seed weight"},
      {"cut in the weight", good.substr(0, 2), "the file ends inside the seed weight"},
      {"weight 0", with([](std::string& b) { patch<uint32_t>(b, 0, 0); }),
       "the seed weight is not between 1 and 15"},
      {"weight 16", with([](std::string& b) { patch<uint32_t>(b, 0, 16); }),
       "the seed weight is not between 1 and 15"},
      {"negative pattern length",
       with([&](std::string& b) { patch<int32_t>(b, pattern_length, -1); }),
       "the seed pattern length is not between 1 and 127"},
      {"pattern length 128", with([&](std::string& b) { patch<int32_t>(b, pattern_length, 128); }),
       "the seed pattern length is not between 1 and 127"},
      {"cut in the pattern", good.substr(0, pattern + 2), "the file ends inside the seed pattern"},
      {"pattern character", with([&](std::string& b) { b[pattern + 2] = '2'; }),
       "the seed pattern holds characters other than 0 and 1"},
      {"pattern below its weight", with([&](std::string& b) { b[pattern + 1] = '0'; }),
       "Struttura del pattern errata!!\n"},
      {"huge entry count", with([&](std::string& b) { patch<uint32_t>(b, entries, 0xFFFFFFFFu); }),
       "the entry count is larger than the file"},
      {"name without its end", with([&](std::string& b) {
         b.resize(entries + 4);
         // A count of 1 is small enough to pass the entry count test, so the loader gets as far as
         // the name, which has no zero byte before the file ends.
         patch<uint32_t>(b, entries, 1);
         b += std::string(20, 'x');
       }),
       "an entry name runs past the end of the file"},
      {"name past its room",
       with([&](std::string& b) { b.insert(26, std::string(kDatabaseNameRoom, 'x')); }),
       "an entry name is too long"},
      {"decreasing offsets", with([&](std::string& b) { patch<uint64_t>(b, second_offset, 2); }),
       "the entry offsets decrease"},
      {"offset past the text", with([&](std::string& b) { patch<uint64_t>(b, third_offset, 26); }),
       "an entry offset lies past the reference text"},
      {"huge text length",
       with([&](std::string& b) { patch<uint64_t>(b, text_length, ~uint64_t{0}); }),
       "the reference text is longer than the file"},
      {"cut in the text", good.substr(0, text + 10), "the reference text is longer than the file"},
      {"cut in the key lists", good.substr(0, keys + 20), "the file ends inside the key lists"},
      {"cut by one byte", good.substr(0, good.size() - 1), "the file ends inside the key lists"},
      {"one byte more", good + std::string(1, '\0'), "bytes follow the last key list"},
      {"huge key count", with([&](std::string& b) { patch<uint32_t>(b, keys, 0x40000000u); }),
       "a key's positions run past the end of the file"},
  };
  for (const Case& c : cases) {
    // The child shows what a user would see. The path it leaves in run_settings lets the second
    // load below read the same damaged bytes.
    const ChildOutcome outcome = load_bytes(c.bytes);
    EXPECT_TRUE(outcome.exited) << c.what;
    EXPECT_EQ(outcome.status, 1) << c.what;
    EXPECT_NE(outcome.output.find(c.message), std::string::npos)
        << c.what << ": " << outcome.output;
    // In this process the loader hands the same fault back to its caller;
    // only a bad pattern belongs on the standard output.
    const RunFailure failure = raised_failure(
        [] { store_database_settings(load_database(test_index_context()), run_settings); });
    EXPECT_NE(failure.message().find(c.message), std::string::npos)
        << c.what << ": " << failure.message();
    const bool pattern_fault = std::string(c.message) == "Struttura del pattern errata!!\n";
    EXPECT_EQ(failure.stream(), pattern_fault ? FailureStream::standard_output : FailureStream::log)
        << c.what;
  }
}

TEST_F(DatabaseFile, PositionsPastTheTextOrOutOfOrderAreRefused) {
  save(">s1\nACGTACGTACGTTTGACCA\n");
  const std::string good = read_file(path("db.bin"));
  // Counted back from the end of the file: the key lists come last and take 64 counts of 4 bytes
  // plus 5 bytes per position.
  const std::size_t keys = good.size() - 64 * 4 - 5 * reference_database.key_positions.size();
  // The first key with two or more positions.
  std::size_t at = keys;
  uint32_t count = 0;
  for (uint32_t key = 0; key < 64; ++key) {
    count = reference_database.key_counts[key];
    // Leaves before at moves on, so at points to the count of the key that was found and at + 4 to
    // its first position.
    if (count >= 2) break;
    at += 4 + 5 * count;
  }
  // If no key had two positions, the loop would end with the count of key 63, and the offsets used
  // below would be meaningless.
  ASSERT_GE(count, 2u);
  std::string past = good;
  // The count stays correct, so the list still fits in the file and the value of the position is
  // what must be refused.
  patch<uint32_t>(past, at + 4, 0xFFFFFF00u);
  ChildOutcome outcome = load_bytes(past);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.output.find("a key position lies past the reference text"), std::string::npos)
      << outcome.output;
  std::string swapped = good;
  // Both replacements read from good, so the first does not spoil the second. Each position is
  // valid by itself, and only their order is wrong.
  swapped.replace(at + 4, 4, good.substr(at + 8, 4));
  swapped.replace(at + 8, 4, good.substr(at + 4, 4));
  outcome = load_bytes(swapped);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.output.find("a key's positions are out of order"), std::string::npos)
      << outcome.output;
}

TEST_F(DatabaseFile, RandomlyDamagedCopiesNeverCrashTheLoader) {
  save(random_fasta(2, 400, 5));
  const std::string good = read_file(path("db.bin"));
  // The seed is fixed, so a copy number from a failure message leads to the same bytes in the next
  // run.
  std::mt19937 random(20261217);
  int refused = 0;
  for (int copy = 0; copy < 200; ++copy) {
    std::string bytes = good;
    // Copies 0, 3, 6 up to 198 are cut, 67 in all, which by themselves meet the bound of 66 at the
    // end.
    if (copy % 3 == 0) {
      // The remainder is below the full size, so at least one byte is lost, and the result may be
      // empty.
      bytes.resize(random() % bytes.size());
    } else {
      const int changes = 1 + static_cast<int>(random() % 4);
      // Damage falls mostly on the fields ahead of the key lists.
      for (int k = 0; k < changes; ++k) {
        const std::size_t span =
            random() % 2 == 0 ? std::min<std::size_t>(bytes.size(), 80) : bytes.size();
        // The new byte may equal the old one or fall on reference text, so a changed copy can
        // still load, and status 0 is accepted below.
        bytes[random() % span] = static_cast<char>(random());
      }
    }
    const ChildOutcome outcome = load_bytes(bytes);
    // A crash shows as a child ended by a signal, which is what this line rules out.
    ASSERT_TRUE(outcome.exited) << "copy " << copy << " ended by a signal";
    ASSERT_TRUE(outcome.status == 0 || outcome.status == 1)
        << "copy " << copy << " status " << outcome.status;
    if (outcome.status == 1) {
      ++refused;
      // A refusal must also carry one of the loader's own messages; the pattern message is looked
      // for separately, as it does not mention the database file.
      EXPECT_TRUE(outcome.output.find("database file") != std::string::npos ||
                  outcome.output.find("Struttura del pattern errata!!") != std::string::npos)
          << "copy " << copy << ": " << outcome.output;
    }
  }
  // Every truncation is refused, and most changes too.
  EXPECT_GE(refused, 66);
}

TEST_F(DatabaseFile, FailedWriteRemovesThePartialFileAndPrintsNoFigure) {
  // Loaded in this process, so the child inherits the reference through the fork and has just the
  // index to build and save.
  load_all(fasta(random_fasta(1, 2000, 3)));
  append_closing_sentinel(test_index_context());
  const std::string target = path("db.bin");
  const ChildOutcome outcome = in_child(path("child.txt"), [] {
    // By default this signal would kill the child at the size limit. Ignored, it lets the write
    // fail with an error that the program can handle.
    signal(SIGXFSZ, SIG_IGN);
    // 3000 bytes suffice to open the file and start on it, but not for 2000 bases and 5 bytes per
    // position. The limit holds for the child alone, and its captured output must stay below it
    // too.
    struct rlimit limit = {3000, 3000};
    setrlimit(RLIMIT_FSIZE, &limit);
    build_and_save_database(test_index_context());
  });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.output.find("error: can't write database file " + target), std::string::npos)
      << outcome.output;
  // The memory figure belongs to a completed save, so it must be absent here.
  EXPECT_EQ(outcome.output.find("Database Memory"), std::string::npos);
  // access fails when the file does not exist, which shows that the partly written database was
  // removed.
  EXPECT_NE(access(target.c_str(), F_OK), 0);

  // The directory is missing, so opening the file fails before anything is written.
  run_settings.database_path = path("no/such/dir/db.bin");
  const ChildOutcome unopened =
      in_child(path("child.txt"), [] { build_and_save_database(test_index_context()); });
  EXPECT_EQ(unopened.status, 1);
  EXPECT_NE(
      unopened.output.find("can't open " + path("no/such/dir/db.bin") + " file for writing !\n"),
      std::string::npos);
  run_settings.database_path = path("missing.bin");
  const ChildOutcome unread = in_child(path("child.txt"), [] {
    store_database_settings(load_database(test_index_context()), run_settings);
  });
  EXPECT_EQ(unread.status, 1);
  EXPECT_NE(unread.output.find("can't open " + path("missing.bin") + " file for reading !\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vorn
