# Source from scripts/test after common.sh and scripts/cluster.sh, with
# the module installed and a check function (suite name expected actual): runs the
# cluster tests on a proxy and 4 shards of their own.
CLUSTER_TESTS=$(dirname "${BASH_SOURCE[0]}")

# One value from the proxy's database.
proxy_value() { proxy_psql -At "$@" 2>&1 || true; }

cluster_test_same() {
  local table
  table=$(proxy_psql -At -F ' ' -f "$CLUSTER_TESTS/same.sql")
  echo "$table" | sed 's/^/     /'
  check cluster "every kind and strand: rows found" 12 "$(awk '$3 > 0' <<<"$table" | wc -l)"
  check cluster "every kind and strand: proxy rows equal one server's" 12 \
    "$(awk '$4 == 0 && $5 == 0 && $6 == 0 && $7 == 0' <<<"$table" | wc -l)"
  check cluster "references listed alike" 0 "$(proxy_value -c '
    SELECT count(*) FROM ((SELECT * FROM public.reference_list() EXCEPT ALL SELECT * FROM seqmora_proxy.reference_list())
                          UNION ALL (SELECT * FROM seqmora_proxy.reference_list() EXCEPT ALL SELECT * FROM public.reference_list())) AS d')"
}

# Prints, for each shard, the parts it holds of reference $1 (all
# references when none is given), one number per shard.
shard_parts() {
  local k which=${1:+"WHERE reference = '$1'"}
  for k in 0 1 2 3; do
    shard_psql "$k" -At -c "SELECT count(*) FROM reference_parts() $which"
  done | tr '\n' ' ' | sed 's/ $//'
}

# On empty shards, 8 records of equal length under a part limit of one
# record make 8 parts placed largest first on the shard holding least:
# 2 on each. Dropping the reference removes every part.
cluster_test_balance() {
  proxy_value -c 'SET seqmora.reference_part_limit = 300' -c "SELECT seqmora_proxy.reference_add('even8',
    ARRAY(SELECT 'r' || k FROM generate_series(1, 8) AS k),
    ARRAY(SELECT repeat(substr('acgt', k % 4 + 1) || substr('acgt', 1, k % 4), 75) FROM generate_series(1, 8) AS k))" >/dev/null
  check cluster "8 parts of equal size land 2 on each shard" "2 2 2 2" "$(shard_parts even8)"
  check cluster "a reference in parts is dropped from every shard" "t f" \
    "$(proxy_value -c "SELECT seqmora_proxy.reference_drop('even8')" -c "SELECT seqmora_proxy.reference_drop('even8')" | tr '\n' ' ' | sed 's/ $//')"
  check cluster "nothing is left of a dropped reference" "0 0 0 0" "$(shard_parts)"
}

# After the fixture: each part of each reference is held once, parts
# numbered from 0 without gaps; the references in parts are on several
# shards; the shards' loads differ by at most the largest part (what
# placing each part on the shard holding least keeps).
cluster_test_placement() {
  local k parts=
  for k in 0 1 2 3; do
    parts+=$(shard_psql "$k" -At -F ' ' -c "SELECT $k, reference, part, length FROM reference_parts()")$'\n'
  done
  check cluster "references held on the shards" "$(proxy_value -c 'SELECT count(*) FROM fixture_refs')" \
    "$(awk 'NF { print $2 }' <<<"$parts" | sort -u | wc -l)"
  check cluster "each part held once, numbered from 0 without gaps" "" \
    "$(awk 'NF { n[$2]++; seen[$2 " " $3]++; if ($3 > top[$2]) top[$2] = $3 }
            END { for (r in n) if (n[r] != top[r] + 1) print r; for (p in seen) if (seen[p] > 1) print p }' <<<"$parts")"
  check cluster "references in parts are on several shards" "" \
    "$(awk 'NF { on[$2 " " $1] = 1 } END { for (x in on) { split(x, f, " "); shards[f[1]]++ }
            for (r in shards) if (r ~ /^(genome|repeats|appended|grown)$/ && shards[r] < 2) print r }' <<<"$parts")"
  check cluster "the shards' loads differ by at most the largest part" yes \
    "$(awk 'NF { load[$1] += $4; if ($4 > big) big = $4 } END { lo = -1
            for (k in load) { if (lo < 0 || load[k] < lo) lo = load[k]; if (load[k] > hi) hi = load[k] }
            print (length(load) == 4 && hi - lo <= big) ? "yes" : "no: " hi - lo " > " big }' <<<"$parts")"
}

