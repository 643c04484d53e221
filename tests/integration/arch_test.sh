#!/bin/bash
# Integration test: the source holds on architectures other than this machine's (amd64), each in
# a minimal Debian root of this machine's release that the test makes under /var/tmp and enters
# by pivot_root, in a mount namespace of its own.
#   i386: an i386 root (an amd64 kernel runs i386 programs). The README's build (scripts/deps
#     build, the release preset) builds there with warnings as errors, every program is i386, and
#     the fast suite passes: every test but the integration, valgrind and fuzz ones, as the
#     package's build runs them, and but the two that feed real consumers; the rows that fail a
#     send among them (their seccomp filter checks the i386 audit architecture and socketcall's
#     sends).
#   arm64: arm64 added as a foreign architecture, the build dependencies by apt-get build-dep
#     -aarm64, the package cross-built (dpkg-buildpackage -aarm64 -Pcross,nocheck): its programs
#     are AArch64, Static-Built-Using names the cross compiler's runtime (gcc-N-cross) and the
#     yaml-cpp linked in, Depends names libc6 with every version node its programs need, every
#     compile command carries arm64's hardening flags and no x86 one, and blhc finds no flag
#     missing in the build log. The CMake build with its own hardening flags, cross-compiled, has
#     arm64's and no x86 one.
# A root and a build take minutes: each runs on one release only (i386 on the oldest in
# scripts/releases, arm64 on the newest), and skips on the other.
# Usage: arch_test.sh i386|arm64 SOURCE_DIR
set -euo pipefail
MODE=${1:-} SOURCE=${2:-}
SCRIPTS=$(cd "$(dirname "$0")/../../scripts" && pwd)
# The whole test in a mount namespace of its own, every mount in it private: the root's mounts
# never show on the machine, and go with the test. (Before lib.sh makes its folder, which the
# exec would leave behind.)
if [ -z "${ZENTU_ARCH_TEST_PRIVATE:-}" ] && [ "$(id -u)" -eq 0 ] &&
  command -v unshare >/dev/null; then
  ZENTU_ARCH_TEST_PRIVATE=1 exec unshare --mount --propagation private --pid --fork \
    --kill-child --mount-proc -- "$BASH" "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/elf.sh"
case $MODE in
  i386 | arm64) ;;
  *) fail "usage: arch_test.sh i386|arm64 SOURCE_DIR" ;;
esac
need git debootstrap unshare pivot_root dpkg-deb readelf
[ "$(id -u)" -eq 0 ] || missing "root (debootstrap, mounts)"
[ -r /usr/share/keyrings/debian-archive-keyring.gpg ] || missing "debian-archive-keyring"
git -C "$SOURCE" rev-parse --verify -q HEAD >/dev/null || missing "a git checkout at $SOURCE"
if [ "$(dpkg --print-architecture)" != amd64 ]; then
  echo "SKIP: the $MODE build is made from amd64; this machine is $(dpkg --print-architecture)" >&2
  exit 77
fi
# shellcheck source=/dev/null # the machine's own release file
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || fail "no VERSION_CODENAME in /etc/os-release"
mapfile -t releases < <(grep -Ev '^(#|$)' "$SCRIPTS/releases" | awk '{ print $1 }')
if [ "$MODE" = i386 ]; then want=${releases[-1]}; else want=${releases[0]}; fi
if [ "$release" != "$want" ]; then
  echo "SKIP: the $MODE build runs on $want only (one heavy build per CI run); this is $release" >&2
  exit 77
fi
[ -z "$(git -C "$SOURCE" status --porcelain --untracked-files=no)" ] ||
  echo "note: uncommitted changes are not part of the build here" >&2
jobs=$(($(nproc) < 6 ? $(nproc) : 6))

# The root, under /var/tmp (debootstrap makes device nodes, which a /tmp mounted nodev refuses),
# unmounted and removed on every way out.
ROOT=$(mktemp -d "/var/tmp/zentu-arch-test-$MODE.XXXXXX")
remove_root() {
  local status=$?
  if mountpoint -q "$ROOT"; then umount -R "$ROOT" 2>/dev/null || umount -R -l "$ROOT"; fi
  rm -rf --one-file-system "$ROOT"
  cleanup
  exit "$status"
}
trap remove_root EXIT
arch=()
[ "$MODE" != i386 ] || arch=(--arch=i386)
started=$SECONDS
"$SCRIPTS/debian-root" "${arch[@]}" "$release" "$ROOT" >"$TMP/debootstrap.log" 2>&1 ||
  fail "debian-root ${arch[*]} $release: $(tail -n 20 "$TMP/debootstrap.log")"
