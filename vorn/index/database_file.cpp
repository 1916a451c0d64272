#include "vorn/index/database_file.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "fileguard/file_guard.hpp"
#include "vorn/common/input_files.hpp"
#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_failure.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/common/stopwatch.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/index_context.hpp"
#include "vorn/index/reference.hpp"
#include "vorn/index/seed_index.hpp"
#include "vorn/common/worker_threads.hpp"

namespace vorn {

namespace {

constexpr uint64_t kDatabaseChunkPositions = 10000000;
constexpr uint32_t kLargestStoredWeight = 15;
constexpr std::size_t kStreamBuffer = 1 << 20;
constexpr const char* kDatabaseFileKind = "database file";

bool colour_run(const RunSettings& run_settings) { return run_settings.colour_input == 1; }

// Little-endian encoding of the scalar fields.
template <class T>
void encode(T value, uint8_t* bytes) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}
template <class T>
T decode(const uint8_t* bytes) {
  uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return static_cast<T>(value);
}

// The file being written: every write is checked; a failure raises a
// RunFailure. It is written under a temporary name and takes the
// database's name only in close(), once complete: until then a database of
// that name keeps its bytes, and a failure removes the temporary file.
class DatabaseWriter {
 public:
  explicit DatabaseWriter(const std::string& path) : path_(path) {
    if (!file_.open(path)) raise_failure("can't open %s file for writing !\n", path.c_str());
    std::setvbuf(file_.stream(), nullptr, _IOFBF, kStreamBuffer);
  }
  DatabaseWriter(const DatabaseWriter&) = delete;
  DatabaseWriter& operator=(const DatabaseWriter&) = delete;

  void bytes(const void* data, std::size_t size) {
    if (size > 0 && std::fwrite(data, 1, size, file_.stream()) != size) fail();
  }
  template <class T>
  void scalar(T value) {
    uint8_t encoded[sizeof(T)];
    encode(value, encoded);
    bytes(encoded, sizeof(T));
  }
  void words(const uint32_t* values, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
      bytes(values, count * sizeof(uint32_t));
    } else {
      for (std::size_t i = 0; i < count; ++i) scalar(values[i]);
    }
  }
  void close() {
    if (!file_.commit()) fail();
  }

 private:
  [[noreturn]] void fail() {
    const int error = errno;
    file_.discard();
    raise_failure("error: can't write database file %s (%s) !\n", path_.c_str(),
                  std::strerror(error));
  }

  std::string path_;
  fileguard::ReplacementFile file_;
};

