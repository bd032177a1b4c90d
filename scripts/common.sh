# Shared by scripts/test and scripts/demo: packages, build, install and a
# throwaway PostgreSQL cluster. Source it; it sets ROOT, PG_BIN, PG_CONFIG.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PG_BIN=/usr/lib/postgresql/15/bin
PG_CONFIG=$PG_BIN/pg_config
JOBS=$(nproc 2>/dev/null || echo 2)

log() { printf '\n== %s\n' "$*" >&2; }

# Runs a command with root rights: directly as root, through sudo otherwise.
as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages among "$@" that are not installed yet.
need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Builds the module with warnings as errors.
build_module() {
  log "building the module"
  make -C "$ROOT" -s -j"$JOBS" PG_CONFIG="$PG_CONFIG" WERROR=-Werror
}

# Installs the built module into the server.
install_module() {
  as_root make -C "$ROOT" -s PG_CONFIG="$PG_CONFIG" install
}

# Concurrent runs on one machine share the installed module: take turns.
lock_install() {
  exec 9>"${SEQMORA_LOCK:-/tmp/seqmora-install.lock}"
  flock 9
}

free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

CLUSTER_DIR=
CLUSTER_AS=()

# Starts a throwaway cluster on 127.0.0.1 and a private socket directory;
# initdb and postgres refuse root, so as root they run as user postgres.
start_cluster() {
  CLUSTER_DIR=$(mktemp -d /tmp/sqm.XXXXXX)
  if [ "$(id -u)" = 0 ]; then
    chown postgres: "$CLUSTER_DIR"
    CLUSTER_AS=(runuser -u postgres --)
  fi
  log "starting a throwaway cluster in $CLUSTER_DIR"
  (cd / && "${CLUSTER_AS[@]}" "$PG_BIN/initdb" -D "$CLUSTER_DIR/data" -U postgres -A trust \
      -E UTF8 --locale=C --no-sync --no-instructions >"$CLUSTER_DIR/initdb.log" 2>&1) || {
    cat "$CLUSTER_DIR/initdb.log" >&2; return 1; }
  local port
  port=$(free_port)
  cat >>"$CLUSTER_DIR/data/postgresql.auto.conf" <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$CLUSTER_DIR'
fsync = off
CONF
  (cd / && "${CLUSTER_AS[@]}" "$PG_BIN/pg_ctl" -D "$CLUSTER_DIR/data" -l "$CLUSTER_DIR/server.log" \
      -w -o "-p $port" start >/dev/null) || { cat "$CLUSTER_DIR/server.log" >&2; return 1; }
  export PGHOST=$CLUSTER_DIR PGPORT=$port PGUSER=postgres PGDATABASE=postgres
}

# Stops and removes the throwaway cluster; safe to call when none runs.
stop_cluster() {
  [ -n "${CLUSTER_DIR:-}" ] || return 0
  if [ -f "$CLUSTER_DIR/data/postmaster.pid" ]; then
    (cd / && "${CLUSTER_AS[@]}" "$PG_BIN/pg_ctl" -D "$CLUSTER_DIR/data" -m fast -w stop >/dev/null 2>&1) || true
  fi
  rm -rf "$CLUSTER_DIR"
  CLUSTER_DIR=
}
