#!/usr/bin/env bash
# One entry point for people and CI.
#   ./run.sh agent [kxagent options]  install what is missing, build kxagent alone and start
#                                     it in the current folder (its kxagent.cfg, kxagent.key)
#   ./run.sh test                     install what is missing, build, run every test
#   ./run.sh test-sanitize            the same under AddressSanitizer + UBSan
#   ./run.sh bench                    build and run the benchmarks
#   ./run.sh scale [OPTIONS]          Release build of scale_bench, run with OPTIONS (default
#                                     --reps 3): replay, save, clear, create at 1k to 1M rows
#   ./run.sh fuzz [SECONDS]           build the fuzzers (clang) and run each for SECONDS (45)
#   ./run.sh format-check             check the formatting of our sources
#   ./run.sh api-docs                 render the public headers with Doxygen; warnings fail
#   ./run.sh package-check            install into a fresh prefix, build and run the example
#                                     module against it, build the .deb, install, run, remove
#                                     (lintian, man -l, the conffile through reinstall and purge)
set -euo pipefail
# The agent runs where it was called from: its saved configuration and key are the caller's.
caller_dir=$PWD
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake ninja-build pkg-config clang-format libgtest-dev libgmock-dev
          libbenchmark-dev libsodium-dev libinih-dev nlohmann-json3-dev libreadline-dev libabsl-dev
          doxygen dpkg-dev file
          libsnmp-dev snmp snmpd smitools libsystemd-dev
          lintian man-db systemd)
# The fuzzers need clang and its libFuzzer runtime as well.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# deps [PACKAGE...]: installs what is missing of PACKAGES and the given packages.
deps() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
}

# fail MESSAGE: the package checks' way to stop with one line.
fail() { echo "package-check: $*" >&2; exit 1; }

# install_prefix_check BUILD PREFIX: `cmake --install BUILD --prefix PREFIX` wrote nothing
# outside PREFIX, and the service's settings went to PREFIX/etc.
install_prefix_check() {
  local outside
  outside=$(grep -v "^$2/" "$1/install_manifest.txt" || true)
  [ -z "$outside" ] || fail "installed outside the prefix $2: $outside"
  [ -f "$2/etc/kxagent/kxagent.ini" ] || fail "no $2/etc/kxagent/kxagent.ini"
}

# installed_package_check DEB WORK: the installed package as Debian's tools and an administrator
# see it: lintian without errors, every manual page rendered without a warning, both programs
# answering --version, stripped binaries, a unit systemd accepts, and the settings file a
# conffile that a reinstall leaves as the administrator edited it.
installed_package_check() {
  local deb=$1 work=$2
  lintian --fail-on error --display-level ">=warning" "$deb" 2>&1 | tee "$work/lintian.out" ||
    fail "lintian found errors"
  dpkg-deb -x "$deb" "$work/unpacked"
  dpkg-deb -c "$deb" >"$work/contents"
  local page pages=0
  for page in man1/kxsh.1.gz man5/kxagent.ini.5.gz man8/kxagent.8.gz; do
    grep -q " \./usr/share/man/$page\$" "$work/contents" ||
      fail "the package has no /usr/share/man/$page"
    MANWIDTH=80 man --warnings -l "$work/unpacked/usr/share/man/$page" >"$work/page.txt" \
      2>"$work/page.err" || fail "man -l $page failed: $(cat "$work/page.err")"
    [ ! -s "$work/page.err" ] || fail "man -l $page warns: $(cat "$work/page.err")"
    head -n 1 "$work/page.txt"
    pages=$((pages + 1))
  done
  echo "man -l: $pages pages rendered without warnings"
  for program in kxagent kxsh; do
    /usr/bin/$program --version | grep -qx "$program (korvax) [0-9.]*" ||
      fail "$program --version"
    file -L "/usr/bin/$program" | grep -q ', stripped' || fail "/usr/bin/$program is not stripped"
  done
  if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify /usr/lib/systemd/system/kxagent.service || fail "systemd-analyze verify"
  fi
  grep -qx /etc/kxagent/kxagent.ini /var/lib/dpkg/info/korvax.conffiles ||
    fail "/etc/kxagent/kxagent.ini is not a conffile"
  echo "; kept by package-check" | $sudo tee -a /etc/kxagent/kxagent.ini >/dev/null
  (cd "$(dirname "$deb")" && DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 install -y --reinstall \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "./$(basename "$deb")")
  grep -qx '; kept by package-check' /etc/kxagent/kxagent.ini ||
    fail "a reinstall replaced the edited /etc/kxagent/kxagent.ini"
}

# removed_package_check: after remove the settings file is still there; purge deletes it.
removed_package_check() {
  grep -qx '; kept by package-check' /etc/kxagent/kxagent.ini ||
    fail "remove did not keep the edited /etc/kxagent/kxagent.ini"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 purge -y korvax
  [ ! -e /etc/kxagent/kxagent.ini ] || fail "purge left /etc/kxagent/kxagent.ini"
  [ ! -e /etc/kxagent ] || fail "purge left /etc/kxagent"
  ! dpkg-query -W korvax >/dev/null 2>&1 || fail "dpkg still knows korvax after purge"
  echo "conffile: edit kept by reinstall and remove, gone after purge"
}

