# Sourced by the bench scripts: the steps every one of them takes.
#   bench_usage "$@"        --help (-h) prints the calling script's header
#                           comment and exits 0; another argument starting
#                           with '-' is refused (exit 2)
#   bench_in_netns "$@"     re-runs the calling script inside scripts/netns
#                           (once), so nothing it starts leaves this machine
#   bench_need TOOL...      exits with a hint when a tool is missing
#   bench_workdir NAME      makes $work (/tmp/tavik-bench-NAME.XXXXXX) and
#                           $pids; on exit every pid in $pids is stopped
#                           and $work removed
#   bench_stop_all          stops every pid in $pids now (and forgets them)
#   bench_xvfb WxH          starts Xvfb on a free display of that size (its
#                           pid in $pids) and sets $display (":N")
#   bench_wait_line FILE PATTERN SECONDS
#                           waits until a line of FILE matches PATTERN
#                           (grep, basic); false when SECONDS pass first
#   write_nginx_conf WORK PORT ROOT
#                           writes WORK/nginx.conf: ROOT served on
#                           127.0.0.1:PORT by one worker in the foreground,
#                           everything it writes kept under WORK

bench_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bench_usage() {
  local a
  for a in "$@"; do
    case "$a" in
      -h|--help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
      -*) echo "$(basename "$0"): unknown option $a (--help prints the usage)" >&2; exit 2 ;;
    esac
  done
}

bench_in_netns() {
  if [ "${TAVIK_IN_NETNS:-}" != "1" ]; then
    exec "$bench_top/scripts/netns" bash "$0" "$@"
  fi
}

bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/setup; cmake --build build)" >&2; exit 1; }
  done
}

bench_stop_all() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}

bench_wait_line() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

bench_xvfb() {
  local i
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" 2>/dev/null &
  pids+=($!)
  for ((i = 0; i < 100; i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
  display=":$(head -1 "$work/display")"
}

bench_workdir() {
  work=$(mktemp -d "/tmp/tavik-bench-$1.XXXXXX")
  pids=()
  trap 'bench_stop_all; rm -rf "$work"' EXIT
}

write_nginx_conf() {
  local work=$1 port=$2 root=$3
  cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx-tmp;
  proxy_temp_path $work/nginx-tmp;
  fastcgi_temp_path $work/nginx-tmp;
  uwsgi_temp_path $work/nginx-tmp;
  scgi_temp_path $work/nginx-tmp;
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
CONF
}
