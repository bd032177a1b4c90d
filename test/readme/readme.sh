# Source from scripts/test after common.sh, with a cluster running and a
# check function (suite name expected actual): runs every SQL example of README.md.
#
# Each ```sql block is one test, run by psql in README order, stopping at
# its first error; it passes when psql succeeds, writes no error or
# warning, and prints what the ```text block right after it shows, if
# any. Blocks run in one database holding the tables the examples assume
# (fixture.sql), from a directory holding the files they read
# (files/, each gzip-compressed), with the psql variables that earlier blocks set. A line
# "<!-- example: WHERE -->" before a block runs it elsewhere: fresh, in
# an empty database; from-1.0, in a database with version 1.0 of the
# extension; shard or proxy, in the cluster tests, on a shard and on the
# proxy. The inline examples of the prose and the tables
# ("`expression` → `result`") are one more test.
README_TESTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# psql for the examples: quiet, stopping at the first error.
readme_psql() { "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 "$@"; }

# Runs block $1 of directory $2 in database $3 with the variable lines
# of file $4 first; prints what is wrong, nothing when it passes.
readme_block() {
  local block=$1 dir=$2 db=$3 sets=$4 out err status=0
  out=$(cd "$dir/files" &&
    cat "$sets" "$dir/$block.sql" | readme_psql -d "$db" -f - 2>"$dir/$block.err") || status=$?
  err=$(sed -E 's/^psql:[^:]*:[0-9]+: //' "$dir/$block.err" | grep -vE '^(NOTICE|DETAIL|HINT|INFO|CONTEXT):|^  ' || true)
  [ "$status" -eq 0 ] || echo "psql exited with status $status"
  [ -z "$err" ] || echo "$err"
  # Trailing blanks, which psql pads its columns with, do not count.
  out=$(sed -E 's/ +$//' <<<"$out")
  if [ -f "$dir/$block.expected" ] && [ "$out" != "$(sed -E 's/ +$//' "$dir/$block.expected")" ]; then
    echo "output differs from the README's:"
    diff <(sed -E 's/ +$//' "$dir/$block.expected") <(echo "$out") || true
  fi
}

# Runs the inline examples of directory $1 in database $2; prints each
# that fails.
readme_inline() {
  local dir=$1 db=$2 expression result value
  while IFS=$'\t' read -r expression result; do
    value="($expression)::text"
    [[ $expression =~ ^SELECT ]] && value="(SELECT coalesce(string_agg(t::text, ', '), '') FROM ($expression) AS t)"
    printf 'SELECT $readme$%s$readme$ || $readme$ gives $readme$ || v || $readme$, not %s$readme$\n' "$expression" "$result"
    printf '  FROM (SELECT %s AS v) AS s WHERE v IS DISTINCT FROM $readme$%s$readme$;\n' "$value" "$result"
  done <"$dir/inline.tsv" | "$PG_BIN/psql" -X -q -At -d "$db" -f - 2>&1
}

run_readme_tests() {
  log "README examples"
  local dir=$BUILD/readme db=readme_examples block sets
  rm -rf "$dir"
  mkdir -p "$dir"
  perl "$README_TESTS/examples.pl" "$ROOT/README.md" "$dir"
  cp -r "$README_TESTS/files" "$dir/files"
  gzip "$dir"/files/*
  readme_psql -c "SET client_min_messages = warning" -c "DROP DATABASE IF EXISTS $db" -c "CREATE DATABASE $db" </dev/null
  readme_psql -d "$db" -f "$README_TESTS/fixture.sql" </dev/null >/dev/null
  sets=$dir/sets.psql
  : >"$sets"
  for block in $(cd "$dir" && ls -- *.sql | sed 's/\.sql$//'); do
    case $(cat "$dir/$block.where") in
      shard | proxy) ;; # run by the cluster tests
      from-1.0)
        readme_psql -c "SET client_min_messages = warning" -c "DROP DATABASE IF EXISTS ${db}_old" \
          -c "CREATE DATABASE ${db}_old" </dev/null
        readme_psql -d "${db}_old" -c "CREATE EXTENSION seqmora VERSION '1.0'" </dev/null
        check README "example $block ($(cat "$dir/$block.title"), in a database of version 1.0)" "" \
          "$(readme_block "$block" "$dir" "${db}_old" /dev/null)"
        readme_psql -c "DROP DATABASE ${db}_old" </dev/null ;;
      fresh)
        readme_psql -c "SET client_min_messages = warning" -c "DROP DATABASE IF EXISTS ${db}_fresh" -c "CREATE DATABASE ${db}_fresh" </dev/null
        check README "example $block ($(cat "$dir/$block.title"), in an empty database)" "" \
          "$(readme_block "$block" "$dir" "${db}_fresh" /dev/null)"
        readme_psql -c "DROP DATABASE ${db}_fresh" </dev/null ;;
      *)
        check README "example $block ($(cat "$dir/$block.title"))" "" "$(readme_block "$block" "$dir" "$db" "$sets")" ;;
    esac
    grep -E '^\\set ' "$dir/$block.sql" >>"$sets" || true
  done
  check README "inline examples ($(wc -l <"$dir/inline.tsv") of them)" "" "$(readme_inline "$dir" "$db")"
  readme_psql -c "DROP DATABASE $db" </dev/null
}

# Runs the deployment examples on servers of their own, after
# run_readme_tests extracted them: the shard block in database refs of
# two shard servers, the proxy block on a proxy server whose partitions
# p0 .. p3 name them in turn (the README's shard hosts become their
# loopback ports). Needs scripts/cluster.sh.
run_readme_cluster_tests() {
  log "README examples: deployment on a proxy and 2 shards"
  local dir=$BUILD/readme block sets=$BUILD/readme/cluster-sets.psql shards=() k
  printf '%s\n' '\set kleb1 `cat "$SEQMORA_DATA/kleb1.seq"`' \
    '\set assembly `head -c 100000 "$SEQMORA_DATA/kleb2.seq"`' >"$sets"
  for k in 0 1; do
    start_cluster
    shards+=("$CLUSTER_DIR:$PGPORT")
    readme_psql -d postgres -c 'CREATE DATABASE refs' </dev/null
  done
  start_cluster
  for block in $(cd "$dir" && grep -lx 'shard\|proxy' -- *.where | sed 's/\.where$//'); do
    if [ "$(cat "$dir/$block.where")" = shard ]; then
      for k in 0 1; do
        check README "example $block ($(cat "$dir/$block.title"), on shard $((k + 1)))" "" \
          "$(PGHOST=${shards[$k]%:*} PGPORT=${shards[$k]#*:} readme_block "$block" "$dir" refs /dev/null)"
      done
    else
      sed -E "s/host=shard([0-9])\.example\.org dbname=refs/host=127.0.0.1 port=PORT\1 dbname=refs/" \
        "$dir/$block.sql" | sed -e "s/PORT[13]/${shards[0]#*:}/" -e "s/PORT[24]/${shards[1]#*:}/" \
        >"$dir/$block.local.sql"
      mv "$dir/$block.local.sql" "$dir/$block.sql"
      check README "example $block ($(cat "$dir/$block.title"), on the proxy)" "" \
        "$(readme_block "$block" "$dir" postgres "$sets")"
    fi
  done
  stop_servers
}
