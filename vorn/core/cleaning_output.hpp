// The output of an adaptor-cleaning run: the reference holds adaptor
// sequences, and each read is written cut at the adaptor hit its search
// found instead of being reported.
//
// Two forms: the plain worker writes FASTQ records with their qualities
// (the widest hit of the list is the adaptor); the focused and bisulfite
// workers write FASTA records without qualities (the first hit of the list).
// The modes: 2 masks the adaptor, 1 writes both pieces, 0 one piece (the
// 5' piece, the 3' piece or the longer one). Both forms append to the
// slot's output text, which the driver writes in thread order, so the
// records come in read order whatever the thread count.
#pragma once

#include <cstddef>
#include <string>

namespace vorn {

struct IndexContext;
struct ThreadSlot;

// The span [first, end) of the stored text that one piece takes.
struct TextSpan {
  long first = 0;
  long end = 0;
  long size() const { return end > first ? end - first : 0; }
};

// The pieces of a read around its adaptor.
struct CleanedPieces {
  TextSpan five_prime;
  TextSpan three_prime;
  TextSpan adaptor;  // the positions the mask covers
};

// FASTQ form: the pieces of a stored text of `text_length` characters (read
// length `length`, c 1 for colour reads whose text starts with the primer
// base) for an adaptor hit at read positions s..e (1-based) on the '+' or
// '-' strand.
CleanedPieces fastq_pieces(long s, long e, bool minus, long length, long text_length, int c);

// FASTA form: the pieces of the read buffer of `length` characters for a
// hit at s..e, mirrored onto the loaded read for a '-' hit.
CleanedPieces fasta_pieces(long s, long e, bool minus, long length);

// The FASTQ form for read `read` with the slot's hits (read alone; its
// identical reads are written as reads of their own).
void write_cleaned_fastq(const IndexContext& context, ThreadSlot& slot, int read);

// The FASTA form for read `read` and the identical reads chained to it
// below `range_end`.
void write_cleaned_fasta(const IndexContext& context, ThreadSlot& slot, int read,
                         std::size_t range_end);

}  // namespace vorn
