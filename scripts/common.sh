# Shared by scripts/test, scripts/demo and scripts/bench: packages, build,
# install and a throwaway PostgreSQL cluster. Source it; it sets ROOT,
# PG_BIN, PG_CONFIG and JOBS. Works as root and as a user with sudo.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PG_CONFIG=/usr/lib/postgresql/15/bin/pg_config
# The server's programs: the system's, or the private copy that
# scripts/bench hands to the topics it runs.
PG_BIN=${SEQMORA_PG_BIN:-/usr/lib/postgresql/15/bin}
# The machine is shared: at most four jobs unless JOBS says otherwise.
JOBS=${JOBS:-$(n=$(nproc 2>/dev/null || echo 2); echo $((n < 4 ? n : 4)))}
export DEBIAN_FRONTEND=noninteractive

log() { printf '\n== %s\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# Runs a command with root rights: directly as root, through sudo otherwise.
as_root() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo -- "$@"
  else
    die "root rights needed for: $* (run as root or install sudo)"
  fi
}

# Installs the Debian packages among "$@" that are not installed yet.
need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  # Another run may be installing at the same time: wait for its lock.
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)
  as_root "${apt[@]}" update -qq
  as_root "${apt[@]}" install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

# What building the module and running its suites needs.
need_build_packages() {
  need_packages postgresql-15 postgresql-server-dev-15 libpq-dev make g++ cmake libgtest-dev \
    zlib1g-dev
}

# Builds the module; the Makefile turns warnings into errors.
build_module() {
  log "building the module"
  make -C "$ROOT" -s -j"$JOBS" PG_CONFIG="$PG_CONFIG"
}

# Installs the built module into the server's directories.
install_module() {
  log "installing the module"
  as_root make -C "$ROOT" -s PG_CONFIG="$PG_CONFIG" install
}

PRIVATE_ROOT=

# Installs the built module into a private copy of the server's
# installation (programs, libraries and shared files, about 50 MB) and
# points PG_BIN at its programs. The server finds its libraries and
# extension scripts relative to its own program, so clusters started
# afterwards load this build, and concurrent runs on one machine neither
# see each other's builds nor wait for each other. stop_cluster removes
# the copy.
install_private() {
  local lib=/usr/lib/postgresql/15 share=/usr/share/postgresql/15
  PRIVATE_ROOT=$(mktemp -d /tmp/sqmpg.XXXXXX)
  chmod 755 "$PRIVATE_ROOT"
  log "installing the module into a private copy of the server in $PRIVATE_ROOT"
  mkdir -p "$PRIVATE_ROOT$lib" "$PRIVATE_ROOT${share%/*}"
  cp -a "$lib/bin" "$lib/lib" "$PRIVATE_ROOT$lib/"
  cp -a "$share" "$PRIVATE_ROOT${share%/*}/"
  make -C "$ROOT" -s PG_CONFIG="$PG_CONFIG" DESTDIR="$PRIVATE_ROOT" install
  PG_BIN=$PRIVATE_ROOT$lib/bin
}

# Concurrent runs on one machine share the installed module: take turns.
# The lock is held on descriptor 9 until the script ends; the file is
# opened read-only so that users other than its creator can lock it too.
lock_install() {
  local f=${SEQMORA_LOCK:-/tmp/seqmora-install.lock}
  [ -e "$f" ] || (umask 0; : >>"$f")
  exec 9<"$f"
  flock -n 9 || { log "waiting for another run to release $f"; flock 9; }
}

# Prints a TCP port on 127.0.0.1 that nothing listens on.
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

# libpq variables that would send clients of the throwaway cluster
# elsewhere or change their session.
LIBPQ_VARS=(PGHOSTADDR PGSERVICE PGSERVICEFILE PGOPTIONS PGPASSWORD PGPASSFILE
  PGSSLMODE PGREQUIRESSL PGTARGETSESSIONATTRS PGCONNECT_TIMEOUT PGCLIENTENCODING)

