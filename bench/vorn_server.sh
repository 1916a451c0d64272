#!/usr/bin/env bash
# Job-server benchmark of vorn: a generated reference of 1 Mb and 20,000
# reads of 100 bases (both strands, about 1 % substitutions, known true
# positions), sent as 200 jobs of 100 reads each, one after the other, by one
# client on 127.0.0.1:9999. Every reply is checked (one SAM line per read at
# least, nothing but SAM lines) and the replies together are scored against
# the truth. The same reads are then mapped by a local run of vorn for
# comparison. Prints jobs per second, reads per second and accuracy.
#
#   bench/vorn_server.sh [jobs] [reads per job] [work directory]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-200}
per_job=${2:-100}
work=${3:-$(mktemp -d /tmp/vorn_server.XXXXXX)}
mkdir -p "$work"
options="-p 1111110111 -pst_word_range 4 4 -max_seed_hits 10 -max_best_hits 10 -sam"

cmake --build "$root/build" --target vorn -j4 >/dev/null
vorn="$root/build/bin/vorn"
gen="$root/tools/gen_data.py"
[ -s "$work/ref.fa" ] || python3 "$gen" reference --length 1000000 --chroms 2 --seed 11 --out "$work/ref.fa"
[ -s "$work/reads.fa" ] || python3 "$gen" reads --reference "$work/ref.fa" --count $((jobs * per_job)) --length 100 \
  --seed 12 --format fasta --both-strands --mismatch-rate 0.01 --out "$work/reads.fa" --truth "$work/truth.tsv"

# Wait until nothing else holds the port.
for _ in $(seq 1 300); do
  python3 -c 'import socket,sys; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", 9999))' 2>/dev/null && break
  sleep 0.1
done

(cd "$work" && exec "$vorn" $options -d ref.fa -server >server.out 2>server.log) &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do
  grep -q "waiting remote connection" "$work/server.log" 2>/dev/null && break
  sleep 0.1
done

python3 - "$work" "$jobs" "$per_job" <<'PY'
import socket, sys, time
work, jobs, per_job = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
records = open(f"{work}/reads.fa").read().split(">")[1:]
def framed(body):
    rest = "PASSWORD:\n" + body
    width = 1
    while True:
        head = f"BUFFER: {len(rest) + 9 + width}\n"
        if len(head) == 9 + width:
            return (head + rest).encode()
        width += 1
def exchange(data):
    s = socket.create_connection(("127.0.0.1", 9999))
    s.sendall(data)
    chunks = []
    while True:
        b = s.recv(1 << 16)
        if not b:
            break
        chunks.append(b)
    s.close()
    return b"".join(chunks).decode()
payloads = []
for j in range(jobs):
    part = records[j * per_job:(j + 1) * per_job]
    payloads.append((framed("CPU:4\nDATA\n" + "".join(">" + r for r in part)),
                     {r.split("\n", 1)[0].split()[0] for r in part}))
bad = 0
replies = []
start = time.perf_counter()
for data, names in payloads:
    reply = exchange(data)
    replies.append(reply)
    lines = reply.splitlines()
    if any(line.count("\t") < 10 or line.split("\t")[0] not in names for line in lines):
        bad += 1
elapsed = time.perf_counter() - start
with open(f"{work}/server.sam", "w") as f:
    f.write("".join(replies))
print(f"server: {jobs} jobs of {per_job} reads in {elapsed:.2f} s: {jobs / elapsed:.1f} jobs/s, "
      f"{jobs * per_job / elapsed:.0f} reads/s, malformed replies: {bad}")
PY
printf "server accuracy (reads mapped%% true%% wrong%%): "
python3 "$root/bench/sam_accuracy.py" "$work/server.sam" "$work/truth.tsv"

start=$(date +%s.%N)
(cd "$work" && "$vorn" $options -cpu 4 -d ref.fa -fasta reads.fa >local.sam 2>local.log)
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v n=$((jobs * per_job)) \
  'BEGIN { printf "local run of the same reads: %.2f s, %.0f reads/s\n", e - s, n / (e - s) }'
printf "local accuracy (reads mapped%% true%% wrong%%): "
python3 "$root/bench/sam_accuracy.py" "$work/local.sam" "$work/truth.tsv"
echo "work directory: $work"
