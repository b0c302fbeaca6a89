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

# Prints a TCP port on 127.0.0.1 that is free now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts nginx in the background serving the folder SITE on 127.0.0.1:PORT, with at most
# CONNECTIONS connections and its configuration and logs in FOLDER; sets nginx_pid.
# Usage: serve_folder FOLDER SITE PORT CONNECTIONS
serve_folder() {
  local folder="$1" site="$2" port="$3" connections="$4"
  write_nginx_config "$folder" "$connections" <<EOF
  server {
    listen 127.0.0.1:$port;
    root $site;
  }
EOF
  nginx -p "$folder" -c "$folder/nginx.conf" -e "$folder/error.log" &
  nginx_pid=$!
}