CLUSTER_DIR=
CLUSTER_DIRS=()
CLUSTER_AS=()
if [ "$(id -u)" = 0 ]; then
  CLUSTER_AS=(runuser -u postgres --)
fi

# Runs a server program as the cluster's owner, from / so that it never
# needs to read the caller's directory.
as_cluster_owner() {
  (cd / && "${CLUSTER_AS[@]}" "$@")
}

# Starts a throwaway cluster listening on 127.0.0.1 and in a private
# socket directory, with each argument appended to its configuration as
# a line ("shared_preload_libraries = 'seqmora'"); initdb and postgres
# refuse root, so as root they run as user postgres. Exports PGHOST,
# PGPORT, PGUSER and PGDATABASE for it and sets CLUSTER_DIR; a script
# may start several, saving those variables in between.
start_cluster() {
  CLUSTER_DIR=$(mktemp -d /tmp/sqm.XXXXXX)
  CLUSTER_DIRS+=("$CLUSTER_DIR")
  [ "$(id -u)" != 0 ] || chown postgres: "$CLUSTER_DIR"
  log "starting a throwaway cluster in $CLUSTER_DIR"
  as_cluster_owner "$PG_BIN/initdb" -D "$CLUSTER_DIR/data" -U postgres -A trust \
      -E UTF8 --locale=C --no-sync --no-instructions >"$CLUSTER_DIR/initdb.log" 2>&1 || {
    cat "$CLUSTER_DIR/initdb.log" >&2; return 1; }
  cat >>"$CLUSTER_DIR/data/postgresql.auto.conf" <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$CLUSTER_DIR'
fsync = off
CONF
  local line
  for line in "$@"; do echo "$line" >>"$CLUSTER_DIR/data/postgresql.auto.conf"; done
  # A port found free may be taken before the server binds it: retry.
  local port tries
  for tries in 1 2 3; do
    port=$(free_port)
    # The server must not inherit the install lock (descriptor 9): a
    # server left behind would hold it for ever.
    as_cluster_owner "$PG_BIN/pg_ctl" -D "$CLUSTER_DIR/data" -l "$CLUSTER_DIR/server.log" \
      -w -o "-p $port" start >/dev/null 2>&1 9<&- && break
    [ "$tries" -lt 3 ] || { cat "$CLUSTER_DIR/server.log" >&2; return 1; }
  done
  unset "${LIBPQ_VARS[@]}"
  export PGHOST=$CLUSTER_DIR PGPORT=$port PGUSER=postgres PGDATABASE=postgres
}

# Stops and removes the throwaway cluster in directory $1.
stop_cluster_dir() {
  if [ -f "$1/data/postmaster.pid" ]; then
    as_cluster_owner "$PG_BIN/pg_ctl" -D "$1/data" -m fast -t 30 -w stop >/dev/null 2>&1 ||
      as_cluster_owner "$PG_BIN/pg_ctl" -D "$1/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$1" || true
}

# Stops and removes every throwaway cluster this script started; safe to
# call when none runs and never fails, so that exit traps can always call it.
stop_cluster() {
  local dir
  for dir in "${CLUSTER_DIRS[@]}"; do stop_cluster_dir "$dir"; done
  CLUSTER_DIRS=()
  CLUSTER_DIR=
  [ -z "${PRIVATE_ROOT:-}" ] || rm -rf "$PRIVATE_ROOT" || true
  PRIVATE_ROOT=
}

# The script's own output, kept on descriptors 7 and 8: a trap may run
# while a function call's redirection is in force.
exec 7>&1 8>&2

# Runs "$@" when the script ends, however it ends: normally, by an error,
# an interrupt or a termination. EXIT_STATUS holds the status it ends with.
EXIT_STATUS=0
on_exit() {
  # shellcheck disable=SC2064
  trap "EXIT_STATUS=\$?; exec 1>&7 2>&8; $*" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
}
