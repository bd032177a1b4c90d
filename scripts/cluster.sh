# Source after common.sh: a seqmora cluster on this machine, a proxy and
# shards on loopback ports, each a throwaway server of start_cluster
# (stop_cluster stops them all). The proxy's database has seqmora too,
# so that one session can compare a search through the proxy with the
# same search on one server holding every reference.
need_packages postgresql-15-plproxy

SHARD_DIRS=()
SHARD_PORTS=()
PROXY_DIR=
PROXY_PORT=

# The role that the proxy's users are mapped to on the shards: it reads,
# adds and drops references and can do nothing else (the grants of the
# README's deployment section).
SHARD_ROLE=proxy
SHARD_ROLE_SQL="CREATE ROLE $SHARD_ROLE LOGIN"
SHARD_GRANT_SQL="GRANT SELECT, INSERT, UPDATE, DELETE ON seqmora_reference TO $SHARD_ROLE;
  GRANT SELECT, INSERT, UPDATE, DELETE ON seqmora_reference_part TO $SHARD_ROLE;
  GRANT SELECT, INSERT ON seqmora_reference_chunk TO $SHARD_ROLE;
  GRANT USAGE ON SEQUENCE seqmora_reference_id_seq TO $SHARD_ROLE"

# The PL/Proxy connection string of the shard on port $1, quoted for
# SQL. The path names seqmora's schema alone (pg_catalog is searched
# first), so that the shard functions and the argument types of the
# proxy's calls are never found in another schema.
shard_connection() {
  echo "'host=127.0.0.1 port=$1 dbname=postgres options=''-c search_path=public'''"
}

# psql on the server of socket directory $1 and port $2, stopping at the
# first error; the other arguments are psql's.
psql_at() {
  local dir=$1 port=$2
  shift 2
  PGHOST=$dir PGPORT=$port "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 "$@" </dev/null
}

# psql on shard $1 (0-based) or on the proxy.
shard_psql() { local k=$1; shift; psql_at "${SHARD_DIRS[$k]}" "${SHARD_PORTS[$k]}" "$@"; }
proxy_psql() { psql_at "$PROXY_DIR" "$PROXY_PORT" "$@"; }

# Stops the proxy and the shards; the installation stays for more.
stop_servers() {
  local dir
  for dir in "${CLUSTER_DIRS[@]}"; do stop_cluster_dir "$dir"; done
  CLUSTER_DIRS=()
  SHARD_DIRS=()
  SHARD_PORTS=()
}

# Starts $1 shards with seqmora, each with the configuration lines that follow.
start_shards() {
  local n=$1 k
  shift
  for ((k = 0; k < n; k++)); do
    start_cluster "$@"
    SHARD_DIRS+=("$CLUSTER_DIR")
    SHARD_PORTS+=("$PGPORT")
    shard_psql "$k" -c 'SET client_min_messages = warning' -c 'CREATE EXTENSION seqmora' \
      -c "$SHARD_ROLE_SQL" -c "$SHARD_GRANT_SQL"
  done
}

# Starts the proxy with the configuration lines given and makes the
# shards its PL/Proxy cluster "seqmora", partition k on shard k, its
# users connecting as the shard role.
start_proxy() {
  start_cluster "$@"
  PROXY_DIR=$CLUSTER_DIR
  PROXY_PORT=$PGPORT
  local partitions= k
  for k in "${!SHARD_PORTS[@]}"; do
    partitions+="${partitions:+, }p$k $(shard_connection "${SHARD_PORTS[$k]}")"
  done
  proxy_psql -c 'SET client_min_messages = warning' \
    -c 'CREATE EXTENSION seqmora' -c 'CREATE EXTENSION seqmora_proxy CASCADE' \
    -c "CREATE SERVER seqmora FOREIGN DATA WRAPPER plproxy OPTIONS ($partitions)" \
    -c "CREATE USER MAPPING FOR PUBLIC SERVER seqmora OPTIONS (user '$SHARD_ROLE')"
}

# Prints the records of FASTA file $1 (gzip-compressed or not) as lines
# "name<TAB>sequence", sequences in lower case, ready for \copy.
fasta_records() {
  zcat -f "$1" | awk '/^>/ { if (name != "") print name "\t" seq; name = substr($1, 2); seq = ""; next }
                      { seq = seq tolower($0) }
                      END { if (name != "") print name "\t" seq }'
}

# Adds, through function $1 (seqmora_proxy.reference_add or
# public.reference_add) on the proxy's database, reference $2 made of
# the records read from standard input as fasta_records prints them.
add_reference() {
  PGHOST=$PROXY_DIR PGPORT=$PROXY_PORT "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 \
    -c 'CREATE TEMP TABLE records (name text, seq text)' -c '\copy records FROM pstdin' \
    -c "SELECT $1('$2', array_agg(name ORDER BY ordinal), array_agg(seq ORDER BY ordinal)) AS length
        FROM (SELECT *, row_number() OVER () AS ordinal FROM records) AS r" >/dev/null
}
