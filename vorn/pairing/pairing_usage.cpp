// The pairing tool's usage text.
#include "vorn/pairing/pairing_main.hpp"

#include <cstdio>

#include "vorn/common/run_settings.hpp"

namespace vorn {

// Writes the pairing tool's command-line help to standard error: a banner with the program
// version, a sample command, then one long constant text on options and output classes. The text
// is a raw string literal, so its line breaks, quotes and column spaces print as typed, and
// indenting it in the source would shift the printed table. It ends only at the closing
// parenthesis followed by USAGE and a quote, which lets plain parentheses such as those in "(int)"
// stand inside. Nothing here is built from PairingSettings, so changing a default there leaves
// this wording as it was.
const char* const kPairingOptionHelp =
    R"USAGE(-cpu            (int)             Enable multithreading function. Set the number of threads as the number of 
                                  available processor cores.
-sam1           (string)          SAM file 1 as input. You can also use this option without -sam2 to load both 
                                  paired-end data saved
                                  as one file on RAM. It is useful if the data are not ordered basing on the 
                                  numbers of the read name
                                  but it requires great amount of memory.
-sam2           (string)          SAM file 2 as input if the paired data are split in two flat files. 
-range          (int , int, int)  (Estimated_Min_Distance) (Estimated_Max_Distance) (Tolerated_Max_distance) [0 4000 100000](
-pe_type        (int)             if 0    [ ---> <--- ] : typically for BAC-END or FOSMID-END or ILLUMINA paired-end library
                                  if 1    [ ---> ---> or <--- <--- ] : typically for SOLiD mate-pair [default] 
                                  if 2    [ <--- ---> ] : typically for ILLUMINA paired-end library
-lib_type       (int)             1 directed library e.g: for SOLiD, 0 not directed library [1]
-tags           (string , string) tag for each paired (tag1_end tag2_end) (example: R3 F3 default)
-ref            (string)          fasta reference sequences filename
-block          (int)             number of loaded alignments for each block  [1,000,000]
-o              (string)          directory to save files 
-default_output                   Set default class of output:
                                  UNIQUE_PAIR, UNIQUE_SINGLE
-stdout                           Instead to generate a file for each class of paired-ends it outputs
                                  all information to the stdout.
-stdout                           Outputs all results to stdout (no pairing files files)
-append                           append output files to the old one
-no_header                        it doesn't attach header to sam files
-unique_pair                (int)         (1) save or (0) don't save file 
-not_unique_pair            (int)         (1) save or (0) don't save file 
-unique_wrong_s             (int)         (1) save or (0) don't save file 
-not_unique_wrong_s         (int)         (1) save or (0) don't save file 
-unique_wrong_d             (int)         (1) save or (0) don't save file 
-not_unique_wrong_d         (int)         (1) save or (0) don't save file 
-unique_single              (int)         (1) save or (0) don't save file 
-not_unique_single          (int)         (1) save or (0) don't save file 
-unique_pair_out            (int)         (1) save or (0) don't save file 
-one_not_unique_pair_out    (int)         (1) save or (0) don't save file 
-both_not_unique_pair_out   (int)         (1) save or (0) don't save file 
-discarded_pair             (int)         (1) save or (0) don't save file 

Output Format

The output files will be organized as gff or SAM format.

Meaning of the Output files

       UNIQUE_PAIR               file contains unique pair reads with correct distance and orientation
       NOT_UNIQUE_PAIR           file contains not unique pair reads with correct distance and orientation
       UNIQUE_WRONG_S            file contains unique pair reads with wrong strand
       NOT_UNIQUE_WRONG_S        file contains not unique pair reads with wrong strand
       UNIQUE_WRONG_D            file contains unique pair reads with wrong distance
       NOT_UNIQUE_WRONG_D        file contains not unique pair reads with wrong distance
       UNIQUE_SINGLE             file contains single unique read with no association
       NOT_UNIQUE_SINGLE         file contains not unique read with no association
       UNIQUE_PAIR_OUT           file contains unique paired-ends not associated to the same reference
       ONE_NOT_UNIQUE_PAIR_OUT   file contains one unique end (pair) and the other not unique and not 
                                 associated to the same reference
       BOTH_NOT_UNIQUE_PAIR_OUT  file contains both ends (pair) not unique and not associated to the
                                 same reference
       DISCARDED_PAIR            file contains discarded paired-ends


Outputs paired-end combinations only for:

       NOT_UNIQUE_PAIR
       NOT_UNIQUE_WRONG_D
       NOT_UNIQUE_WRONG_S
)USAGE";

// Uses standard error throughout because -stdout sends results to standard output, where help text
// would mix with the SAM lines. The three writes run in reading order, and each string carries its
// own line breaks. The function takes no settings and simply returns, so ending the run is left to
// the caller.
void print_pairing_usage() {
  // This is the one write that needs formatting. The "v" is already in the format, so a
  // program_version of "2.0" would print as "vorn_pairing v2.0". The argument must be a
  // null-terminated C string, since a std::string object cannot be passed for %s.
  std::fprintf(
      stderr,
      "vorn_pairing v%s - 15/09/2011\n\nThis program executes paired-end and mate-pair pairing for Sanger, SOLiD, and ILLUMINA platforms\n\n",
      Constants::program_version);
  // The two adjacent literals join into one argument, so a comma between them would break the
  // call. In the sample, -range 0 3000 100000 gives the estimated minimum, estimated maximum and
  // tolerated maximum distance, in that order.
  std::fputs(
      "Example for SOLiD data: vorn -program pairing -sam1 pairF3_file -sam2 pairR3_file -range 0 3000 100000 -unique_pair 1 -pe_type 1\n"
      "                         [-lib_type 1] [-pe_type 1] [-tags R3 F3] [-ref reference_file]\n\n",
      stderr);
  // fputs copies the text without reading it as a format, so a percent sign added to the help
  // would print unchanged. It adds no newline either; the last one comes from the literal itself.
  std::fputs(kPairingOptionHelp, stderr);
}

}  // namespace vorn
