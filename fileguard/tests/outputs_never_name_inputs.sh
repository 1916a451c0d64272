#!/bin/bash
# Every program, every output option naming one of the run's inputs: the run
# is refused with status 1 and "is also an input" before anything is opened,
# and every input keeps its bytes.
#   outputs_never_name_inputs.sh <bin dir> <tools dir>
set -u
BIN=$(cd "$1" && pwd)
TOOLS=$(cd "$2" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

gen() { python3 "$TOOLS/gen_data.py" "$@" > /dev/null || { echo "generator failed: $*"; exit 1; }; }
mkdir fixtures
gen reference --length 20000 --seed 1 --out fixtures/ref.fa
gen reads --reference fixtures/ref.fa --count 200 --length 50 --seed 2 --out fixtures/reads.fq
gen reads --reference fixtures/ref.fa --count 50 --length 50 --seed 3 --bisulfite --format peko --out fixtures/s.peko
gen reads --reference fixtures/ref.fa --count 50 --length 35 --seed 4 --format csfasta --qual fixtures/reads.qual \
    --out fixtures/reads.csfasta
"$BIN/vorn" -d fixtures/ref.fa -fastq fixtures/reads.fq -sam -o fixtures/mapped.sam > /dev/null 2>&1 \
    || { echo "vorn could not map the fixture"; exit 1; }
"$BIN/vorn" -d fixtures/ref.fa -D fixtures/db.bin > /dev/null 2>&1 || { echo "vorn could not save a database"; exit 1; }
mkdir index
echo "$WORK/fixtures/ref.fa" > index.list
for g in 1 2; do
    "$BIN/pekodex" -r index.list -P "$WORK/index/" -G $g > /dev/null 2>&1 || { echo "pekodex failed"; exit 1; }
done

failures=0
# case <name> <setup> <inputs...> -- <command>
# Each case runs in a fresh copy of the fixtures; <setup> shapes the case's
# files first. The inputs are compared byte for byte after the run.
run_case() {
    local name=$1 setup=$2
    shift 2
    local inputs=()
    while [ "$1" != "--" ]; do inputs+=("$1"); shift; done
    shift
    rm -rf case && cp -r fixtures case && cd case || exit 1
    eval "$setup"
    for f in "${inputs[@]}"; do cp -p "$f" "../saved.$(echo "$f" | tr / _)"; done
    timeout 120 "$@" > out.txt 2>&1 < /dev/null
    local status=$?
    local problem=""
    [ $status -eq 1 ] || problem="status $status"
    grep -q "is also an input" out.txt || problem="$problem; no refusal message"
    for f in "${inputs[@]}"; do
        cmp -s "$f" "../saved.$(echo "$f" | tr / _)" || problem="$problem; $f changed"
    done
    if [ -n "$problem" ]; then
        echo "FAIL $name: $problem"
        sed 's/^/    /' out.txt | tail -5
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
    cd .. && rm -f saved.*
}

V="$BIN/vorn"
MAP="-d ref.fa -fastq reads.fq -sam"
run_case "vorn -o names the reference" "" ref.fa -- $V $MAP -o ref.fa
run_case "vorn -o names the reads" "" reads.fq -- $V $MAP -o reads.fq
run_case "vorn -log names the reads" "" reads.fq -- $V $MAP -log reads.fq
run_case "vorn -na_file names the reads" "" reads.fq -- $V $MAP -not_aligned -na_file reads.fq
run_case "vorn -a_file names the reference" "" ref.fa -- $V $MAP -aligned -a_file ref.fa
run_case "vorn derived .NA.fastq names the reference" "cp ref.fa reads.fq.NA.fastq" reads.fq.NA.fastq -- \
    $V -d reads.fq.NA.fastq -fastq reads.fq -sam -not_aligned
run_case "vorn -info_read names the reads" "" reads.fq -- $V $MAP -info_read reads.fq
run_case "vorn -focus_check names the reads" "" reads.fq -- $V $MAP -focus_check reads.fq
run_case "vorn -D names the reference" "" ref.fa -- $V -d ref.fa -D ref.fa
run_case "vorn -R db -o db" "" db.bin -- $V -R db.bin -fastq reads.fq -sam -o db.bin
run_case "vorn -o through a hard link" "ln reads.fq linked.fq" reads.fq -- $V $MAP -o linked.fq
run_case "vorn splice-site report names the reference" "cp ref.fa SPLICING_SITE.info3" SPLICING_SITE.info3 -- \
    $V -d SPLICING_SITE.info3 -fastq reads.fq -sam -spliced default

G="$BIN/vorn -program genotype"
run_case "genotype -o names the SAM" "" mapped.sam -- $G -d ref.fa -sam mapped.sam -o mapped.sam
run_case "genotype -o names the reference" "" ref.fa -- $G -d ref.fa -sam mapped.sam -o ref.fa
run_case "genotype -log names the SAM" "" mapped.sam -- $G -d ref.fa -sam mapped.sam -log mapped.sam
run_case "genotype derived .cov names the SAM" "cp mapped.sam calls.cov" calls.cov -- \
    $G -d ref.fa -sam calls.cov -o calls -cov

P="$BIN/vorn -program pairing"
run_case "pairing class file names the input" "cp mapped.sam pUNIQUE_PAIR" pUNIQUE_PAIR -- \
    $P -sam1 pUNIQUE_PAIR -default_output -o p
run_case "pairing -log names the input" "" mapped.sam -- $P -sam1 mapped.sam -default_output -log mapped.sam
run_case "pairing HEADER names the reference" "cp ref.fa pHEADER" pHEADER -- \
    $P -sam1 mapped.sam -ref pHEADER -default_output -no_header -o p

Q="$BIN/quarnel"
run_case "quarnel -o names the reads" "" reads.fq -- $Q -a reads.fq -d ref.fa -o reads.fq
run_case "quarnel -o names the reference" "" ref.fa -- $Q -a reads.fq -d ref.fa -o ref.fa
run_case "quarnel -2 names mates b" "cp reads.fq b.fq" b.fq -- $Q -a reads.fq -b b.fq -d ref.fa -o out.sam -2 b.fq

PB="$BIN/peko_bw -P $WORK/index"
run_case "peko_bw -o names the reads" "" s.peko -- $PB -s s.peko -o s.peko
run_case "peko_bw -o names mates 1" "cp s.peko m1; cp s.peko m2" m1 -- $PB -p -1 m1 -2 m2 -o m1
run_case "peko_bw .single_mates names mates 2" "cp s.peko m1; cp s.peko r.single_mates" r.single_mates -- \
    $PB -p -1 m1 -2 r.single_mates -o r

run_case "pekodex index file names the reference" "mkdir d; cp ref.fa d/CT.bwt; echo d/CT.bwt > list" d/CT.bwt -- \
    "$BIN/pekodex" -r list -P d -G 1
run_case "pekodex index file names the list" "mkdir d; echo ref.fa > d/ta.ta" d/ta.ta -- \
    "$BIN/pekodex" -r d/ta.ta -P d -G 1

"$BIN/peko_bw" -P "$WORK/index" -s fixtures/s.peko -o fixtures/s.out > /dev/null 2>&1 || { echo "peko_bw failed"; exit 1; }
run_case "pekoconv SAM names a result file" "cp s.out c_forw.sam; echo c_forw.sam > list" c_forw.sam list -- \
    "$BIN/pekoconv" -s list -P c
run_case "pekoconv SAM names the list" "echo s.out > c_rev.sam" c_rev.sam s.out -- "$BIN/pekoconv" -s c_rev.sam -P c

run_case "tulk alignments file names the reads" "mkdir out; cp reads.csfasta out/alignments.txt" out/alignments.txt -- \
    "$BIN/tulk" -p -r ref.fa -c out/alignments.txt -q reads.qual -d out
run_case "tulk census file names the qualities" "mkdir -p out/census/c; cp reads.qual out/census/c/q" out/census/c/q -- \
    "$BIN/tulk" -p -r ref.fa -c reads.csfasta -q out/census/c/q -d out

run_case "refconvert count file links to the reference" "ln -s ref.fa ref.fa.N" ref.fa -- "$BIN/refconvert" ref.fa

# Last: the index itself, which an old build would destroy.
run_case "peko_bw -o names an index file" "" "$WORK/index/CT.chr" -- $PB -s s.peko -o "$WORK/index/CT.chr"

echo "$failures failing case(s)"
[ $failures -eq 0 ]
