#include "sorv/sorv_call.hpp"

#include "sorv/sorv_blocks.hpp"
#include "sorv/sorv_util.hpp"

#include <fstream>

namespace sorv {

namespace {

constexpr int C = 1;
constexpr int T = 3;

bool is_base(int code) { return code >= 0 && code <= 3; }

// Genomic coordinate of read index i of a read of the given length: index
// files run in read orientation.
int genomic_position(int position, const std::string &strand, std::size_t length, std::size_t i)
{
    if (strand == "-")
        return position + static_cast<int>(length) - 1 - static_cast<int>(i);
    return position + static_cast<int>(i);
}

// The frame of both drivers: a manager with the prior settings, every
// line of the index file handed to each_line, and the pending blocks
// scored at the end.
template <typename Manager, typename EachLine>
void run_driver(const std::string &index_path, bool use_prior, float mean, float variance, EachLine each_line)
{
    Manager manager;
    manager.supply_priors(use_prior, mean, variance);
    std::ifstream in;
    open_input(in, index_path);
    std::string line;
    while (std::getline(in, line))
        each_line(line, manager);
    manager.release();
}

}  // namespace

void call_sequence_methylation(const std::string &index_path, const sequence_table &table1,
                               const sequence_table &table2, bool use_prior, float mean, float variance)
{
    run_driver<manage_seq_blocks>(index_path, use_prior, mean, variance, [&](const std::string &line,
                                                                             manage_seq_blocks &manager) {
        const seqparse read(line, 4);
        if (!read.clean)
            return;
        const std::size_t length = read.read_codes.size();
        for (std::size_t i = 0; i < read.reference_codes.size(); ++i) {
            if (read.reference_codes[i] != C)
                continue;
            const int q = read.quality_bins[i];
            // Positions and bins beyond the tables carry no evidence.
            if (!in_rate_tables(i, q))
                continue;
            const int r = read.read_codes[i];
            manager.add(genomic_position(read.position, read.strand, length, i), read.strand, table1[i][q][r],
                        table2[i][q][r]);
        }
        manager.reduce();
    });
}

void call_color_methylation(const std::string &index_path, const color_table &table1, const color_table &table2,
                            bool use_prior, float mean, float variance)
{
    run_driver<manage_color_blocks>(index_path, use_prior, mean, variance, [&](const std::string &line,
                                                                               manage_color_blocks &manager) {
        const colorparse read(line, 4);
        const std::vector<int> &ref = read.reference_codes;
        const std::vector<int> &col = read.read_colors;
        const std::vector<int> &q = read.quality_bins;
        const std::size_t n = col.size();
        // A run of C's at the read's start has no colour entering it.
        std::size_t i = 0;
        while (i < n && ref[i] == C)
            ++i;
        while (i + 2 < n) {
            if (ref[i + 1] != C) {
                ++i;
                continue;
            }
            const std::size_t s = i + 1;
            std::size_t v = 0;
            while (s + v < n && ref[s + v] == C)
                ++v;
            if (s + v >= n)
                break;
            const std::size_t leave = s + v;
            // Every colour of the run needs a cell in the tables; a run with
            // one outside them gives no evidence at all, so the block's rows
            // stay one entry per read.
            bool fits = is_base(ref[s - 1]) && is_base(ref[leave]);
            for (std::size_t k = s; k <= leave && fits; ++k)
                fits = in_rate_tables(k, q[k]) && is_base(col[k]);
            if (fits) {
                const int t = genomic_position(read.position, read.strand, n, s);
                const int length = static_cast<int>(v);
                manager.add(0, t, length, read.strand, table1[s][q[s]][ref[s - 1]][0][col[s]],
                            table2[s][q[s]][ref[s - 1]][0][col[s]]);
                for (std::size_t k = s + 1; k < leave; ++k)
                    manager.add(static_cast<int>(k - s), t, length, read.strand, table1[k][q[k]][C][0][col[k]],
                                table1[k][q[k]][T][0][col[k]]);
                manager.add(length, t, length, read.strand, table1[leave][q[leave]][ref[leave]][1][col[leave]],
                            table2[leave][q[leave]][ref[leave]][1][col[leave]]);
                manager.reduce();
            }
            i = leave;
        }
    });
}

}  // namespace sorv
