# Source from scripts/test after common.sh, with the module installed and
# a check function (suite name expected actual): chunked references on a
# cluster of their own that preloads the library, so that their trees
# come from the shared cache. The regression test of chunked references
# again through the shared cache; a dump and restore; searches while the
# reference they read is replaced; a cancelled chunked build and a
# chunked fetch cut short.
CHUNKED_TESTS=$(dirname "${BASH_SOURCE[0]}")

chunked_psql() { "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 "$@" </dev/null; }
chunked_value() { chunked_psql -At "$@" 2>&1 || true; }

# test/sql/chunked.sql with its expected output, the trees shared.
chunked_test_regress() {
  local out=$CLUSTER_DIR/regress
  mkdir -p "$out/results"
  make -C "$ROOT" -s PG_CONFIG="$PG_CONFIG" installcheck REGRESS=chunked \
    REGRESS_OPTS="--inputdir=test --outputdir=$out --encoding=UTF8" >"$out/regress.out" 2>&1 || true
  check chunked "chunked references searched through the shared cache as one value" \
    "ok" "$(grep -q 'All 1 tests passed' "$out/regress.out" && echo ok || cat "$out/regress.out" "$out/regression.diffs")"
}

# The count of a search of each reference and the bytes of every chunk:
# what a dump and restore must keep.
CHUNKED_STATE="SELECT string_agg(c.reference || '=' || c.hits, ' ' ORDER BY c.reference)
                      || ' ' || (SELECT md5(string_agg(r.name || ':' || p.part || ':' || k.chunk || ':' || md5(k.bytes), ','
                                                      ORDER BY r.name, p.part, k.chunk))
                                 FROM seqmora_reference AS r
                                 JOIN seqmora_reference_part AS p ON p.reference = r.id
                                 JOIN seqmora_reference_chunk AS k ON k.part = p.id)
                      || ' ' || (SELECT string_agg(p.reference || ':' || p.part || ':' || p.chunked, ' '
                                                   ORDER BY p.reference, p.part)
                                 FROM reference_parts() AS p)
               FROM query AS q, reference_count(q.seq, 'mum', 'both', 15) AS c"

# pg_dump and pg_restore into a new database keep chunked references,
# of one part and of several: the same parts and chunks, searched alike;
# a reference added after the restore gets an identifier the restored
# ones do not hold.
chunked_test_dump() {
  local before after dump=$CLUSTER_DIR/chunked.dump
  before=$(chunked_value -c "$CHUNKED_STATE")
  "$PG_BIN/pg_dump" -Fc -f "$dump" postgres
  chunked_psql -c 'CREATE DATABASE restored'
  "$PG_BIN/pg_restore" -d restored --exit-on-error "$dump" >"$CLUSTER_DIR/restore.log" 2>&1 ||
    cat "$CLUSTER_DIR/restore.log"
  after=$(chunked_value -d restored -c "$CHUNKED_STATE")
  check chunked "a dump and restore keeps chunked references and their searches" "$before" "$after"
  check chunked "the dumped references have chunks and matches" yes \
    "$([[ "$before" =~ multi=[1-9].*small=[1-9].*swap=[1-9].*multi:2:t ]] && echo yes || echo "$before")"
  check chunked "a reference added after the restore gets a new identifier" t \
    "$(chunked_value -d restored -c "SELECT reference_add('later', 'acgtacgt')" \
        -c "SELECT count(*) = 1 FROM (SELECT id FROM seqmora_reference UNION ALL SELECT id FROM seqmora_reference_part) AS i
            WHERE i.id >= (SELECT id FROM seqmora_reference WHERE name = 'later')" |
       tail -n 1)"
}

