#!/bin/sh
# Turns quarnel's SAM output, written under its final ".bam" name, into BAM
# in place. quarnel runs this script from its own directory with the
# absolute path of the finished file as the one argument. Before it aligns,
# quarnel runs "bamify.sh --check", which fails, saying why, when the
# conversion could not run here.
set -eu

if [ "$#" -ne 1 ]; then
    echo "usage: bamify.sh /absolute/path/output.bam" >&2
    exit 2
fi
if [ "$1" = "--check" ]; then
    for tool in samtools mktemp chmod mv; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "bamify.sh: $tool is not installed" >&2
            exit 1
        fi
    done
    exit 0
fi
sam="$1"
if [ ! -f "$sam" ]; then
    echo "bamify.sh: no such file: $sam" >&2
    exit 1
fi
if ! command -v samtools >/dev/null 2>&1; then
    echo "bamify.sh: samtools is not installed" >&2
    exit 1
fi

tmp=$(mktemp "$sam.XXXXXX")
trap 'rm -f "$tmp"' EXIT INT TERM
samtools view --no-PG -b -o "$tmp" "$sam"
# mktemp makes the file for its owner alone; the BAM takes the mode of the
# file it replaces, as a SAM output would: quarnel made that file with 0666
# less the umask, or kept the mode of the file that was there.
chmod --reference="$sam" "$tmp"
mv -f "$tmp" "$sam"
trap - EXIT INT TERM