// The file being read: reads never pass the size the file had when it was
// opened, so a count read from the file cannot ask for more than is there.
// The file is read in large blocks into a window of its own; the fields are
// taken from the window (a long field is read straight into its place), so
// loading costs a few large reads however many keys the index has.
class DatabaseReader {
 public:
  explicit DatabaseReader(const std::string& path) : path_(path) {
    refuse_directory_input(kDatabaseFileKind, path);
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) raise_failure("can't open %s file for reading !\n", path.c_str());
    std::setvbuf(file_, nullptr, _IONBF, 0);
    if (std::fseek(file_, 0, SEEK_END) != 0) damaged("the file cannot be measured");
    const long size = std::ftell(file_);
    if (size < 0 || std::fseek(file_, 0, SEEK_SET) != 0) damaged("the file cannot be measured");
    left_ = static_cast<uint64_t>(size);
    window_.resize(static_cast<std::size_t>(std::min<uint64_t>(left_, kReadWindow)));
  }
  ~DatabaseReader() {
    if (file_ != nullptr) std::fclose(file_);
  }
  DatabaseReader(const DatabaseReader&) = delete;
  DatabaseReader& operator=(const DatabaseReader&) = delete;

  [[noreturn]] void damaged(const char* what) {
    raise_failure("error: database file %s is damaged or not a database file: %s !\n",
                  path_.c_str(), what);
  }
  uint64_t left() const { return left_; }
  // Refuses a field of `size` bytes that the rest of the file cannot hold.
  void need(uint64_t size, const char* what) {
    if (size > left_) damaged(what);
  }
  void bytes(void* data, uint64_t size, const char* what) {
    need(size, what);
    uint8_t* out = static_cast<uint8_t*>(data);
    const uint64_t buffered = std::min<uint64_t>(size, filled_ - at_);
    if (buffered > 0) std::memcpy(out, window_.data() + at_, buffered);
    at_ += buffered;
    left_ -= buffered;
    size -= buffered;
    if (size == 0) return;
    if (size >= window_.size() / 2) {
      // The window is empty here: a long field goes straight to its place.
      if (std::fread(out + buffered, 1, size, file_) != size) {
        check_input_stream(file_, kDatabaseFileKind, path_);
        damaged(what);
      }
      left_ -= size;
      return;
    }
    std::memcpy(out + buffered, take(size, what), size);
  }
  // The next `size` bytes (at most half the window), valid until the next read.
  const uint8_t* take(uint64_t size, const char* what) {
    need(size, what);
    if (filled_ - at_ < size) refill(size, what);
    const uint8_t* field = window_.data() + at_;
    at_ += size;
    left_ -= size;
    return field;
  }
  template <class T>
  T scalar(const char* what) {
    return decode<T>(take(sizeof(T), what));
  }
  void words(uint32_t* values, uint64_t count, const char* what) {
    bytes(values, count * sizeof(uint32_t), what);
    if constexpr (std::endian::native != std::endian::little) {
      for (uint64_t i = 0; i < count; ++i)
        values[i] = decode<uint32_t>(reinterpret_cast<const uint8_t*>(values + i));
    }
  }
  // A NUL-terminated name of at most kDatabaseNameRoom characters.
  std::string name() {
    std::string text;
    while (true) {
      const char c = static_cast<char>(*take(1, "an entry name runs past the end of the file"));
      if (c == 0) return text;
      if (text.size() >= kDatabaseNameRoom) damaged("an entry name is too long");
      text.push_back(c);
    }
  }
  void close() {
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  static constexpr uint64_t kReadWindow = uint64_t{16} << 20;

  // Moves the unread bytes to the front of the window and reads until at
  // least `size` bytes are there (the file holds them: need() said so).
  void refill(uint64_t size, const char* what) {
    const uint64_t kept = filled_ - at_;
    std::memmove(window_.data(), window_.data() + at_, kept);
    at_ = 0;
    filled_ = kept;
    const uint64_t wanted = std::min<uint64_t>(window_.size() - kept, left_ - kept);
    const std::size_t got = std::fread(window_.data() + kept, 1, wanted, file_);
    // A read error is never taken for a short file.
    if (got < wanted) check_input_stream(file_, kDatabaseFileKind, path_);
    filled_ += got;
    if (filled_ < size) damaged(what);
  }

  std::string path_;
  std::FILE* file_ = nullptr;
  uint64_t left_ = 0;  // bytes of the file not yet taken, the window's included
  std::vector<uint8_t> window_;
  uint64_t at_ = 0;      // next unread byte of the window
  uint64_t filled_ = 0;  // bytes of the window that hold file data
};

// True when the 40-bit positions of one key list all lie in the text and
// never decrease.
bool key_list_is_sound(const uint32_t* positions, const uint8_t* flags, uint32_t count,
                       uint64_t text_length) {
  uint64_t previous = 0;
  bool sound = true;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t position = static_cast<uint64_t>(flags[i]) << 32 | positions[i];
    sound &= position < text_length && position >= previous;
    previous = position;
  }
  return sound;
}

// Progress at each tenth of the keys: shown percent from `base` over `span`.
// Writes one element in every 4 KiB of the array from run_settings.cpu
// threads, so that the pages of a freshly sized array are mapped (and
// cleared by the system) in parallel rather than one at a time by the
// single thread that fills it.
template <class T>
void map_pages(const RunSettings& run_settings, IndexArray<T>& array) {
  constexpr uint64_t kStep = 4096 / sizeof(T);
  const uint64_t pages = (array.size() + kStep - 1) / kStep;
  const int threads = std::clamp(run_settings.cpu, 1, kMaxThreads);
  T* data = array.data();
  run_fork_join(threads, [&](int t) {
    const uint64_t first = pages * static_cast<uint64_t>(t) / static_cast<uint64_t>(threads);
    const uint64_t end = pages * static_cast<uint64_t>(t + 1) / static_cast<uint64_t>(threads);
    for (uint64_t page = first; page < end; ++page) data[page * kStep] = T{};
  });
}