echo "a $release root of $(chroot "$ROOT" dpkg --print-architecture): $((SECONDS - started)) s"
mount --bind "$ROOT" "$ROOT"
mount --rbind /dev "$ROOT/dev"
mount --rbind /sys "$ROOT/sys"
mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs "$ROOT/dev/shm"
mount -t tmpfs -o nosuid,nodev,mode=755 tmpfs "$ROOT/run"
mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs "$ROOT/tmp"
git clone -q --no-hardlinks "$SOURCE" "$ROOT/root/zentu-whois"

# in_root COMMAND...: COMMAND as root in the root's checkout, as the first process of a PID
# namespace, with a clean environment but CI (under CI a test that lacks what it needs fails
# rather than skips). pivot_root rather than chroot: the kernel refuses user
# namespaces, which some tests make, to a chrooted process. The machine's kernel settings
# (/proc/sys) are read-only there.
in_root() {
  # shellcheck disable=SC2016 # the inner script expands its own arguments
  unshare --mount --pid --fork --kill-child -- bash -c 'cd "$1" && pivot_root . mnt &&
    mount -t proc -o nosuid,nodev,noexec proc /proc &&
    mount --bind /proc/sys /proc/sys && mount -o remount,bind,ro,nosuid,nodev,noexec /proc/sys &&
    umount -l /mnt && shift && exec "$@"' \
    bash "$ROOT" /usr/bin/env -i -C /root/zentu-whois HOME=/root USER=root LOGNAME=root \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs" CI="${CI:-}" "$@" </dev/null
}

# step NAME COMMAND...: COMMAND in the root, its output in TMP/NAME.log; fails with its end.
step() {
  local name=$1
  shift
  started=$SECONDS
  in_root "$@" >"$TMP/$name.log" 2>&1 || fail "$name: $(tail -n 40 "$TMP/$name.log")"
  echo "$name: $((SECONDS - started)) s"
}

if [ "$MODE" = i386 ]; then
  # The build's packages, the locales that the rows under a locale need, and for the exporter's
  # rows promtool (prometheus), which judges every answer, openssl for their certificates and
  # systemd-socket-activate (systemd) (scripts/deps test has them among the rest).
  step deps sh -c 'scripts/deps build &&
    apt-get install -y -q --no-install-recommends locales libc-l10n prometheus openssl systemd'
  step build sh -c 'cmake --preset default && cmake --build --preset default'
  elf_machines "$ROOT/root/zentu-whois/build/default/bin" >"$TMP/machines"
  [ -s "$TMP/machines" ] || fail "no program built in build/default/bin:"
  ! grep -v ': Intel 80386$' "$TMP/machines" || fail "programs built for another machine than i386"
  status=0
  started=$SECONDS
  # The delivery test that feeds a real carbon-cache is left out: Graphite is many packages more,
  # and what it checks of the lines is the same on every architecture.
  in_root ctest --preset default -LE 'integration|valgrind|fuzz' \
    -E '^delivery\.Carbon\.RealCarbonCache$' \
    >"$TMP/ctest.log" 2>&1 || status=$?
  grep -E '^[0-9]+% tests passed|Skipped|\*\*\*|Failed|Timeout' "$TMP/ctest.log" || true
  [ "$status" -eq 0 ] || fail "the fast suite on i386 (exit status $status): $(sed -n '/^The following tests/,$p' "$TMP/ctest.log")"
  echo "ctest: $((SECONDS - started)) s"
  grep -E '^[0-9]+% tests passed, 0 tests failed out of [0-9]+' "$TMP/ctest.log" ||
    fail "no summary of a passing run: $(tail -n 20 "$TMP/ctest.log")"
  ! grep -E 'Test +#[0-9]+: (integration|valgrind|fuzz)\.' "$TMP/ctest.log" ||
    fail "the fast suite ran an integration, valgrind or fuzz test"
  # The rows whose send the seccomp filter fails ran (a filter of the wrong architecture kills
  # the program with SIGSYS), and none was skipped.
  sends=$(grep -cE 'Test +#[0-9]+: [^ ]*SendFails[^ ]* .*Passed' "$TMP/ctest.log" || true)
  [ "$sends" -ge 4 ] || fail "$sends rows that fail a send passed on i386, not 4 or more:
$(grep -E 'SendFails' "$TMP/ctest.log")"
  echo "PASS: i386: the build, $(elf_machines "$ROOT/root/zentu-whois/build/default/bin" | wc -l)" \
    "i386 programs, the fast suite with $sends rows that fail a send"
  exit 0
fi

# arm64: cross-built as a Debian package.
step multiarch sh -c 'dpkg --add-architecture arm64 && apt-get update -q &&
  apt-get install -y -q --no-install-recommends build-essential crossbuild-essential-arm64 \
    libc6-dev:arm64 blhc'
step build-dep apt-get build-dep -y -q -aarm64 -Pcross,nocheck ./
started=$SECONDS
in_root env DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
  dpkg-buildpackage -aarm64 -Pcross,nocheck -us -uc -b >"$TMP/build.log" 2>&1 ||
  fail "dpkg-buildpackage -aarm64: $(tail -n 40 "$TMP/build.log")"
