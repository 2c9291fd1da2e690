#!/usr/bin/env bash
# A private MariaDB server for the tests, in a folder of its own, reached by a socket only.
#   mariadb.sh start DIR   starts it (making the data folder once) and prints its DSN
#   mariadb.sh stop DIR    stops it by its pid and waits until it is gone
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
cmd=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
data=$dir/data
sock=$dir/mysqld.sock
pidfile=$dir/mysqld.pid
log=$dir/mysqld.log

alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

case $cmd in
start)
  if [ ! -d "$data/mysql" ]; then
    if ! mariadb-install-db --no-defaults --datadir="$data" --auth-root-authentication-method=normal \
      --skip-test-db >"$dir/install.log" 2>&1; then
      cat "$dir/install.log" >&2
      exit 1
    fi
  fi
  mariadbd --no-defaults --datadir="$data" --socket="$sock" --skip-networking --user=root \
    --pid-file="$pidfile" </dev/null >"$log" 2>&1 &
  launched=$!
  echo "$launched" >"$dir/launcher.pid"
  for _ in $(seq 1 600); do
    if mariadb-admin --no-defaults --socket="$sock" --user=root ping >/dev/null 2>&1; then
      echo "root@unix($sock)/"
      exit 0
    fi
    if ! alive "$launched"; then
      echo "mariadbd exited while starting; its log:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "mariadbd did not answer within 60 seconds; its log:" >&2
  cat "$log" >&2
  kill "$launched" 2>/dev/null || true
  exit 1
  ;;
stop)
  pid=""
  [ -f "$pidfile" ] && pid=$(cat "$pidfile")
  [ -z "$pid" ] && [ -f "$dir/launcher.pid" ] && pid=$(cat "$dir/launcher.pid")
  if alive "$pid"; then
    kill "$pid"
    for _ in $(seq 1 600); do
      alive "$pid" || break
      sleep 0.1
    done
    if alive "$pid"; then
      echo "mariadbd $pid did not stop within 60 seconds; killing it" >&2
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$dir/launcher.pid"
  ;;
*) usage ;;
esac