void key_progress(uint64_t key, uint64_t keys, double base, double span) {
  const uint64_t tenth = keys / 10;
  if (tenth == 0 || (key + 1) % tenth != 0 || key + 1 > 10 * tenth) return;
  const double share = static_cast<double>(key) / static_cast<double>(keys);
  progress_point(share * 100.0, base + share * span);
}

// The reference text the file holds: the base text of a colour-space run
// (when the colour conversion kept it), else the loaded buffer.
const std::vector<uint8_t>& stored_text(const IndexContext& context) {
  const ReferenceDatabase& db = context.reference_database;
  const RunSettings& s = context.run_settings;
  if (colour_run(s) && s.cs_out == 1 && !db.base_sequence.empty()) return db.base_sequence;
  return db.sequence;
}

// The "@SQ" lines of the loaded entries, as the FASTA loader writes them: one
// per named sequence, a bisulfite pair ("name (+)", "name (-)") once under
// the plain name with the length of its forward copy.
void write_sam_sequence_lines(const ReferenceDatabase& db) {
  const std::string plus = " (+)", minus = " (-)";
  auto ends_with = [](const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  for (std::size_t i = 0; i + 1 < db.names.size(); ++i) {
    std::string name = db.names[i];
    if (name.empty() || ends_with(name, minus)) continue;
    if (ends_with(name, plus)) name.resize(name.size() - plus.size());
    // The closing sentinel entry starts one past the end of the last sequence.
    const uint64_t end = i + 2 == db.names.size() ? db.offsets[i + 1] - 1 : db.offsets[i + 1];
    std::fprintf(output_streams.output_stream, "@SQ\tSN:%s\tLN:%d\n", name.c_str(),
                 static_cast<int>(end - db.offsets[i]));
  }
}

}  // namespace

uint64_t database_memory_units(uint64_t text_length, uint64_t threads, uint64_t keys) {
  return (5 * text_length + (text_length / 4) * threads + 12 * keys) >> 20;
}

int build_and_save_database(const IndexContext& context) {
  ReferenceDatabase& db = context.reference_database;
  const RunSettings& s = context.run_settings;
  SeedIndexBuild build;
  build.chunk_positions = kDatabaseChunkPositions;
  build.restarts = false;
  build.combination_workers = s.max_combinations >= 2;
  const double considered = build_seed_index(context, build);
  log_printf("Considered seeds: %.0f \n\n", considered);
  db.bucket_count = static_cast<uint32_t>(db.offsets.size());
  log_text("Saving Database .....\n");

  const std::vector<uint8_t>& text = stored_text(context);
  if (text.size() < db.total_length)
    raise_failure("error: the reference text is shorter than its length !\n");
  DatabaseWriter out(s.database_path);
  out.scalar<uint32_t>(s.seed_weight);
  out.scalar<int32_t>(static_cast<int32_t>(s.seed_pattern.size()));
  out.bytes(s.seed_pattern.data(), s.seed_pattern.size());
  out.scalar<uint32_t>(static_cast<uint32_t>(db.names.size()));
  for (std::size_t i = 0; i < db.names.size(); ++i) {
    out.bytes(db.names[i].c_str(), db.names[i].size() + 1);
    out.scalar<uint64_t>(i < db.offsets.size() ? db.offsets[i] : db.total_length);
  }
  out.scalar<uint64_t>(db.total_length);
  out.bytes(text.data(), db.total_length);

  const uint64_t keys = seed_key_count(s);
  run_progress.elapsed_total = 0;
  timer_b(0);
  std::vector<uint8_t> flags;
  for (uint64_t key = 0; key < keys; ++key) {
    const uint32_t count = db.key_counts[key];
    out.scalar<uint32_t>(count);
    if (count > 0) {
      const uint64_t start = db.key_starts[key];
      out.words(db.key_positions.data() + start, count);
      out.bytes(db.key_flags.data() + start, count);
    }
    key_progress(key, keys, 75.0, 25.0);
  }
  out.close();
  log_printf(
      "Database Memory: %d M\n\n",
      static_cast<int>(database_memory_units(db.total_length, static_cast<uint64_t>(s.cpu), keys)));
  return 0;
}