# Searches of 'swap' while another session replaces it again and again
# by the other text: each search counts the matches of one text or the
# other, whole, and none fails.
chunked_test_replace() {
  local counts searches=60
  counts=$(chunked_value -c "
    SELECT string_agg(c.hits::text, ' ' ORDER BY t.name)
    FROM texts AS t, query AS q,
         LATERAL (SELECT count(*) AS hits
                  FROM stree_matches(stree_build(t.seq), q.seq, 'maxmatch', 'both', 15)) AS c
    WHERE t.name IN ('text1', 'text2')")
  chunked_psql -c 'CREATE TABLE observed (hits bigint)'
  chunked_psql -c "DO \$\$ BEGIN FOR k IN 1 .. 40 LOOP
      DELETE FROM seqmora_reference WHERE name = 'swap';
      PERFORM set_config('seqmora.reference_chunk_size', '8kB', true);
      PERFORM set_config('seqmora.reference_value_limit', '8kB', true);
      PERFORM reference_add('swap', seq) FROM texts WHERE name = 'text' || (1 + k % 2);
      COMMIT;
      PERFORM pg_sleep(0.01);
    END LOOP; END \$\$" >"$CLUSTER_DIR/replace.out" 2>&1 &
  local writer=$!
  chunked_psql -c "DO \$\$ BEGIN FOR k IN 1 .. $searches LOOP
      INSERT INTO observed SELECT count(*) FROM query AS q,
        reference_matches('swap', q.seq, 'maxmatch', 'both', 15);
      COMMIT;
    END LOOP; END \$\$" >"$CLUSTER_DIR/search.out" 2>&1 || cat "$CLUSTER_DIR/search.out"
  wait "$writer" || cat "$CLUSTER_DIR/replace.out"
  local a=${counts% *} b=${counts#* }
  echo "     the searches saw $(chunked_value -c 'SELECT count(DISTINCT hits) FROM observed') of the two trees"
  check chunked "searches during replacements each read one whole tree" "$searches searches, 0 others" \
    "$(chunked_value -c "SELECT count(*) || ' searches, ' || count(*) FILTER (WHERE hits NOT IN ($a, $b)) || ' others' FROM observed")"
  check chunked "the two texts have different counts" yes "$([ "$a" != "$b" ] && [ "$a" -gt 0 ] && echo yes || echo "$counts")"
}

# A chunked build cancelled: the statement ends with the cancel and
# stores nothing.
chunked_test_cancel_build() {
  local out=$CLUSTER_DIR/cancelbuild.out pid tries
  "$PG_BIN/psql" -X -q -c "SET seqmora.reference_chunk_size = '64kB'" \
    -c "SET seqmora.reference_value_limit = '64kB'" \
    -c "SELECT reference_add('big', seq) FROM texts WHERE name = 'big'" </dev/null >"$out" 2>&1 &
  pid=$!
  for ((tries = 0; tries < 300; tries++)); do
    [ -z "$(chunked_value -c "SELECT pid FROM pg_stat_activity WHERE query LIKE '%reference_add(''big''%'
                                AND pid <> pg_backend_pid() AND now() - query_start > interval '0.3 s'")" ] || break
    sleep 0.02
  done
  chunked_psql -c "SELECT pg_cancel_backend(pid) FROM pg_stat_activity
                   WHERE query LIKE '%reference_add(''big''%' AND pid <> pg_backend_pid()" >/dev/null
  wait "$pid" || true
  check chunked "a cancelled chunked build ends with the cancel" yes \
    "$(grep -q 'canceling statement due to user request' "$out" && echo yes || cat "$out")"
  check chunked "a cancelled chunked build stores nothing" "0 0" \
    "$(chunked_value -c "SELECT count(*) FILTER (WHERE name = 'big') || ' ' ||
        (SELECT count(*) FROM seqmora_reference_chunk AS c
         WHERE NOT EXISTS (SELECT FROM seqmora_reference_part AS p WHERE p.id = c.part))
        FROM seqmora_reference")"
}

# A fetch of a chunked tree into the shared cache cut short by a
# statement timeout: the next search loads it again and counts as the
# tree built here.
chunked_test_cancel_fetch() {
  chunked_psql -c "SET seqmora.reference_chunk_size = '64kB'" \
    -c "SET seqmora.reference_value_limit = '64kB'" \
    -c "SELECT reference_add('big', seq) FROM texts WHERE name = 'big'" >/dev/null
  local search="SELECT count(*) FROM reference_matches('big', (SELECT substr(seq, 1000, 5000) FROM texts WHERE name = 'big'), 'mum', 'both', 20)"
  local cut
  cut=$(chunked_value -c "SELECT count(*) FROM reference_matches('small', 'acgt', 'maxmatch', 'both', 2)" \
          -c "SET statement_timeout = '10ms'" -c "$search")
  check chunked "a chunked fetch is cut short by a statement timeout" yes \
    "$(grep -q 'canceling statement due to statement timeout' <<<"$cut" && echo yes || echo "$cut")"
  check chunked "the next search loads the tree again" \
    "$(chunked_value -c "SELECT count(*) FROM stree_matches(stree_build((SELECT seq FROM texts WHERE name = 'big')),
                           (SELECT substr(seq, 1000, 5000) FROM texts WHERE name = 'big'), 'mum', 'both', 20)")" \
    "$(chunked_value -c "$search")"
  check chunked "the tree is shared once loaded" shared \
    "$(chunked_value -c "$search" -c "SELECT place FROM stree_cache_info() ORDER BY bytes DESC LIMIT 1" | tail -n 1)"
}

# A build the server has no memory for (a server limited to 1.5 GB of
# address space, a 100 Mbp text needing about 3 GB): 53200, nothing
# stored, and the next reference goes in. On a server of its own; the
# caller's server stays the current one.
chunked_test_out_of_memory() {
  local owner=("${CLUSTER_AS[@]}") dir=$CLUSTER_DIR host=$PGHOST port=$PGPORT failed
  CLUSTER_AS=(prlimit --as=$((1536 << 20)) -- "${owner[@]}")
  start_cluster
  CLUSTER_AS=("${owner[@]}")
  chunked_psql -c "CREATE EXTENSION seqmora" >/dev/null
  failed=$(chunked_value -c '\set VERBOSITY sqlstate' -c "SELECT reference_add('big', repeat('acgtt', 20000000))")
  check chunked "a build without the memory it needs fails with 53200" "ERROR:  53200" "$failed"
  check chunked "a build without memory stores nothing, and the next one succeeds" "0 0 10000" \
    "$(chunked_value -c "SELECT count(*) || ' ' || (SELECT count(*) FROM seqmora_reference_chunk) FROM seqmora_reference" \
                     -c "SELECT reference_add('small', repeat('acgtt', 2000))" | tr '\n' ' ' | sed 's/ $//')"
  stop_cluster_dir "$CLUSTER_DIR"
  export PGHOST=$host PGPORT=$port
  CLUSTER_DIR=$dir
}

run_chunked_tests() {
  log "chunked references: shared cache, dump and restore, replacement, cancels"
  start_cluster "shared_preload_libraries = 'seqmora'" "seqmora.shared_cache_size = '256MB'"
  chunked_test_regress
  chunked_psql -f "$CHUNKED_TESTS/fixture.sql" >/dev/null
  chunked_test_dump
  chunked_test_replace
  chunked_test_cancel_build
  chunked_test_cancel_fetch
  chunked_test_out_of_memory
}