cluster_test_errors() {
  check cluster "a shard's unique violation reaches the client" 23505 \
    "$(proxy_value -f "$ROOT/test/sql/outcome.psql" -c "SELECT left(pg_temp.outcome(\$\$SELECT seqmora_proxy.reference_add('ref1', 'acgt')\$\$), 5)")"
  check cluster "a shard's invalid argument reaches the client" 22023 \
    "$(proxy_value -f "$ROOT/test/sql/outcome.psql" -c "SELECT left(pg_temp.outcome(\$\$SELECT * FROM seqmora_proxy.reference_search('acgt', 'exact')\$\$), 5)")"
  check cluster "a shard's refusal of a MUM search of all symbols reaches the client" 0A000 \
    "$(proxy_value -f "$ROOT/test/sql/outcome.psql" -c "SELECT left(pg_temp.outcome(\$\$SELECT * FROM seqmora_proxy.reference_search('acgtacgtacgtacgt', 'mum', 'both', 12, false)\$\$), 5)")"
  check cluster "a name held in parts is refused" 23505 \
    "$(proxy_value -f "$ROOT/test/sql/outcome.psql" -c "SELECT left(pg_temp.outcome(\$\$SELECT seqmora_proxy.reference_add('genome', 'acgt')\$\$), 5)")"
  check cluster "a name no shard holds is not found" 42704 \
    "$(proxy_value -f "$ROOT/test/sql/outcome.psql" -c "SELECT left(pg_temp.outcome(\$\$SELECT * FROM seqmora_proxy.reference_matches('absent', 'acgt')\$\$), 5)")"
  check cluster "a record refused by the split fails the add" 22023 \
    "$(proxy_value -f "$ROOT/test/sql/outcome.psql" -c "SELECT left(pg_temp.outcome(\$\$SELECT seqmora_proxy.reference_add('broken', ARRAY['a', 'b'], ARRAY['acgt', ''])\$\$), 5)")"
  cluster_test_failed_add
}

# The identifiers the shards have handed out, summed: a part stored
# takes some, and they are never handed back.
shard_ids() {
  local k sum=0
  for k in 0 1 2 3; do
    sum=$((sum + $(shard_psql "$k" -At -c 'SELECT last_value FROM seqmora_reference_id_seq')))
  done
  echo "$sum"
}

# An add whose parts go to every shard fails on the shard holding the
# most, which refuses parts to the shard role and so gets the fourth of 4
# equal parts larger than the loads differ: the parts stored on the
# others before are removed, and the shard's error reaches the client.
# An append that fails alike leaves the reference as it was.
cluster_test_failed_add() {
  local k most=0 load top=-1 before
  for k in 0 1 2 3; do
    load=$(shard_psql "$k" -At -c 'SELECT coalesce(sum(length), 0) FROM reference_parts()')
    [ "$load" -le "$top" ] || { top=$load; most=$k; }
  done
  shard_psql "$most" -c "REVOKE INSERT ON seqmora_reference_part FROM $SHARD_ROLE"
  before=$(shard_ids)
  check cluster "a shard's refusal of a part fails the add" 42501 \
    "$(proxy_value -f "$ROOT/test/sql/outcome.psql" -c 'SET client_min_messages = warning' \
      -c 'SET seqmora.reference_part_limit = 4000' -c "SELECT left(pg_temp.outcome(\$\$
        SELECT seqmora_proxy.reference_add('broken', ARRAY['a', 'b', 'c', 'd'],
                                           ARRAY(SELECT repeat('acgt', 1000) FROM generate_series(1, 4)))\$\$), 5)")"
  check cluster "parts were stored before the refusal" yes "$([ "$(shard_ids)" -gt "$before" ] && echo yes || echo no)"
  check cluster "a failed add leaves nothing on the shards" "0 0 0 0" "$(shard_parts broken)"
  local held="SELECT (SELECT string_agg(part || ':' || records || ':' || length, ' ' ORDER BY part)
                      FROM seqmora_proxy.reference_parts() WHERE reference = 'genome')
                     || ' ' || (SELECT length || ':' || records FROM seqmora_proxy.reference_list()
                                WHERE name = 'genome')"
  local genome
  genome=$(proxy_value -c "$held")
  before=$(shard_ids)
  check cluster "a shard's refusal of a part fails the append" 42501 \
    "$(proxy_value -f "$ROOT/test/sql/outcome.psql" -c 'SET client_min_messages = warning' \
      -c 'SET seqmora.reference_part_limit = 4000' -c "SELECT left(pg_temp.outcome(\$\$
        SELECT seqmora_proxy.reference_append('genome', ARRAY['w', 'x', 'y', 'z'],
                                              ARRAY(SELECT repeat('acgt', 1000) FROM generate_series(1, 4)))\$\$), 5)")"
  check cluster "parts were appended before the refusal" yes "$([ "$(shard_ids)" -gt "$before" ] && echo yes || echo no)"
  check cluster "a failed append leaves the reference as it was" "$genome" "$(proxy_value -c "$held")"
  shard_psql "$most" -c "GRANT INSERT ON seqmora_reference_part TO $SHARD_ROLE"
}