// What the first part of a load read, kept for the rest.
struct DatabaseLoad::Header {
  explicit Header(const std::string& path) : in(path) {}
  DatabaseReader in;
  DatabaseSettings loaded;
  std::vector<std::string> names;
  std::vector<uint64_t> offsets;
  uint64_t text_length = 0;
  uint64_t separator = 0;
};

DatabaseLoad::DatabaseLoad(const IndexContext& context) : context_(context) {
  ReferenceDatabase& db = context.reference_database;
  const RunSettings& s = context.run_settings;
  IndexArray<uint32_t>().swap(db.key_counts);
  IndexArray<uint64_t>().swap(db.key_starts);
  IndexArray<uint32_t>().swap(db.key_positions);
  IndexArray<uint8_t>().swap(db.key_flags);

  header_ = std::make_unique<Header>(s.database_path);
  DatabaseReader& in = header_->in;
  log_text("Loading database ....\n");

  const uint32_t weight = in.scalar<uint32_t>("the file ends inside the seed weight");
  if (weight < 1 || weight > kLargestStoredWeight)
    in.damaged("the seed weight is not between 1 and 15");
  const int32_t pattern_length = in.scalar<int32_t>("the file ends inside the pattern length");
  if (pattern_length < 1 || pattern_length > kMaxSeedPatternLength)
    in.damaged("the seed pattern length is not between 1 and 127");
  std::string pattern(static_cast<std::size_t>(pattern_length), '\0');
  in.bytes(pattern.data(), pattern.size(), "the file ends inside the seed pattern");
  for (char c : pattern)
    if (c != '0' && c != '1') in.damaged("the seed pattern holds characters other than 0 and 1");
  // The offsets of a pattern with too few '1' fail as a bad -p does.
  if (!seed_positions_from_pattern(pattern, static_cast<int>(weight),
                                   context.code_tables.seed_positions))
    raise_pattern_error();

  const uint32_t entries = in.scalar<uint32_t>("the file ends inside the entry count");
  // Every entry takes at least its NUL and its offset.
  if (static_cast<uint64_t>(entries) * 9 > in.left())
    in.damaged("the entry count is larger than the file");
  std::vector<std::string>& names = header_->names;
  std::vector<uint64_t>& offsets = header_->offsets;
  names.reserve(entries);
  offsets.reserve(entries + 1);
  for (uint32_t i = 0; i < entries; ++i) {
    names.push_back(in.name());
    const uint64_t offset = in.scalar<uint64_t>("the file ends inside an entry offset");
    if (!offsets.empty() && offset < offsets.back()) in.damaged("the entry offsets decrease");
    offsets.push_back(offset);
  }
  const uint64_t text_length = in.scalar<uint64_t>("the file ends inside the text length");
  header_->text_length = text_length;
  in.need(text_length, "the reference text is longer than the file");
  if (!offsets.empty() && offsets.back() > text_length)
    in.damaged("an entry offset lies past the reference text");

  // The settings of this run must fit the separators the file was built with.
  DatabaseSettings& loaded = header_->loaded;
  loaded.seed_weight = weight;
  loaded.seed_pattern = pattern;
  context.run_state.seed_word_mask = static_cast<int32_t>((uint64_t{1} << (2 * weight)) - 1);
  RunSettings with_loaded_seeds = s;
  with_loaded_seeds.seed_weight = weight;
  const uint64_t separator = separator_length(with_loaded_seeds);
  header_->separator = separator;
  if (offsets.size() >= 2 && offsets[1] - offsets[0] < separator) {
    raise_failure(
        "error: database file %s was built with %llu-byte separators; these settings need %llu "
        "(lower -query_size or -gap_band, or build the database again) !\n",
        s.database_path.c_str(), static_cast<unsigned long long>(offsets[1] - offsets[0]),
        static_cast<unsigned long long>(separator));
  }
}

DatabaseLoad::~DatabaseLoad() = default;

