#!/usr/bin/env bash
# Installs, uses, upgrades and removes the installer packages as a user would:
#   scripts/package-test.sh windows|linux|both   (default both)
# windows: builds build/dist/quillvarden-setup-x64.exe and drives it in a throw-away Wine
#          prefix: install, use, upgrade, uninstall keeping the data, reinstall, and
#          uninstall removing it.
# linux:   builds build/dist/quillvarden_<version>_amd64.deb, checks it with lintian and
#          desktop-file-validate, installs it on this machine, uses it as a throw-away
#          user, then removes and purges it. Needs root.
# QV_PACKAGE_PREBUILT=1 packs the builds in build/ as they are instead of building first.
# Both start the program on 127.0.0.1:8910, so the test waits until nothing serves there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

which=${1:-both}
case "$which" in
  windows | linux | both) ;;
  *) echo "usage: package-test.sh windows|linux|both" >&2; exit 2 ;;
esac
export QV_PACKAGE_PREBUILT=${QV_PACKAGE_PREBUILT:-0}

port=8910
version=$(sed -n 's/^project(Quillvarden VERSION \([0-9.]*\).*/\1/p' "$QV_ROOT/CMakeLists.txt")
stage_name=""

fail() {
  local message=$*
  # Replies can be long lists: the start says enough.
  [ ${#message} -le 1500 ] || message="${message:0:1500}…"
  echo "package-test: FAIL [$stage_name] $message" >&2
  exit 1
}
stage() { stage_name=$1; echo "-- $1"; }

for tool in curl python3 ss sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

# Cleanup steps run last first, whatever way the test ends.
cleanups=()
run_cleanups() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}" >/dev/null 2>&1 || true; done
  cleanups=()
}
trap 'run_cleanups; rm -f "$reply_file"' EXIT

port_busy() { ss -Hltn "sport = :$port" | grep -q .; }
wait_port_free() {
  local _
  for _ in $(seq 1 120); do
    port_busy || return 0
    sleep 1
  done
  fail "port $port is still taken by another program"
}

# ---- the program's API ----------------------------------------------------------------
token=""
status=""
reply=""
reply_file=$(mktemp)

# METHOD PATH [JSON]: sets status and reply.
http() {
  local args=(-sS -m 30 -o "$reply_file" -w '%{http_code}' -X "$1" -H "X-Quillvarden-Token: $token")
  [ $# -ge 3 ] && args+=(-H 'Content-Type: application/json' --data-binary "$3")
  status=$(curl "${args[@]}" "http://127.0.0.1:$port$2" 2>/dev/null) || status=000
  reply=$(cat "$reply_file")
}
# The same, failing on anything but a 2xx answer.
api() {
  http "$@"
  [[ $status == 2* ]] || fail "$1 $2 answered $status: $reply"
}
# A JSON string holding $1.
json_string() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1], ensure_ascii=False))' "$1"; }
# Whether a Python expression holds for the last reply, parsed as r; a holds $2.
reply_has() {
  python3 -c 'import json, sys; r = json.loads(sys.argv[1]); a = sys.argv[3] if len(sys.argv) > 3 else None
sys.exit(0 if eval(sys.argv[2]) else 1)' "$reply" "$@" 2>/dev/null
}

# Waits until the program answers /api/health with the token it wrote to $1; $2 is
# its process, $3 its log. A token left by a copy ended by force is read again.
wait_until_serving() {
  local token_file=$1 pid=$2 log=$3 _
  for _ in $(seq 1 120); do
    kill -0 "$pid" 2>/dev/null || fail "the program exited before it served: $(tail -n 20 "$log")"
    if [ -f "$token_file" ] && [ "$(wc -c <"$token_file")" -eq 64 ]; then
      token=$(cat "$token_file")
      http GET /api/health
      if [ "$status" = 200 ] && reply_has 'r["status"] == "ok"'; then return 0; fi
    fi
    sleep 1
  done
  fail "no healthy answer on /api/health within 120 s (token file $token_file): $(tail -n 20 "$log")"
}

# The page the program serves must be the installed one ($1 is its index.html): found
# from wherever the program was started, and through a symlink to it.
check_page_served() {
  local page
  page=$(curl -sS -m 30 "http://127.0.0.1:$port/" 2>/dev/null) || fail "GET / got no answer"
  [ "$page" = "$(cat "$1")" ] || fail "GET / does not serve $1"
}

