// The reads of a server job: five parsers that read one record from the
// job's data (server_job.hpp) into one slot of the read block, as the file
// loaders fill a slot from a reads file.
//
//   job_read_fastq         FASTQ records; qualities with the quality offset
//   job_read_solexa        one-line records name(5 fields):sequence:qualities
//   job_read_fasta         FASTA records, the name's first word
//   job_read_csfasta       colour FASTA, decoded into bases while read
//   job_read_csfasta_qual  colour FASTA kept as colours
//
// Each reads into the read block of `run` under its settings and returns
// true when a record was consumed (read_block.read_accepted tells whether
// the slot was stored) and false at the end of the data, leaving
// read_block.last_char at 0 and the data rewound. A condition that
// must end the job (a read longer than query_size) throws JobFailure: it
// ends the job only, never the server.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorn {

struct RunContext;
struct RunSettings;

struct JobFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool job_read_fastq(RunContext& run, uint32_t slot);
bool job_read_solexa(RunContext& run, uint32_t slot);
bool job_read_fasta(RunContext& run, uint32_t slot);
bool job_read_csfasta(RunContext& run, uint32_t slot);
bool job_read_csfasta_qual(RunContext& run, uint32_t slot);

using JobReadParser = bool (*)(RunContext& run, uint32_t slot);
// The parser the job's settings select.
JobReadParser job_read_parser_for_settings(const RunSettings& run_settings);

}  // namespace vorn
