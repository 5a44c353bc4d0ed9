# Sourced by the benches: writes an nginx configuration that serves ROOT
# on 127.0.0.1:PORT with one worker, in the foreground, everything it
# writes kept under WORK.
#   write_nginx_conf WORK PORT ROOT   (writes WORK/nginx.conf)
write_nginx_conf() {
  local work=$1 port=$2 root=$3
  cat >"$work/nginx.conf" <<EOF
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
EOF
}