# The package as a module author and an administrator meet it: installed into a fresh prefix,
# the example module built against it with find_package and with pkg-config, run and checked;
# then the Debian package installed with apt-get, kxagent run from /usr/bin, and removed.
package_check() {
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  work=$(mktemp -d /tmp/korvax-package.XXXXXX)
  chmod 755 "$work"  # apt reads the .deb from here as its own user
  trap 'rm -rf "$work"' EXIT
  cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX=/usr -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF >/dev/null
  cmake --build build-package
  cmake --install build-package --prefix "$work/prefix" >/dev/null
  install_prefix_check build-package "$work/prefix"

  # A module that includes the host interface from its old place, "kx_host.h", still builds.
  printf '#include "kx_host.h"\nint main() { KX_OBJID_T o; KXObjidInit(&o); return 0; }\n' \
    >"$work/old_include.cc"
  c++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$work/prefix/include" "$work/old_include.cc"

  cmake -S examples/module -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
  cmake --build "$work/with-cmake"
  cp -r examples/module "$work/with-pkg-config"
  local pcdir
  pcdir=$(dirname "$(find "$work/prefix" -name korvax-configurator.pc)")
  PKG_CONFIG_PATH="$pcdir" make -C "$work/with-pkg-config" route_example
  for way in with-cmake with-pkg-config; do
    (cd "$work" && "$work/$way/route_example" "$work/$way.cfg") | tee "$work/$way.out"
    grep -q '^replayed: identical$' "$work/$way.out"
    grep -q '^route create index=1 owner=timetable$' "$work/$way.cfg"
    if grep -q 'Trial' "$work/$way.cfg"; then echo "a temporary row was saved" >&2; exit 1; fi
  done

  # The checks start from a machine without the package: a run that stopped half way may have
  # left it installed, with an edited settings file.
  if dpkg-query -W korvax >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 purge -y korvax >/dev/null
  fi
  (cd build-package && cpack -G DEB -B "$work/deb" >/dev/null)
  local deb
  deb=$(ls "$work"/deb/korvax_*.deb)
  dpkg-deb --info "$deb" | sed -n '/Depends/p'
  (cd "$work/deb" && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "./$(basename "$deb")")
  (cd "$work" && /usr/bin/kxagent --exec help) | tee "$work/help.out"
  grep -q '^config:' "$work/help.out"
  installed_package_check "$deb" "$work"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y korvax
  if dpkg-query -W -f='${Status}' korvax 2>/dev/null | grep -q "install ok installed"; then
    echo "korvax is still installed" >&2; exit 1
  fi
  removed_package_check
  echo "package-check: passed"
}

case "${1:-}" in
  agent)
    # Only the program and what it links: the prompt comes without building every test.
    shift; deps
    cmake --preset default >/dev/null
    cmake --build --preset default --target kxagent
    agent="$PWD/build/apps/kxagent"
    cd "$caller_dir"
    exec "$agent" "$@" ;;
  test)
    deps; build default
    ctest --preset default -j2 ;;
  test-sanitize)
    deps; build sanitize
    ctest --preset sanitize -j2 ;;
  bench)
    deps; build default
    for b in build/bench/*_bench; do "$b"; done ;;
  scale)
    shift; deps; build release
    if [ $# -eq 0 ]; then set -- --reps 3; fi
    exec ./build-rel/bench/scale_bench "$@" ;;
  fuzz)
    # Each fuzzer starts from its seeds (fuzz/corpus/NAME) and keeps what it learns in
    # build-fuzz/work/NAME; a finding is written to build-fuzz/findings/ and fails the run.
    seconds="${2:-45}"
    deps "${FUZZ_PACKAGES[@]}"; build fuzz
    ctest --preset fuzz
    failed=0
    for fuzzer in build-fuzz/fuzz/*_fuzzer; do
      name=$(basename "$fuzzer")
      mkdir -p "build-fuzz/work/$name" build-fuzz/findings
      log="build-fuzz/$name.log"
      if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
          -artifact_prefix="build-fuzz/findings/$name-" "build-fuzz/work/$name" \
          "fuzz/corpus/$name" >"$log" 2>&1; then
        failed=1
        grep -v '^INFO:' "$log" | tail -n 60
      fi
      echo "$name: $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") executions in ${seconds} s"
    done
    exit $failed ;;
  format-check)
    deps
    git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror ;;
  api-docs)
    deps
    mkdir -p build
    doxygen Doxyfile ;;
  package-check)
    deps
    package_check ;;
  *)
    sed -n '2,/^set -euo/{/^#/p}' "$0"; exit 2 ;;
esac
