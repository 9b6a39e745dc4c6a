#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: natively, with
# sanitizers, and the Windows build under Wine (unit tests and end to end).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

# Each step says when it starts, so a slow run shows where its time went.
started=$SECONDS
step() { printf '\n== [%dm%02ds] %s\n' $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)) "$*"; }

step setup
"$here/setup.sh" test

step "build: linux"
"$here/build.sh" linux
step "build: windows"
"$here/build.sh" windows
step "build: sanitize"
"$here/build.sh" sanitize --target quillvarden_tests
step "build: tsan"
"$here/build.sh" tsan --target quillvarden_tsan_tests

step "test: linux (unit and end to end)"
# The rule oracle compares verdicts on the Windows build's programs too.
QV_EXTRA_PE_DIR="$QV_BUILD_WINDOWS" ctest --test-dir "$QV_BUILD_LINUX" --output-on-failure

step "test: sanitize (unit)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$QV_BUILD_SANITIZE/tests/quillvarden_tests"

step "test: tsan (the code that threads share)"
# (llama.cpp is not built for the sanitizer, so the model narrator's overlap test
# counts decodes in flight instead, in every other run.)
TSAN_OPTIONS=halt_on_error=1 "$QV_BUILD_TSAN/tests/quillvarden_tsan_tests" \
  --gtest_filter='ChainEngine.*:SseHub.*:ThreatListTest.*:TrustListTest.*:DirectoryScanTest.*:ScanWorkers.*:NarratorSelection.*:RegistryMonitor.*:DirectoryMonitor.*:ProcessMonitor.*:ReblockGuards.*:ExecProtectionTest.*:AutostartAlertHandlerTest.*:ProtectionRoutesTest.*:ServerUnderLoad.*:History.*:EventLog.*:EventBus.*:BackgroundWriter.*-TrustListTest.AProcessKilledWhileSavingNeverLeavesATornList'

step "test: self-scan (the release builds of both targets scan a copy of themselves)"
"$here/self-scan.sh" linux windows

step "test: fuzz (parsers and matchers, briefly)"
"$here/fuzz.sh" "${QV_FUZZ_SECONDS:-10}"

step "test: soak (the native program under mixed load, briefly)"
python3 "$here/soak.py" "$QV_BUILD_LINUX/app/quillvarden" "${QV_SOAK_SECONDS:-30}"

step "test: windows under wine (unit and end to end)"
"$here/wine-test.sh"

step "test: soak (the Windows build under Wine, briefly)"
python3 "$here/soak.py" "$QV_BUILD_WINDOWS/app/quillvarden.exe" "${QV_SOAK_SECONDS:-30}"

step "test: desktop hosts (Xvfb, window manager, session bus; both targets)"
"$here/desktop-test.sh" both

step "test: web interface (Playwright driving Chromium, headless)"
"$here/web-test.sh"
step "test: packages (the installer under Wine; the .deb installed, used by a new user, removed)"
QV_PACKAGE_PREBUILT=1 "$here/package-test.sh" both

step "all tests passed"