# Sends signal $2 to process $1 and waits for it to end; fails when it does not.
stop_program() {
  local pid=$1 signal=$2 _
  kill "-$signal" "$pid" 2>/dev/null || true
  for _ in $(seq 1 30); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; wait_port_free; return 0; }
    sleep 1
  done
  kill -KILL "$pid" 2>/dev/null || true
  fail "the program did not end within 30 s of SIG$signal"
}

# The EICAR test file, put together here so that no file of the tree carries it whole.
write_eicar() {
  local head='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STAN' tail='DARD-ANTIVIRUS-TEST-FILE!$H+H*'
  printf '%s%s' "$head" "$tail" >"$1"
}

# Scans folder $1 and quarantines file $2 (both spelt as the program sees them). The
# route acts only on files a scan has reported, and the report comes while it runs.
scan_and_quarantine() {
  local _
  api POST /api/scan "{\"path\":$(json_string "$1")}"
  for _ in $(seq 1 60); do
    http POST /api/quarantine "{\"filePath\":$(json_string "$2")}"
    [ "$status" = 403 ] || break
    sleep 1
  done
  [ "$status" = 200 ] && reply_has 'r["status"] == "ok"' || fail "$2 was not reported and quarantined: $status $reply"
  for _ in $(seq 1 60); do
    api GET /api/scan/progress
    reply_has 'not r["running"]' && break
    sleep 1
  done
  reply_has 'not r["running"]' || fail "the scan of $1 did not finish"
}

# Prints the name the quarantine lists for original path $1.
quarantined_name() {
  api GET /api/quarantine
  python3 -c 'import json, sys
for item in json.loads(sys.argv[1])["items"]:
    if item["originalPath"] == sys.argv[2]:
        print(item["name"]); break
else:
    sys.exit(1)' "$reply" "$1" || fail "the quarantine does not list $1: $reply"
}

trust_folder() {
  api POST /api/trust "{\"path\":$(json_string "$1")}"
  api GET /api/trust
  reply_has 'any(d.rstrip("\\/") == a.rstrip("\\/") for d in r["dirs"])' "$1" || fail "the trust list lacks $1: $reply"
}

