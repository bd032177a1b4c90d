# The tree cache part of the server benchmark, sourced by bench/server/run
# with the benchmark's server up (not preloading). It starts a second
# server that preloads the library and measures, on the 5.3 Mbp Klebsiella
# genome and reads of 100 bases cut from the other assembly:
#   - one-read statements after the first, 20 reads as 20 statements
#     against one statement of 20, uncached, backend cache, shared cache;
#   - READS reads (default 200000) in one statement, as a join and as a
#     scalar subquery, at 0, 1, 2, 4, 8 and all cores' workers, JIT on and
#     off, with the server's memory at its peak;
#   - SESSIONS sessions (default 30) of one-read statements for SECONDS
#     seconds (default 20), with and without preloading: throughput and
#     the server's peak memory;
#   - the type's storage: external, pglz and lz4 on disk, the first fetch,
#     cached searches, stree_text and stree_subtext.
READS=${READS:-200000}
SESSIONS=${SESSIONS:-30}
SECONDS_PER_RUN=${SECONDS_PER_RUN:-20}
CORES=$(nproc)


# Sum of the proportional set sizes of the server's processes in MB: the
# memory they hold, shared pages counted once.
servermemory() {
  local postmaster pid total=0 kb
  postmaster=$(head -n 1 "$1/data/postmaster.pid")
  for pid in "$postmaster" $(ps --ppid "$postmaster" -o pid=); do
    kb=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${kb:-0}))
  done
  echo $((total / 1024))
}

# Runs "$@" while sampling the memory of the server in directory $1;
# sets PEAK to the largest sample in MB.
PEAK=0
withpeak() {
  local dir=$1 sample
  shift
  PEAK=0
  "$@" &
  local job=$!
  while kill -0 "$job" 2>/dev/null; do
    sample=$(servermemory "$dir")
    [ "$sample" -le "$PEAK" ] || PEAK=$sample
    sleep 0.05
  done
  wait "$job"
}