echo "dpkg-buildpackage -aarm64: $((SECONDS - started)) s"
debs=("$ROOT"/root/zentu-whois_*_arm64.deb)
[ -f "${debs[0]}" ] || fail "no zentu-whois_*_arm64.deb: $(cd "$ROOT/root" && echo ./*.deb)"
deb=${debs[0]}
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Architecture)" = arm64 ] || fail "Architecture: $(field Architecture)"
[[ $(field Static-Built-Using) =~ ^gcc-[0-9]+-cross\ \(=\ [^\)]+\),\ yaml-cpp\ \(=\ [^\)]+\)$ ]] ||
  fail "Static-Built-Using does not name the cross compiler's runtime: '$(field Static-Built-Using)'"
[[ $(field Depends) =~ (^|, )libc6\ \(\>=\ 2\.[0-9]+\)(,|$) ]] || fail "Depends: $(field Depends)"
echo "Static-Built-Using: $(field Static-Built-Using); Depends: $(field Depends)"
mkdir "$TMP/tree"
dpkg-deb -x "$deb" "$TMP/tree"
elf_machines "$TMP/tree" >"$TMP/machines"
cat "$TMP/machines"
[ "$(grep -c . "$TMP/machines")" -ge 4 ] || fail "not the four programs in the package:
$(cat "$TMP/machines")"
! grep -v ': AArch64$' "$TMP/machines" || fail "programs in the package built for another machine"
libc_covers "$deb" "$TMP/tree"

# Every compile command: the cross compiler, arm64's hardening flags, and no x86 flag.
grep -E '^cd [^ ]+ && /usr/bin/aarch64-linux-gnu-g\+\+ .* -c [^ ]+\.cpp$' "$TMP/build.log" \
  >"$TMP/compiles" || fail "no compile command of aarch64-linux-gnu-g++ in the build log"
objects=$(grep -cE '^\[ *[0-9]+%\] Building CXX object ' "$TMP/build.log")
[ "$objects" -eq "$(wc -l <"$TMP/compiles")" ] ||
  fail "$objects objects built, $(wc -l <"$TMP/compiles") compile commands of the cross compiler"
for flag in -fstack-protector-strong -fstack-clash-protection -mbranch-protection=standard \
  -D_FORTIFY_SOURCE=2; do
  ! grep -v -- " $flag " "$TMP/compiles" >"$TMP/without" ||
    fail "$(wc -l <"$TMP/without") compile commands without $flag, as: $(head -n 1 "$TMP/without")"
done
! grep -- '-fcf-protection' "$TMP/compiles" >"$TMP/x86" ||
  fail "$(wc -l <"$TMP/x86") compile commands with -fcf-protection, as: $(head -n 1 "$TMP/x86")"
cp "$TMP/build.log" "$ROOT/tmp/build.log"
in_root blhc --bindnow --arch=arm64 --ignore-line '\[ *[0-9]+%\] Building CXX object .*' \
  /tmp/build.log || fail "blhc reports missing flags in the arm64 build"

# The build's own hardening flags (ZENTU_HARDEN, on outside the package) for arm64 too: each
# where the target's compiler takes it.
step cmake sh -c 'cmake -S . -B /tmp/cmake -DZENTU_TESTS=OFF -DZENTU_WERROR=ON \
    -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 \
    -DCMAKE_C_COMPILER=aarch64-linux-gnu-gcc -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++ \
    -DPKG_CONFIG_EXECUTABLE=aarch64-linux-gnu-pkg-config &&
  cmake --build /tmp/cmake --target zentu-whois'
grep -F '"command":' "$ROOT/tmp/cmake/compile_commands.json" >"$TMP/cmake-compiles" ||
  fail "no compile commands in the arm64 CMake build"
! grep -v -- ' -mbranch-protection=standard ' "$TMP/cmake-compiles" >"$TMP/without" ||
  fail "the arm64 CMake build compiles without -mbranch-protection=standard: $(head -n 1 "$TMP/without")"
! grep -- '-fcf-protection' "$TMP/cmake-compiles" >"$TMP/x86" ||
  fail "the arm64 CMake build compiles with -fcf-protection: $(head -n 1 "$TMP/x86")"
[ "$(LC_ALL=C readelf -h "$ROOT/tmp/cmake/bin/zentu-whois" | sed -n 's/^ *Machine: *//p')" = AArch64 ] ||
  fail "the arm64 CMake build's zentu-whois is not AArch64"
echo "PASS: arm64: $(basename "$deb") cross-built, $objects objects with arm64's flags," \
  "$(wc -l <"$TMP/machines") AArch64 programs, blhc; the CMake build with arm64's flags"
