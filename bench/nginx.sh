# Sourced by the benchmark scripts, and run by tests/budget_test.py: the configuration of
# the nginx they run.

# Writes FOLDER/nginx.conf for one nginx worker that keeps its pid, log and
# temporary files in FOLDER, accepts at most CONNECTIONS connections, keeps
# them alive for 100,000 requests, and serves what standard input adds to its
# http block (the server blocks, and TLS settings where there are any).
# Usage: write_nginx_config FOLDER CONNECTIONS <<EOF ... EOF
write_nginx_config() {
  local folder="$1" connections="$2"
  mkdir -p "$folder"
  {
    cat <<EOF
daemon off;
worker_processes 1;
pid $folder/nginx.pid;
error_log $folder/error.log;
events { worker_connections $connections; }
http {
  access_log off;
  types { text/html html; text/css css; application/javascript js; image/png png; }
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 100000;
  keepalive_timeout 60s;
  client_body_temp_path $folder/client;
  proxy_temp_path $folder/proxy;
  fastcgi_temp_path $folder/fastcgi;
  uwsgi_temp_path $folder/uwsgi;
  scgi_temp_path $folder/scgi;
EOF
    cat
    echo "}"
  } >"$folder/nginx.conf"
}