# ---- Windows --------------------------------------------------------------------------
windows_test() {
  stage "windows: the installer"
  nice -n 10 "$here/package-windows.sh"
  local setup=$QV_ROOT/build/dist/quillvarden-setup-x64.exe
  # What the installer was made from (the build may change while the test runs).
  local packed=$QV_ROOT/build/dist/quillvarden
  [ -f "$setup" ] || fail "no $setup"

  export WINEDEBUG=-all
  # No menu entries on this machine's desktop, and no Mono or Gecko install prompts.
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  unset DISPLAY WAYLAND_DISPLAY
  WINEPREFIX=$(mktemp -d /tmp/qv-package-wine-XXXXXX)
  export WINEPREFIX
  cleanups+=("WINEPREFIX='$WINEPREFIX' wineserver -k; rm -rf '$WINEPREFIX'")
  local work
  work=$(mktemp -d /tmp/qv-package-work-XXXXXX)
  cleanups+=("rm -rf '$work'")
  nice -n 10 wineboot -i >/dev/null 2>&1
  wineserver -w

  local local_appdata appdata
  local_appdata=$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')
  appdata=$(wine cmd /c echo %APPDATA% | tr -d '\r')
  local dir_win="$local_appdata\\Programs\\Quillvarden"
  local dir lnk
  dir=$(winepath -u "$dir_win" 2>/dev/null)
  dir=${dir%/}
  lnk="$(winepath -u "$appdata\\Microsoft\\Windows\\Start Menu\\Programs" 2>/dev/null)"
  lnk="${lnk%/}/羽岚 Quillvarden.lnk"
  local run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
  local uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillvarden'
  local run_data="\"$dir_win\\quillvarden.exe\" --background"

  # Prints the data of value $2 under key $1 (strings unquoted, others as reg writes
  # them); status 1 when the key or value is missing. reg export keeps the Chinese
  # texts that reg query's console output loses.
  reg_value() {
    rm -f "$WINEPREFIX/drive_c/qv-export.reg"
    wine reg export "$1" 'C:\qv-export.reg' /y >/dev/null 2>&1 || return 1
    iconv -f UTF-16 -t UTF-8 "$WINEPREFIX/drive_c/qv-export.reg" | tr -d '\r' | python3 -c '
import re, sys
unescape = lambda s: re.sub(r"\\(.)", r"\1", s)
for line in sys.stdin:
    m = re.match(r"^\"((?:[^\"\\]|\\.)*)\"=(.*)$", line.rstrip("\n"))
    if m and unescape(m.group(1)) == sys.argv[1]:
        data = m.group(2)
        print(unescape(data[1:-1]) if data.startswith("\"") else data)
        sys.exit(0)
sys.exit(1)' "$2"
  }
  key_exists() { wine reg query "$1" >/dev/null 2>&1; }
  run_installer() {
    # A copy of the program that the installer starts or stops writes here too.
    nice -n 10 wine "$setup" /S >>"$work/installer.log" 2>&1 ||
      fail "the installer exited with $?: $(tail -n 20 "$work/installer.log")"
    timeout 120 wineserver -w || fail "Wine's processes (the program?) did not end within 120 s of installing"
  }
  # Runs the uninstaller as Windows' "Apps" list does (the quiet uninstall string, plus
  # any arguments given), and waits for it: it copies itself away and runs from there.
  uninstall() {
    local quiet exe
    quiet=$(reg_value "$uninstall_key" QuietUninstallString) || fail "no QuietUninstallString"
    exe=${quiet#\"}
    exe=${exe%%\"*}
    [ "$quiet" = "\"$exe\" /S" ] || fail "QuietUninstallString is '$quiet'"
    nice -n 10 wine "$exe" /S "$@" >>"$work/installer.log" 2>&1 ||
      fail "the uninstaller exited with $?: $(tail -n 20 "$work/installer.log")"
    timeout 120 wineserver -w || fail "Wine's processes did not end within 120 s of uninstalling"
  }
  app_pid=""
  start_installed_program() {
    local log=$work/program-$RANDOM.log
    (cd "$work" && exec nice -n 10 wine "$dir_win\\quillvarden.exe" --headless) >"$log" 2>&1 &
    app_pid=$!
    wait_until_serving "$dir/api-token" "$app_pid" "$log"
  }
  win_path() { local p="Z:$1"; printf '%s' "${p//\//\\}"; }

  wait_port_free
  stage "windows: first install"
  run_installer
  [ -f "$dir/Uninstall.exe" ] || fail "Uninstall.exe is not in $dir"
  local file
  for file in "$packed"/*.exe "$packed"/*.dll; do
    cmp -s "$file" "$dir/$(basename "$file")" || fail "$(basename "$file") is missing from $dir or differs"
  done
  diff -r "$packed/web" "$dir/web" >/dev/null || fail "the installed web/ differs from the packed one"
  local folder
  for folder in rules signatures models; do [ -d "$dir/$folder" ] || fail "no $folder/ in $dir"; done
  [ -f "$lnk" ] || fail "no Start-menu shortcut $lnk"
  [ "$(reg_value "$run_key" Quillvarden)" = "$run_data" ] ||
    fail "the Run value is '$(reg_value "$run_key" Quillvarden || true)', not '$run_data'"
  local expected name
  while IFS='|' read -r name expected; do
    [ "$(reg_value "$uninstall_key" "$name")" = "$expected" ] ||
      fail "uninstall entry $name is '$(reg_value "$uninstall_key" "$name" || true)', not '$expected'"
  done <<EOF
DisplayName|羽岚 Quillvarden Antivirus
DisplayVersion|$version
Publisher|Quillvarden
InstallLocation|$dir_win
DisplayIcon|$dir_win\\quillvarden.exe,0
UninstallString|"$dir_win\\Uninstall.exe"
QuietUninstallString|"$dir_win\\Uninstall.exe" /S
NoModify|dword:00000001
NoRepair|dword:00000001
EOF
  [[ $(reg_value "$uninstall_key" EstimatedSize) =~ ^dword:0*[1-9a-f] ]] || fail "no EstimatedSize"

  stage "windows: the installed program quarantines and trusts"
  start_installed_program
  check_page_served "$dir/web/index.html"
  mkdir -p "$work/samples" "$work/trusted"
  write_eicar "$work/samples/eicar.com"
  local sample_win trusted_win
  sample_win=$(win_path "$work/samples/eicar.com")
  trusted_win=$(win_path "$work/trusted")
  scan_and_quarantine "$(win_path "$work/samples")" "$sample_win"
  [ ! -e "$work/samples/eicar.com" ] || fail "the quarantined file is still where it was"
  local quarantined
  quarantined=$(quarantined_name "$sample_win")
  [ -f "$dir/quarantine/$quarantined" ] || fail "$quarantined is not in $dir/quarantine"
  trust_folder "$trusted_win"
  [ -f "$dir/trustlist.txt" ] || fail "no trustlist.txt beside the program"
  [ -f "$dir/history.db" ] || fail "no history.db beside the program"
  # Wine turns SIGINT into the console's Ctrl+C, which ends the program cleanly.
  stop_program "$app_pid" INT

  stage "windows: upgrade in place keeps the data"
  # What an older version might have left, and what the user added.
  echo 'stale' >"$dir/web/js/stale-from-an-older-version.js"
  printf 'rule Package_Test_User_Rule {\n  strings:\n    $m = "qv-package-user-rule"\n  condition:\n    $m\n}\n' \
    >"$dir/rules/user-rule.yar"
  local before
  before=$(cd "$dir" && sha256sum "quarantine/$quarantined" trustlist.txt rules/user-rule.yar)
  run_installer
  [ ! -e "$dir/web/js/stale-from-an-older-version.js" ] || fail "the upgrade left an old web/ file behind"
  [ -f "$dir/web/index.html" ] && [ -f "$dir/quillvarden.exe" ] || fail "the upgrade lost program files"
  [ "$(cd "$dir" && sha256sum "quarantine/$quarantined" trustlist.txt rules/user-rule.yar)" = "$before" ] ||
    fail "the upgrade changed the quarantine, the trust list or the user's rules"
  [ -f "$dir/history.db" ] || fail "the upgrade removed history.db"
  [ "$(reg_value "$run_key" Quillvarden)" = "$run_data" ] || fail "the upgrade changed the Run value"
  start_installed_program
  [ "$(quarantined_name "$sample_win")" = "$quarantined" ] || fail "the upgraded program lists another quarantine"
  api GET /api/trust
  reply_has 'any(d.rstrip("\\") == a for d in r["dirs"])' "$trusted_win" || fail "the upgraded program lost the trust list: $reply"

  stage "windows: uninstall keeps the data and stops the running program"
  # The program is left running: the uninstaller must end it before removing its files.
  uninstall
  # Wine's processes have all ended by now, the program's with them.
  wait "$app_pid" 2>/dev/null || true
  ! port_busy || fail "something still serves on port $port after uninstalling"
  local gone
  for gone in quillvarden.exe Uninstall.exe web; do
    [ ! -e "$dir/$gone" ] || fail "$gone is still installed"
  done
  [ -z "$(find "$dir" -maxdepth 1 -name '*.dll')" ] || fail "DLLs are left in $dir"
  [ ! -e "$lnk" ] || fail "the Start-menu shortcut is still there"
  ! reg_value "$run_key" Quillvarden >/dev/null || fail "the Run value is still there"
  ! key_exists "$uninstall_key" || fail "the uninstall entry is still there"
  [ "$(cd "$dir" && sha256sum "quarantine/$quarantined" trustlist.txt rules/user-rule.yar)" = "$before" ] ||
    fail "uninstalling removed or changed the quarantine, the trust list or the user's rules"
  [ -f "$dir/history.db" ] || fail "uninstalling removed history.db"

  stage "windows: reinstall; an upgrade ends the running program and keeps start at login off"
  run_installer
  [ "$(reg_value "$run_key" Quillvarden)" = "$run_data" ] || fail "a new install did not switch start at login on"
  [ -f "$dir/quarantine/$quarantined" ] || fail "reinstalling lost the quarantine"
  start_installed_program
  # The user switches start at login off, then upgrades with the program running.
  wine reg delete "$run_key" /v Quillvarden /f >/dev/null 2>&1 || fail "could not delete the Run value"
  run_installer
  wait "$app_pid" 2>/dev/null || true
  ! port_busy || fail "something still serves on port $port after upgrading over the running program"
  cmp -s "$packed/quillvarden.exe" "$dir/quillvarden.exe" || fail "the upgrade over the running program left another quillvarden.exe"
  ! reg_value "$run_key" Quillvarden >/dev/null || fail "the upgrade switched start at login back on"

  stage "windows: uninstall /REMOVEDATA removes everything"
  uninstall /REMOVEDATA
  [ ! -e "$dir" ] || fail "$dir is left: $(cd "$dir" && find . | head -n 20 | tr '\n' ' ')"
  ! key_exists "$uninstall_key" || fail "the uninstall entry is still there"
  run_cleanups
}

# ---- Linux ----------------------------------------------------------------------------
linux_test() {
  [ "$(id -u)" = 0 ] || fail "the Linux test installs a package: run it as root"
  for tool in dpkg-deb lintian desktop-file-validate useradd runuser; do
    command -v "$tool" >/dev/null || fail "$tool is missing"
  done
  if dpkg-query -W -f='${Status}' quillvarden 2>/dev/null | grep -q 'ok installed'; then
    fail "quillvarden is installed on this machine already; the test would replace it"
  fi

  stage "linux: the package"
  nice -n 10 "$here/package-linux.sh"
  local deb=$QV_ROOT/build/dist/quillvarden_${version}_amd64.deb
  [ -f "$deb" ] || fail "no $deb"

  stage "linux: lintian and desktop-file-validate"
  local report
  # lintian's note about running as root is not about the package.
  report=$(nice -n 10 lintian "$deb" 2>&1 | grep -v '^running with root privileges') || true
  [ -n "$report" ] && printf '%s\n' "$report"
  ! grep -q '^E:' <<<"$report" || fail "lintian reports errors"
  local unpacked
  unpacked=$(mktemp -d)
  cleanups+=("rm -rf '$unpacked'")
  dpkg-deb -x "$deb" "$unpacked"
  desktop-file-validate "$unpacked/usr/share/applications/quillvarden.desktop" || fail "the menu entry is not valid"

  wait_port_free
  stage "linux: install"
  cleanups+=("dpkg -P quillvarden")
  if ! nice -n 10 dpkg -i "$deb"; then
    DEBIAN_FRONTEND=noninteractive nice -n 10 apt-get install -f -y -q || fail "the package's dependencies cannot be installed"
  fi
  [ "$(readlink -f /usr/bin/quillvarden)" = /usr/lib/quillvarden/quillvarden ] || fail "/usr/bin/quillvarden does not lead to the program"
  [ -x /usr/lib/quillvarden/quillvarden ] || fail "the program is not executable"
  # The program loads llama.cpp by its full path; llama.cpp must find its own libraries.
  ! ldd /usr/lib/quillvarden/libllama.so | grep -q 'not found' ||
    fail "llama.cpp's libraries do not resolve: $(ldd /usr/lib/quillvarden/libllama.so | grep 'not found')"
  local path
  for path in /usr/lib/quillvarden/web/index.html /usr/share/applications/quillvarden.desktop \
    /usr/share/icons/hicolor/scalable/apps/quillvarden.svg /usr/share/icons/hicolor/256x256/apps/quillvarden.png \
    /usr/lib/quillvarden/icons/quillvarden.png /usr/share/doc/quillvarden/copyright; do
    [ -e "$path" ] || fail "$path is missing"
  done
  for path in rules signatures models; do
    [ -d "/usr/share/quillvarden/$path" ] || fail "/usr/share/quillvarden/$path is missing"
  done
  # A digest list for every user: the program must read the folder the package made.
  local sample_text="quillvarden package test: a sample known from the system-wide digest list"
  printf '%s:%s:QV.Package.SystemSignature\n' "$(printf '%s' "$sample_text" | sha256sum | cut -d' ' -f1)" \
    "${#sample_text}" >/usr/share/quillvarden/signatures/package-test.hdb
  cleanups+=("rm -f /usr/share/quillvarden/signatures/package-test.hdb")

  stage "linux: a user without rights to the program's folder"
  local user=qvpkg$$
  useradd -m -s /bin/sh "$user" || fail "useradd failed"
  cleanups+=("userdel -r '$user'")
  local home
  home=$(getent passwd "$user" | cut -d: -f6)
  ! runuser -u "$user" -- test -w /usr/lib/quillvarden || fail "$user may write /usr/lib/quillvarden"
  # A login's environment, without this shell's XDG folders or display.
  local as_user=(runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin LANG=C.UTF-8)
  local data=$home/.local/share/quillvarden
  local log=$home/program.log
  "${as_user[@]}" mkdir -p "$home/samples" "$home/trusted"
  "${as_user[@]}" sh -c "cd '$home' && exec /usr/bin/quillvarden --headless" >"$log" 2>&1 &
  local runner=$!
  # runuser waits for its child, the program, which is the one to signal.
  local pid=""
  for _ in $(seq 1 50); do
    pid=$(pgrep -P "$runner" -x quillvarden || true)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || fail "the program did not start: $(cat "$log")"
  cleanups+=("kill -KILL $pid; wait $runner")
  wait_until_serving "$data/api-token" "$pid" "$log"
  check_page_served /usr/lib/quillvarden/web/index.html
  [ "$(stat -c %U "$data/api-token")" = "$user" ] || fail "the token file is not the user's"
  [ $((0$(stat -c %a "$data/api-token") & 077)) = 0 ] || fail "other users may read the token file ($(stat -c %a "$data/api-token"))"

  stage "linux: scan, quarantine and trust as the user"
  write_eicar "$home/samples/eicar.com"
  printf '%s' "$sample_text" >"$home/samples/system-signature-sample.sh"
  chown -R "$user:" "$home/samples"
  scan_and_quarantine "$home/samples" "$home/samples/eicar.com"
  [ ! -e "$home/samples/eicar.com" ] || fail "the quarantined file is still where it was"
  local quarantined
  quarantined=$(quarantined_name "$home/samples/eicar.com")
  [ -f "$data/quarantine/$quarantined" ] || fail "$quarantined is not in $data/quarantine"
  [ ! -e /usr/lib/quillvarden/quarantine ] || fail "a quarantine appeared in /usr/lib/quillvarden"
  api GET /api/threats
  reply_has 'any(t["filePath"] == a for t in r["threats"])' "$home/samples/system-signature-sample.sh" ||
    fail "the digest list in /usr/share/quillvarden/signatures was not used; the program said: $(head -n 8 "$log")"
  trust_folder "$home/trusted"
  [ -f "$data/trustlist.txt" ] || fail "no trustlist.txt in $data"
  [ -f "$data/history.db" ] || fail "no history.db in $data"

  stage "linux: start at login"
  local autostart=$home/.config/autostart/quillvarden.desktop
  api POST /api/startup '{"enabled":true}'
  [ -f "$autostart" ] || fail "switching start at login on wrote no $autostart"
  desktop-file-validate "$autostart" || fail "the login entry is not a valid desktop entry"
  grep -q '^Exec=.*quillvarden' "$autostart" || fail "the login entry does not start the program: $(cat "$autostart")"
  api GET /api/startup
  reply_has 'r["enabled"] is True' || fail "GET /api/startup does not say it is on: $reply"
  api POST /api/startup '{"enabled":false}'
  [ ! -e "$autostart" ] || fail "switching start at login off left $autostart"
  api GET /api/startup
  reply_has 'r["enabled"] is False' || fail "GET /api/startup does not say it is off: $reply"

  stage "linux: stop, remove and purge"
  stop_program "$pid" TERM
  wait "$runner" 2>/dev/null || true
  rm -f /usr/share/quillvarden/signatures/package-test.hdb
  nice -n 10 dpkg -r quillvarden >/dev/null || fail "dpkg -r failed"
  for path in /usr/lib/quillvarden /usr/bin/quillvarden /usr/share/applications/quillvarden.desktop /usr/share/quillvarden; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after dpkg -r"
  done
  [ -f "$data/quarantine/$quarantined" ] && [ -f "$data/trustlist.txt" ] || fail "removing the package touched the user's data"
  # Without configuration files, dpkg -r has already forgotten the package; -P must still succeed.
  nice -n 10 dpkg -P quillvarden >/dev/null 2>&1 || fail "dpkg -P failed"
  ! dpkg-query -W -f='${Status}' quillvarden 2>/dev/null | grep -qv 'not-installed' || fail "the package is still known to dpkg after purging"
  run_cleanups
}

case "$which" in
  windows) windows_test ;;
  linux) linux_test ;;
  both) windows_test; linux_test ;;
esac
echo "package-test: $which passed"
