#!/usr/bin/env bash
# Do the client's catalog request headers and its cache-busting parameter ("?t=<seconds>") defeat
# the validators of common static web servers? Each server runs on a free loopback port from a
# throw-away configuration and serves one catalog.json; the script asks for it once, then asks
# again the way the client's check does (the "t" parameter, the no-cache headers, If-None-Match from
# the first answer, or If-Modified-Since when it had no ETag) and prints the status of that second
# answer.
#
#   bench/sync/static_hosts.sh        (needs nginx, lighttpd, apache2 and python3; skips a missing one)
set -euo pipefail
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/site"
chmod 755 "$work" "$work/site"  # servers started as root read files as another user
python3 - "$work/site/catalog.json" <<'PY'
import json, sys
tools = [{"ID": f"tool-{i:04}", "Name": f"工具 {i}", "Version": "1.0.0", "Pkg": {"URL": f"https://dl.example/{i}.zip"},
          "Launch": {"Entry": "a.exe"}} for i in range(200)]
json.dump({"Version": 1, "Tools": tools}, open(sys.argv[1], "w"), ensure_ascii=False, indent=2)
PY

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_up() { for _ in $(seq 50); do curl -fsS -o /dev/null "http://127.0.0.1:$1/catalog.json" 2>/dev/null && return 0; sleep 0.1; done; return 1; }

check() {  # name port
  local url="http://127.0.0.1:$2/catalog.json" head etag lm status
  head=$(curl -fsS -D - -o /dev/null "$url")
  etag=$(printf '%s' "$head" | tr -d '\r' | sed -n 's/^[Ee][Tt][Aa][Gg]: //p')
  lm=$(printf '%s' "$head" | tr -d '\r' | sed -n 's/^[Ll]ast-[Mm]odified: //p')
  args=(-sS -o /dev/null -w '%{http_code}' -H 'Cache-Control: no-cache, no-store, must-revalidate' -H 'Pragma: no-cache')
  # As the client does: the ETag when there is one, else the date.
  if [ -n "$etag" ]; then args+=(-H "If-None-Match: $etag"); elif [ -n "$lm" ]; then args+=(-H "If-Modified-Since: $lm"); fi
  status=$(curl "${args[@]}" "$url?t=$(date +%s)")
  printf '| %s | %s | %s | %s |\n' "$1" "${etag:-none}" "${lm:+yes}" "$status"
}

echo '| Server | ETag | Last-Modified | check with ?t= and validators |'
echo '|---|---|---|---|'

if command -v nginx >/dev/null; then
  port=$(free_port)
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off; pid $work/nginx/pid; error_log $work/nginx/error.log;
events {}
http { access_log off; client_body_temp_path $work/nginx; proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx; uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  types { application/json json; }
  server { listen 127.0.0.1:$port; root $work/site; } }
CONF
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>>"$work/servers.log" & pids+=($!)
  wait_up "$port" && check "nginx $(nginx -v 2>&1 | sed 's|.*/||')" "$port"
fi

if command -v lighttpd >/dev/null; then
  port=$(free_port)
  cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/site"
server.bind = "127.0.0.1"
server.port = $port
mimetype.assign = (".json" => "application/json")
CONF
  lighttpd -D -f "$work/lighttpd.conf" >>"$work/servers.log" 2>&1 & pids+=($!)
  wait_up "$port" && check "lighttpd $(lighttpd -v | sed -n 's|^lighttpd/\([0-9.]*\).*|\1|p')" "$port"
fi

if [ -x /usr/sbin/apache2 ]; then
  port=$(free_port)
  mkdir -p "$work/apache"
  cat >"$work/apache/httpd.conf" <<CONF
ServerRoot "$work/apache"
PidFile "$work/apache/pid"
Listen 127.0.0.1:$port
ServerName 127.0.0.1
LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule mime_module /usr/lib/apache2/modules/mod_mime.so
TypesConfig /etc/mime.types
ErrorLog "$work/apache/error.log"
DocumentRoot "$work/site"
<Directory "$work/site">
  Require all granted
</Directory>
CONF
  /usr/sbin/apache2 -f "$work/apache/httpd.conf" -DFOREGROUND >>"$work/servers.log" 2>&1 & pids+=($!)
  wait_up "$port" && check "Apache $(/usr/sbin/apache2 -v | sed -n 's|.*Apache/\([0-9.]*\).*|\1|p')" "$port"
fi

port=$(free_port)
(cd "$work/site" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) & pids+=($!)
wait_up "$port" && check "python3 -m http.server $(python3 -c 'import sys; print(sys.version.split()[0])')" "$port"
