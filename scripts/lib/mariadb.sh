# Private MariaDB server for the database tests: data folder under the build
# tree, a socket and a free TCP port of its own. Sourced by scripts/test.
# Exports ZORV_MARIADB_SOCKET and ZORV_MARIADB_PORT for the tests.

mariadb_start() {
  local dir=$1
  MARIADB_DIR=$dir
  rm -rf "$dir"
  mkdir -p "$dir/data" "$dir/run"
  local user_opt=()
  if [ "$(id -u)" -eq 0 ]; then user_opt=(--user=root); fi
  # --force: a container's host name may resolve nowhere (no /etc/hosts
  # entry, no DNS); the tests reach the server by socket or 127.0.0.1 only.
  mariadb-install-db --no-defaults --force "${user_opt[@]}" --datadir="$dir/data" \
    --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1
  ZORV_MARIADB_PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  ZORV_MARIADB_SOCKET=$dir/run/mysqld.sock
  mariadbd --no-defaults "${user_opt[@]}" --datadir="$dir/data" --socket="$ZORV_MARIADB_SOCKET" \
    --port="$ZORV_MARIADB_PORT" --bind-address=127.0.0.1 --skip-name-resolve --pid-file="$dir/run/mysqld.pid" \
    --skip-log-bin --innodb-buffer-pool-size=64M >"$dir/server.log" 2>&1 &
  MARIADB_PID=$!
  for _ in $(seq 1 100); do
    if mariadb-admin --no-defaults --socket="$ZORV_MARIADB_SOCKET" -uroot ping >/dev/null 2>&1; then
      export ZORV_MARIADB_SOCKET ZORV_MARIADB_PORT
      return 0
    fi
    sleep 0.2
  done
  echo "MariaDB did not start; see $dir/server.log" >&2
  cat "$dir/server.log" >&2 || true
  return 1
}

mariadb_stop() {
  if [ -n "${MARIADB_PID:-}" ]; then
    mariadb-admin --no-defaults --socket="$ZORV_MARIADB_SOCKET" -uroot shutdown >/dev/null 2>&1 || kill "$MARIADB_PID" 2>/dev/null || true
    wait "$MARIADB_PID" 2>/dev/null || true
    MARIADB_PID=
  fi
}
