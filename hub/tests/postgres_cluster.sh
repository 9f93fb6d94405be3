#!/usr/bin/env bash
# A PostgreSQL 15 cluster of the tests' own, in a folder of its own, reached only through a Unix
# socket in that folder (no TCP port). PostgreSQL refuses to run as root, so under root the cluster
# belongs to the unprivileged user "nobody".
#   postgres_cluster.sh start STATEFILE   starts it; STATEFILE receives its connection URL
#   postgres_cluster.sh stop STATEFILE    stops it and removes the folder
set -euo pipefail
cmd=$1
state=$2
bin=/usr/lib/postgresql/15/bin
as_owner() { if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi; }

case "$cmd" in
  start)
    [ -f "$state" ] && "$0" stop "$state" || true
    dir=$(mktemp -d /tmp/veskar-hub-pg-XXXXXX)
    chmod 700 "$dir"
    [ "$(id -u)" = 0 ] && chown nobody: "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --no-locale >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log"; exit 1; }
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-k $dir -c listen_addresses='' -c fsync=off -c synchronous_commit=off -c max_connections=300" start \
      >/dev/null || { cat "$dir/server.log"; exit 1; }
    echo "postgresql:///postgres?host=$dir&user=postgres" >"$state"
    echo "postgres cluster started in $dir"
    ;;
  stop)
    [ -f "$state" ] || exit 0
    dir=$(sed -n 's|.*host=\([^&]*\).*|\1|p' "$state")
    rm -f "$state"
    if [ -n "$dir" ] && [ -d "$dir" ]; then
      as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
      rm -rf "$dir"
    fi
    echo "postgres cluster stopped"
    ;;
esac