# The setting seqmora_proxy.cluster picks the cluster: one of shard 0 alone.
cluster_test_setting() {
  proxy_psql -c "CREATE SERVER solo FOREIGN DATA WRAPPER plproxy
                   OPTIONS (p0 $(shard_connection "${SHARD_PORTS[0]}"))" \
    -c "CREATE USER MAPPING FOR PUBLIC SERVER solo OPTIONS (user '$SHARD_ROLE')"
  check cluster "the setting names the cluster" "$(shard_psql 0 -At -c 'SELECT count(*) FROM seqmora_reference')" \
    "$(proxy_value -c "SET seqmora_proxy.cluster = 'solo'" -c 'SELECT count(*) FROM seqmora_proxy.reference_list()')"
}

# The number of shards running a reference count.
shards_counting() {
  local k busy=0
  for k in 0 1 2 3; do
    busy=$((busy + $(shard_psql "$k" -At -c "SELECT count(*) FROM pg_stat_activity
      WHERE state = 'active' AND query LIKE '%reference_count%' AND pid <> pg_backend_pid()")))
  done
  echo "$busy"
}

# Waits up to $2 tenths of a second for shards_counting to print $1.
await_shards_counting() {
  local tries
  for ((tries = 0; tries < $2; tries++)); do
    [ "$(shards_counting)" != "$1" ] || return 0
    sleep 0.1
  done
}

# A count through the proxy that would run for minutes (maximal matches
# of length 1 and more in a 20 MB query), cancelled on the proxy once
# every shard runs it: the call ends, and so do the shards' statements.
cluster_test_cancel() {
  local out=$CLUSTER_DIR/cancel.out pid start
  proxy_psql -c "SELECT * FROM seqmora_proxy.reference_count(
      (SELECT string_agg(seq, '') FROM base, generate_series(1, 3000)), 'maxmatch', 'both', 1)" \
    >"$out" 2>&1 &
  pid=$!
  await_shards_counting 4 200
  check cluster "a long count runs on every shard" 4 "$(shards_counting)"
  start=$(date +%s.%N)
  proxy_psql -c "SELECT pg_cancel_backend(pid) FROM pg_stat_activity
                 WHERE query LIKE '%reference_count%' AND pid <> pg_backend_pid()" >/dev/null
  # Generous: on a machine loaded by other work a shard took 16 s.
  await_shards_counting 0 600
  echo "     the shards' statements ended $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s after the cancel"
  check cluster "the cancel reaches the shards" 0 "$(shards_counting)"
  local tries
  for ((tries = 0; tries < 600; tries++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  echo "     the cancelled call ended after $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  check cluster "a cancelled proxy call ends with its error" yes \
    "$(grep -q 'canceling statement due to user request' "$out" && echo yes || cat "$out")"
}

# A shard's references survive pg_dump and a restore into a new server:
# the same references, searched alike.
cluster_test_dump() {
  local search="SELECT count(*) || ' rows ' || md5(string_agg(m::text, ',' ORDER BY m::text))
                FROM reference_search('$(proxy_value -c 'SELECT seq FROM fixture_queries WHERE id = 1')',
                                      'mum', 'both', 12) AS m"
  local before after
  before=$(shard_psql 1 -At -c "$search")
  start_cluster
  # Roles are not in a database's dump: the shard role comes first.
  "$PG_BIN/psql" -X -q -c "$SHARD_ROLE_SQL" </dev/null
  PGHOST=${SHARD_DIRS[1]} PGPORT=${SHARD_PORTS[1]} "$PG_BIN/pg_dump" postgres |
    "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 >/dev/null 2>"$CLUSTER_DIR/restore.log"
  after=$("$PG_BIN/psql" -X -At -c "$search" </dev/null)
  check cluster "a shard dumped and restored holds its references" "$before" "$after"
  check cluster "the shard dumped finds matches" yes "$([ "${before%% *}" -gt 0 ] && echo yes || echo no)"
}

# Look-alikes of every name that the proxy's and the shards' functions
# use, planted by an unprivileged role on the proxy and on every shard,
# where they come first on the shard role's own path too: calls through
# the proxy with them first on the caller's path run none of them, and
# give what they give without them.
cluster_test_planted() {
  local plant=(-c 'CREATE ROLE planter' -c 'CREATE SCHEMA planted AUTHORIZATION planter'
               -c 'SET ROLE planter' -f "$ROOT/test/sql/planted.psql") k
  proxy_psql "${plant[@]}" >/dev/null
  for k in 0 1 2 3; do
    shard_psql "$k" "${plant[@]}" -c 'RESET ROLE' \
      -c "ALTER ROLE $SHARD_ROLE SET search_path = planted, public" >/dev/null
  done
  local reads=(-c "SELECT pg_catalog.count(*) FROM seqmora_proxy.reference_search('acgtacgtacgg', 'maxmatch', 'both', 8)"
               -c "SELECT pg_catalog.count(*) FROM seqmora_proxy.reference_search(ARRAY['acgtacgtacgg', 'ggattaca'], 'mumcand', 'both', 8)"
               -c "SELECT pg_catalog.sum(hits) FROM seqmora_proxy.reference_count('acgtacgtacgg', 'maxmatch', 'both', 8)"
               -c "SELECT pg_catalog.sum(hits) FROM seqmora_proxy.reference_count('acgtacgtacgg', 'mum', 'both', 8)"
               -c "SELECT pg_catalog.count(*) FROM seqmora_proxy.reference_matches('planted2', 'ggattacatttacgtacgttt', 'mum', 'both', 5)"
               -c "SELECT pg_catalog.count(*) FROM seqmora_proxy.reference_list()")
  local out=$CLUSTER_DIR/planted.out planted plain
  # The setting is set, so that cluster_name() compares it.
  planted=$(proxy_psql -At -c 'SET search_path = planted, pg_catalog, public' \
    -c "SET seqmora_proxy.cluster = 'seqmora'" -c 'SELECT seqmora_proxy.cluster_name()' \
    -c "SELECT seqmora_proxy.reference_add('planted1', 'acgtacgtacggattaca')" \
    -c "SELECT seqmora_proxy.reference_add('planted2', ARRAY['a', 'b'], ARRAY['ggattacat', 'tttacgtacg'])" \
    -c "SELECT seqmora_proxy.reference_append('planted2', ARRAY['c'], ARRAY['acgtt'])" \
    "${reads[@]}" 2>"$out" | tr '\n' ' ')
  plain=$(proxy_psql -At "${reads[@]}" | tr '\n' ' ')
  check cluster "planted look-alikes run neither on the proxy nor on a shard" "" "$(grep planted "$out" | sort -u | head -n 5 || true)"
  check cluster "calls with look-alikes on the path give the plain path's results" "seqmora 18 20 26 $plain" "$planted"
}

# A shard that is down fails the call, naming its connection.
cluster_test_down() {
  as_cluster_owner "$PG_BIN/pg_ctl" -D "${SHARD_DIRS[2]}/data" -m fast -w stop >/dev/null
  local out
  out=$(proxy_value -c "SELECT count(*) FROM seqmora_proxy.reference_search('acgtacgtacgtacgt')")
  echo "     $out" | head -n 3
  check cluster "a shard down fails the search, naming it" yes \
    "$(grep -q "port ${SHARD_PORTS[2]}" <<<"$out" && echo yes || echo no)"
}

run_cluster_tests() {
  log "cluster tests: a proxy and 4 shards"
  start_shards 4 "statement_timeout = '120s'"
  start_proxy
  cluster_test_balance
  proxy_psql -f "$CLUSTER_TESTS/fixture.sql" >/dev/null
  cluster_test_same
  cluster_test_placement
  cluster_test_errors
  cluster_test_setting
  cluster_test_cancel
  cluster_test_dump
  cluster_test_planted
  cluster_test_down
}
