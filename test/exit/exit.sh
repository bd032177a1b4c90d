# Source from scripts/test after common.sh, with the module installed and
# a count function (passed failed): ends threaded searches at random
# moments, by pg_terminate_backend and by fast shutdowns, on a cluster of
# its own that preloads the library, and checks that no backend crashed
# (a crash restarts every session, so concurrent tests must not share
# the cluster, and a shutdown stops it).
EXIT_TESTS=$(dirname "${BASH_SOURCE[0]}")

# check NAME EXPECTED ACTUAL: one test, passed when the two are equal.
exit_check() {
  if [ "$2" = "$3" ]; then
    echo "ok   exit: $1"
    count 1 0
  else
    printf 'FAIL exit: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    count 0 1
  fi
}

exit_psql() { "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 "$@" </dev/null; }

# Backends that crashed so far, as the postmaster logs them.
exit_crashes() { grep -c 'terminated by signal' "$CLUSTER_DIR/server.log" || true; }

# Waits up to 30 s for the server to accept connections (after a crash
# it restarts every session first); fails if it never does.
exit_await_server() {
  local tries
  for ((tries = 0; tries < 300; tries++)); do
    exit_psql -c 'SELECT 1' >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# Threads of process $1 (0 once it is gone).
exit_threads() { ls "/proc/$1/task" 2>/dev/null | wc -l; }

# Runs the search $2 in a session named $1 in the background, the tree
# fetched into the cache first, with eight threads; EXIT_SESSION is the
# psql process. Waits up to 10 s for the search's backend to run threads
# and sets EXIT_BACKEND to it (empty if it never did).
exit_start_search() {
  PGAPPNAME=$1 "$PG_BIN/psql" -X -q -c 'SET jit = off' \
    -c 'SET max_parallel_workers_per_gather = 7' -c 'SET seqmora.search_threads = 8' \
    -c 'SELECT maxmatchcount(tree, $$acgt$$, false, 2, true) FROM exit_tree' \
    -c "$2" </dev/null >"$CLUSTER_DIR/$1.out" 2>&1 &
  EXIT_SESSION=$!
  EXIT_BACKEND=
  local tries pid
  for ((tries = 0; tries < 1000; tries++)); do
    pid=$(exit_psql -At -c "SELECT pid FROM pg_stat_activity WHERE application_name = '$1'
                            AND state = 'active' AND query LIKE '%generate_series%'" 2>/dev/null)
    if [ -n "$pid" ] && [ "$(exit_threads "$pid")" -gt 1 ]; then
      EXIT_BACKEND=$pid
      return 0
    fi
    sleep 0.01
  done
}

# A random pause of up to 0.3 s.
exit_pause() { sleep "0.$(printf '%03d' $((RANDOM % 300)))"; }

# Terminates $2 searches $1 at random moments while their threads run;
# one test: no crash, and each search ended by the termination.
exit_test_terminations() {
  local name=$1 search=$2 rounds=$3 round crashes ended=0 busy=0
  crashes=$(exit_crashes)
  for ((round = 0; round < rounds; round++)); do
    exit_start_search "exit_$round" "$search"
    if [ -n "$EXIT_BACKEND" ]; then
      exit_pause
      [ "$(exit_threads "$EXIT_BACKEND")" -le 1 ] || busy=$((busy + 1))
      exit_psql -c "SELECT pg_terminate_backend($EXIT_BACKEND)" >/dev/null 2>&1 || true
    fi
    wait "$EXIT_SESSION" || true
    grep -q 'terminating connection due to administrator command' "$CLUSTER_DIR/exit_$round.out" &&
      ended=$((ended + 1))
    exit_await_server || break
  done
  crashes=$(($(exit_crashes) - crashes))
  echo "     $name: $ended of $rounds searches terminated, $busy with threads running just before, $crashes crashes"
  exit_check "$rounds terminations of $name during its threads: no crash" "$rounds terminated, 0 crashes" \
    "$ended terminated, $crashes crashes"
}

exit_server() {
  as_cluster_owner "$PG_BIN/pg_ctl" -D "$CLUSTER_DIR/data" -l "$CLUSTER_DIR/server.log" "$@" \
    >/dev/null 2>&1 9<&-
}

# Stops the server with pg_ctl stop -m fast at random moments of a
# threaded search, starting it again after each; one test: no crash.
exit_test_shutdowns() {
  local rounds=$1 search=$2 round crashes stopped=0
  crashes=$(exit_crashes)
  for ((round = 0; round < rounds; round++)); do
    exit_start_search "exit_stop_$round" "$search"
    if [ -n "$EXIT_BACKEND" ]; then
      exit_pause
      exit_server -m fast -t 60 -w stop && stopped=$((stopped + 1))
    fi
    wait "$EXIT_SESSION" || true
    [ -f "$CLUSTER_DIR/data/postmaster.pid" ] && exit_server -m immediate -w stop
    exit_server -w -o "-p $PGPORT" start || break
  done
  crashes=$(($(exit_crashes) - crashes))
  echo "     fast shutdowns: $stopped of $rounds during a threaded search, $crashes crashes"
  exit_check "$rounds fast shutdowns during threaded searches: no crash" "$rounds stopped, 0 crashes" \
    "$stopped stopped, $crashes crashes"
}

run_exit_tests() {
  log "exit tests: terminations and fast shutdowns during threaded searches"
  start_cluster "shared_preload_libraries = 'seqmora'" "seqmora.shared_cache_size = '256MB'"
  exit_psql -f "$EXIT_TESTS/fixture.sql" >/dev/null
  # Each statement runs its search eight times, for about a second of threads.
  local from='exit_tree t, exit_query q, generate_series(1, 8) AS g' min='14 + 0 * g'
  exit_test_terminations "maxmatch in the select list" \
    "SELECT count(*) FROM (SELECT maxmatch(t.tree, q.seq, false, $min) FROM $from) AS m" 20
  exit_test_terminations maxmatch0 \
    "SELECT count(*) FROM $from, maxmatch0(t.tree, q.seq, false, $min)" 20
  exit_test_terminations maxmatchcount \
    "SELECT sum(maxmatchcount(t.tree, q.seq, false, $min, false)) FROM $from" 20
  exit_test_terminations stree_matches \
    "SELECT count(*) FROM $from, stree_matches(t.tree, q.seq, 'maxmatch', 'both', $min)" 20
  exit_test_shutdowns 5 "SELECT count(*) FROM $from, maxmatch0(t.tree, q.seq, false, $min)"
  exit_check "the server accepts connections after them" 1 "$(exit_psql -At -c 'SELECT 1' 2>&1)"
}