DatabaseSettings DatabaseLoad::finish() {
  const IndexContext& context = context_;
  ReferenceDatabase& db = context.reference_database;
  const RunSettings& s = context.run_settings;
  DatabaseReader& in = header_->in;
  const uint32_t weight = header_->loaded.seed_weight;
  const uint64_t text_length = header_->text_length;
  const uint64_t separator = header_->separator;
  DatabaseSettings loaded = header_->loaded;
  db.names = std::move(header_->names);
  db.offsets = std::move(header_->offsets);
  db.position_bucket.assign(db.offsets.size(), 0);
  if (s.output_mode == 2 && s.cleaning == 0) write_sam_sequence_lines(db);

  // The same zero tail past the text as a buffer sized for a FASTA file.
  const uint64_t margin =
      (s.bisulfite == 1 ? 8 : 4) *
      std::max<uint64_t>(separator, db.offsets.size() >= 2 ? db.offsets[1] - db.offsets[0] : 0);
  std::vector<uint8_t>().swap(db.base_sequence);
  if (!allocate_reference_buffer(db, text_length + margin)) raise_failure("RAM problems\n");
  in.bytes(db.sequence.data(), text_length, "the file ends inside the reference text");
  db.total_length = text_length;
  if (colour_run(s) && s.cs_out == 1) {
    if (s.max_combinations >= 2)
      reference_to_colour_combinations(context);
    else
      reference_to_colour(context);
  }
  db.offsets.push_back(db.total_length);
  db.position_bucket.push_back(0);

  const uint64_t keys = weight < 2 ? 4 : uint64_t{1} << (2 * weight);
  if (keys * 4 > in.left()) in.damaged("the file ends inside the key lists");
  // Every stored position takes five bytes of what is left after the counts,
  // so the lists are sized once; every entry of the arrays is written below.
  const uint64_t most = (in.left() - keys * 4) / 5;
  try {
    db.key_counts.resize(keys + 1);
    db.key_starts.resize(keys + 1);
    db.key_positions.resize(most);
    db.key_flags.resize(most);
  } catch (const std::bad_alloc&) {
    raise_failure("RAM problems ... please checks kernel buffers.\n");
  }
  map_pages(s, db.key_counts);
  map_pages(s, db.key_starts);
  map_pages(s, db.key_positions);
  map_pages(s, db.key_flags);
  run_progress.elapsed_total = 0;
  timer_b(0);
  uint64_t stored = 0;
  uint32_t* positions = db.key_positions.data();
  uint8_t* flags = db.key_flags.data();
  for (uint64_t key = 0; key < keys; ++key) {
    const uint32_t count = in.scalar<uint32_t>("the file ends inside the key lists");
    db.key_counts[key] = count;
    db.key_starts[key] = stored;
    if (count > 0) {
      in.need(uint64_t{5} * count, "a key's positions run past the end of the file");
      if (count > db.key_positions.size() - stored) {
        // Only a damaged file gets here (its counts take the room of later
        // fields); the lists grow so that the load fails where it fails.
        try {
          db.key_positions.resize(stored + count);
          db.key_flags.resize(stored + count);
        } catch (const std::bad_alloc&) {
          raise_failure("RAM problems ...\n");
        }
        positions = db.key_positions.data();
        flags = db.key_flags.data();
      }
      in.words(positions + stored, count, "a key's positions run past the end of the file");
      in.bytes(flags + stored, count, "a key's positions run past the end of the file");
      if (!key_list_is_sound(positions + stored, flags + stored, count, text_length)) {
        uint64_t previous = 0;
        for (uint64_t i = stored; i < stored + count; ++i) {
          const uint64_t position = static_cast<uint64_t>(flags[i]) << 32 | positions[i];
          if (position >= text_length) in.damaged("a key position lies past the reference text");
          if (position < previous) in.damaged("a key's positions are out of order");
          previous = position;
        }
      }
      stored += count;
    }
    key_progress(key, keys, 0.0, 100.0);
  }
  db.key_counts[keys] = 0;
  db.key_starts[keys] = stored;
  db.key_positions.resize(stored);
  db.key_flags.resize(stored);
  if (in.left() != 0) in.damaged("bytes follow the last key list");
  in.close();
  header_.reset();
  loaded.chunk_capacity = static_cast<int64_t>(db.sequence.size());
  fill_position_buckets(db);
  prepare_worker_lookup(context);
  return loaded;
}

DatabaseSettings load_database(const IndexContext& context) {
  return DatabaseLoad(context).finish();
}

void store_database_settings(const DatabaseSettings& loaded, RunSettings& run_settings) {
  run_settings.seed_weight = loaded.seed_weight;
  run_settings.seed_pattern = loaded.seed_pattern;
  run_settings.chunk_capacity = loaded.chunk_capacity;
}

}  // namespace vorn