psqlq() { "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 "$@"; }

# Creates the genome's tables in the current server: refs (the tree, with
# storage as given), reads (READS reads of 100 bases).
makecachetables() {
  psqlq -v reads="$READS" -f "$ROOT/bench/server/cachetables.sql" </dev/null
}

# Statements: one read, and 20 reads in one statement (pgbench scripts).
PGB=$OUT/pgbench
mkdir -p "$PGB"
cat >"$PGB/one.sql" <<SQL
\set id random(1, $READS)
SELECT maxmatchcount(t.tree, r.seq, false, 25, true) FROM refs t, reads r WHERE r.id = :id;
SQL
cat >"$PGB/twenty.sql" <<SQL
\set id random(1, $READS - 20)
SELECT count(*) FROM refs t, reads r WHERE r.id BETWEEN :id AND :id + 19 AND maxmatchcount(t.tree, r.seq, false, 25, true) = 1;
SQL
# The floor: the same statement without a search.
sed 's/maxmatchcount(t.tree, r.seq, false, 25, true)/length(r.seq)/' "$PGB/one.sql" >"$PGB/floor.sql"

# Mean ms of $2 statements of pgbench script $1 in one session with
# PGOPTIONS $3, after one that fills the caches.
latency() {
  local script=$1 count=$2 k
  {
    sed -n 's/^SELECT/SELECT/p' "$script" | sed "s/:id/$((READS / 2))/g"
    echo '\timing on'
    for k in $(seq 1 "$count"); do
      sed -n 's/^SELECT/SELECT/p' "$script" | sed "s/:id/$(((k * 7919) % (READS - 20) + 1))/g"
    done
  } >"$PGB/latency.sql"
  PGOPTIONS="$3" psqlq -o /dev/null -f "$PGB/latency.sql" </dev/null |
    awk '/^Time:/ { t += $2; n++ } END { printf "%.3f", t / n }'
}

# One-read statements, $3 of each kind, with PGOPTIONS $2:
# "# cache.oneread.$1.one = ms", ".twenty = ms".
onereads() {
  echo "# cache.oneread.$1.one = $(latency "$PGB/one.sql" "$3" "$2")"
  echo "# cache.oneread.$1.twenty = $(latency "$PGB/twenty.sql" "$3" "$2")"
}

# The READS reads in one statement, both forms, with JIT $1 on the server
# in directory $2, at each worker count that follows; lines "# NAME..."
# with NAME $3.
readsweep() {
  local jit=$1 dir=$2 name=$3 workers form sql seconds
  shift 3
  for workers in "$@"; do
    for form in join subquery; do
      if [ "$form" = join ]; then
        sql="SELECT count(*) FROM reads r, refs t WHERE maxmatchcount(t.tree, r.seq, false, 25, true) = 1"
      else
        sql="SELECT count(*) FROM reads r WHERE maxmatchcount((SELECT tree FROM refs WHERE id = 1), r.seq, false, 25, true) = 1"
      fi
      # A job in the background reads no here-document: psql gets a file.
      cat >"$PGB/sweep.sql" <<SQL
SET jit = $jit;
SET max_parallel_workers_per_gather = $workers;
ALTER TABLE reads SET (parallel_workers = $workers);
SELECT count(*) FROM refs t, reads r WHERE r.id = 1 AND maxmatchcount(t.tree, r.seq, false, 25, true) >= 0;
\timing on
$sql;
SQL
      withpeak "$dir" psqlq -o /dev/null -f "$PGB/sweep.sql" </dev/null >"$PGB/sweep.out"
      seconds=$(awk '/^Time:/ { t = $2 } END { printf "%.3f", t / 1000 }' "$PGB/sweep.out")
      echo "# $name.jit$jit.$form.w$workers = $seconds"
      echo "# $name.jit$jit.$form.w$workers.mb = $PEAK"
    done
  done
}

# SESSIONS sessions of one-read statements for SECONDS_PER_RUN seconds.
sessions() {
  local kind=$1 dir=$2
  withpeak "$dir" "$PG_BIN/pgbench" -n -c "$SESSIONS" -j "$CORES" -T "$SECONDS_PER_RUN" \
    -f "$PGB/one.sql" >"$PGB/sessions.out" 2>&1
  echo "# cache.sessions.$kind.tps = $(awk '/^tps/ { printf "%.0f", $3 }' "$PGB/sessions.out")"
  echo "# cache.sessions.$kind.mb = $PEAK"
}

# The type's storage: bytes per base, first fetch (an uncached one-read
# statement), cached one-read statement, stree_text, stree_subtext.
storage() {
  local method
  for method in external pglz lz4; do
    psqlq <<SQL
DROP TABLE IF EXISTS stored;
CREATE TABLE stored (id int, tree stree);
$([ "$method" = external ] && echo "ALTER TABLE stored ALTER COLUMN tree SET STORAGE EXTERNAL;")
$([ "$method" = lz4 ] && echo "ALTER TABLE stored ALTER COLUMN tree SET COMPRESSION lz4;")
INSERT INTO stored SELECT 1, tree FROM refs;
ANALYZE stored;
SQL
    echo "# cache.storage.$method.bytesperbase = $(psqlq -At -c "SELECT round(pg_column_size(s.tree)::numeric / length(r.seq), 2) FROM stored s, refs r" </dev/null)"
    sed 's/FROM refs t, reads r/FROM stored t, reads r/' "$PGB/one.sql" >"$PGB/stored.sql"
    echo "# cache.storage.$method.fetch = $(latency "$PGB/stored.sql" 5 "-c seqmora.tree_cache_size=0")"
    echo "# cache.storage.$method.cached = $(latency "$PGB/stored.sql" 200 "")"
    echo "SELECT length(stree_text(tree)) FROM stored;" >"$PGB/text.sql"
    echo "# cache.storage.$method.text = $(latency "$PGB/text.sql" 5 "")"
    echo "SELECT stree_subtext(tree, 1000, 100) FROM stored;" >"$PGB/subtext.sql"
    echo "# cache.storage.$method.subtext = $(latency "$PGB/subtext.sql" 50 "")"
  done
  psqlq -c "DROP TABLE stored" </dev/null
}

cachebench() {
  # The benchmark's server was started by scripts/bench; its socket
  # directory is its cluster directory.
  local plaindir=$PGHOST preloaddir plainhost=$PGHOST plainport=$PGPORT
  log "tree cache: the plain server"
  makecachetables
  onereads uncached "-c seqmora.tree_cache_size=0" 10
  onereads backend "" 200
  echo "# cache.oneread.floor.one = $(latency "$PGB/floor.sql" 200 "")"
  storage
  sessions backend "$plaindir"
  readsweep off "$plaindir" cache.plainreads 8
  log "tree cache: a server that preloads the library"
  start_cluster "shared_preload_libraries = 'seqmora'" "max_worker_processes = $((CORES + 8))" \
    "max_parallel_workers = $CORES"
  preloaddir=$CLUSTER_DIR
  makecachetables
  onereads shared "" 200
  sessions shared "$preloaddir"
  readsweep off "$preloaddir" cache.reads 0 1 2 4 8 "$CORES"
  readsweep on "$preloaddir" cache.reads 0 1 2 4 8 "$CORES"
  stop_cluster_dir "$preloaddir"
  export PGHOST=$plainhost PGPORT=$plainport
}

# The cache's tables from the "# cache..." lines of file $1.
cachetable() {
  awk -v cores="$CORES" '
    /^# cache\./ { v[substr($2, 7)] = $4 }
    END {
      printf "\none-read statements (ms)   %10s %10s %10s\n", "uncached", "backend", "shared"
      printf "%-26s %10s %10s %10s\n", "one read", v["oneread.uncached.one"], v["oneread.backend.one"], v["oneread.shared.one"]
      printf "%-26s %10s %10s %10s\n", "20 reads in one statement", v["oneread.uncached.twenty"], v["oneread.backend.twenty"], v["oneread.shared.twenty"]
      printf "%-26s %10s\n", "one statement, no search", v["oneread.floor.one"]
      printf "\nreads in one statement, shared copy: seconds (speed-up, peak server MB)\n"
      printf "%-8s %-26s %-26s %-26s %-26s\n", "workers", "join, jit off", "subquery, jit off", "join, jit on", "subquery, jit on"
      split("0 1 2 4 8 " cores, ws, " ")
      for (i = 1; i <= 6; i++) {
        w = ws[i]; line = sprintf("%-8s", w)
        split("jitoff.join jitoff.subquery jiton.join jiton.subquery", cs, " ")
        for (j = 1; j <= 4; j++) {
          k = "reads." cs[j] ".w" w; b = v["reads." cs[j] ".w0"]
          line = line sprintf(" %-26s", sprintf("%.3f s (%4.1fx, %d MB)", v[k], b / v[k], v[k ".mb"]))
        }
        print line
      }
      printf "plain server, 8 workers, jit off: join %.3f s (%d MB), subquery %.3f s (%d MB)\n",
        v["plainreads.jitoff.join.w8"], v["plainreads.jitoff.join.w8.mb"],
        v["plainreads.jitoff.subquery.w8"], v["plainreads.jitoff.subquery.w8.mb"]
      printf "\nconcurrent sessions        %12s %12s\n", "statements/s", "peak MB"
      printf "%-26s %12s %12s\n", "backend caches", v["sessions.backend.tps"], v["sessions.backend.mb"]
      printf "%-26s %12s %12s\n", "shared cache", v["sessions.shared.tps"], v["sessions.shared.mb"]
      printf "\nstorage    bytes/base  first fetch ms  cached read ms  stree_text ms  stree_subtext ms\n"
      split("external pglz lz4", ms, " ")
      for (i = 1; i <= 3; i++) {
        m = "storage." ms[i]
        printf "%-10s %10s %15s %15s %14s %17s\n", ms[i], v[m ".bytesperbase"], v[m ".fetch"], v[m ".cached"], v[m ".text"], v[m ".subtext"]
      }
    }' "$1"
}
