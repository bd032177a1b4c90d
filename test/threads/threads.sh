# Source from scripts/test after common.sh, with the module installed and
# a check function (suite name expected actual): threaded searches on a cluster of
# their own that preloads the library. Ends them at random moments, by
# pg_terminate_backend and by fast shutdowns, and checks that no backend
# crashed (a crash restarts every session, and a shutdown stops the
# server, so no other test may share it); and counts the threads a
# search runs under seqmora.max_search_threads.
THREAD_TESTS=$(dirname "${BASH_SOURCE[0]}")

threads_psql() { "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 "$@" </dev/null; }

# Backends that crashed so far, as the postmaster logs them.
threads_crashes() { grep -c 'terminated by signal' "$CLUSTER_DIR/server.log" || true; }

# Waits up to 30 s for the server to accept connections (after a crash
# it restarts every session first); fails if it never does.
threads_await_server() {
  local tries
  for ((tries = 0; tries < 300; tries++)); do
    threads_psql -c 'SELECT 1' >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# Threads of process $1 (0 once it is gone).
threads_of() {
  local key value
  while read -r key value; do
    [ "$key" != Threads: ] || { echo "$value"; return 0; }
  done 2>/dev/null <"/proc/$1/status"
  echo 0
}

# Runs the search $2 in the background in a session named $1 with eight
# threads, after the statements $3 and after fetching the tree into the
# cache; THREADS_SESSION is the psql process. Waits up to 10 s for the
# search's backend to run threads and sets THREADS_BACKEND to it (empty
# if it never did).
threads_start_search() {
  PGAPPNAME=$1 "$PG_BIN/psql" -X -q -c 'SET jit = off' \
    -c 'SET max_parallel_workers_per_gather = 7' -c 'SET seqmora.search_threads = 8' \
    -c "${3:-SELECT}" -c 'SELECT maxmatchcount(tree, $$acgt$$, false, 2, true) FROM threads_tree' \
    -c "$2" </dev/null >"$CLUSTER_DIR/$1.out" 2>&1 &
  THREADS_SESSION=$!
  THREADS_BACKEND=
  local tries pid
  for ((tries = 0; tries < 1000; tries++)); do
    pid=$(threads_psql -At -c "SELECT pid FROM pg_stat_activity WHERE application_name = '$1'
                               AND state = 'active' AND query LIKE '%generate_series%'" 2>/dev/null)
    if [ -n "$pid" ] && [ "$(threads_of "$pid")" -gt 1 ]; then
      THREADS_BACKEND=$pid
      return 0
    fi
    sleep 0.01
  done
}

# A random pause of up to 0.3 s.
threads_pause() { sleep "0.$(printf '%03d' $((RANDOM % 300)))"; }

# Terminates $3 searches $2 (named $1, after the statements $4) at
# random moments while their threads run; one test: each search ended by
# its termination, no crash.
threads_test_terminations() {
  local name=$1 search=$2 rounds=$3 round crashes ended=0 busy=0
  crashes=$(threads_crashes)
  for ((round = 0; round < rounds; round++)); do
    threads_start_search "term_$round" "$search" "${4:-}"
    if [ -n "$THREADS_BACKEND" ]; then
      threads_pause
      [ "$(threads_of "$THREADS_BACKEND")" -le 1 ] || busy=$((busy + 1))
      threads_psql -c "SELECT pg_terminate_backend($THREADS_BACKEND)" >/dev/null 2>&1 || true
    fi
    wait "$THREADS_SESSION" || true
    grep -q 'terminating connection due to administrator command' "$CLUSTER_DIR/term_$round.out" &&
      ended=$((ended + 1))
    threads_await_server || break
  done
  crashes=$(($(threads_crashes) - crashes))
  echo "     $name: $ended of $rounds searches terminated, $busy with threads running just before, $crashes crashes"
  check threads "$rounds terminations of $name during its threads: no crash" \
    "$rounds terminated, 0 crashes" "$ended terminated, $crashes crashes"
}

threads_server() {
  as_cluster_owner "$PG_BIN/pg_ctl" -D "$CLUSTER_DIR/data" -l "$CLUSTER_DIR/server.log" "$@" \
    >/dev/null 2>&1 9<&-
}

# Stops the server with pg_ctl stop -m fast at random moments of $1
# threaded searches $2, starting it again after each; one test: no crash.
threads_test_shutdowns() {
  local rounds=$1 search=$2 round crashes stopped=0
  crashes=$(threads_crashes)
  for ((round = 0; round < rounds; round++)); do
    threads_start_search "stop_$round" "$search"
    if [ -n "$THREADS_BACKEND" ]; then
      threads_pause
      threads_server -m fast -t 60 -w stop && stopped=$((stopped + 1))
    fi
    wait "$THREADS_SESSION" || true
    [ ! -f "$CLUSTER_DIR/data/postmaster.pid" ] || threads_server -m immediate -w stop || true
    threads_server -w -o "-p $PGPORT" start || break
  done
  crashes=$(($(threads_crashes) - crashes))
  echo "     fast shutdowns: $stopped of $rounds during a threaded search, $crashes crashes"
  check threads "$rounds fast shutdowns during threaded searches: no crash" \
    "$rounds stopped, 0 crashes" "$stopped stopped, $crashes crashes"
}

# The most threads the backend of the search $2 runs, after the
# statements $3, sampled until its session ends; one test: $1 of them.
threads_test_bound() {
  local expected=$1 peak=0 n
  threads_start_search bound "$2" "$3"
  while [ -n "$THREADS_BACKEND" ] && kill -0 "$THREADS_SESSION" 2>/dev/null; do
    n=$(threads_of "$THREADS_BACKEND")
    [ "$n" -le "$peak" ] || peak=$n
    sleep 0.005
  done
  wait "$THREADS_SESSION" || true
  check threads "threads of a search after '$3'" "$expected" "$peak"
}

run_thread_tests() {
  log "thread tests: bounds, terminations and fast shutdowns during threaded searches"
  start_cluster "shared_preload_libraries = 'seqmora'" "seqmora.shared_cache_size = '256MB'"
  threads_psql -f "$THREAD_TESTS/fixture.sql" >/dev/null
  # Each statement runs its search eight times, for about a second of threads.
  local from='threads_tree t, threads_query q, generate_series(1, 8) AS g' min='14 + 0 * g'
  local count="SELECT sum(maxmatchcount(t.tree, q.seq, false, $min, false)) FROM $from"
  threads_test_bound 3 "$count" 'SET seqmora.max_search_threads = 3'
  threads_test_bound 8 "$count" 'SET ROLE threads_user; SET max_parallel_workers_per_gather = 63; SET seqmora.search_threads = 64'
  threads_test_terminations "maxmatch in the select list" \
    "SELECT count(*) FROM (SELECT maxmatch(t.tree, q.seq, false, $min) FROM $from) AS m" 20
  threads_test_terminations maxmatch0 \
    "SELECT count(*) FROM $from, maxmatch0(t.tree, q.seq, false, $min)" 20
  threads_test_terminations maxmatchcount "$count" 20
  # A session's first temporary table registers an exit callback that
  # runs before those registered earlier, and frees the query.
  threads_test_terminations "maxmatchcount after a first temporary table" "$count" 20 \
    "SELECT maxmatchcount(tree, 'acgt', false, 2, true) FROM threads_tree; CREATE TEMP TABLE threads_later (i int)"
  threads_test_terminations stree_matches \
    "SELECT count(*) FROM $from, stree_matches(t.tree, q.seq, 'maxmatch', 'both', $min)" 20
  # Value per call, its chunked tree pinned in the shared cache between rows.
  threads_test_terminations "reference_matches in the select list" \
    "SELECT count(*) FROM (SELECT reference_matches('threads_ref', q.seq, 'maxmatch', 'both', $min) FROM $from) AS m" 20
  check threads "the chunked tree is unpinned after them" 0 \
    "$(threads_psql -At -c 'SELECT coalesce(sum(pins), 0) FROM stree_cache_info()' 2>&1)"
  threads_test_shutdowns 5 "SELECT count(*) FROM $from, maxmatch0(t.tree, q.seq, false, $min)"
  check threads "the server accepts connections after them" 1 "$(threads_psql -At -c 'SELECT 1' 2>&1)"
}
