#!/bin/bash
# Integration test: what the package tests say when a package build failed (build_failure of
# lib.sh), for logs shaped as dpkg-buildpackage and reprotest write them: a failing test under
# reprotest, whose second build failed after the first passed, and which quotes its whole build
# script last; a compile error; reprotest failing before any build; a log without an error line.
# Then deb_test.sh and reprotest_test.sh themselves, their tools stubs on a PATH of this test's
# own that print such a log and fail: each names the step and gives build_failure's lines.
# Usage: build_failure_test.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need python3

# expect_reason NAME EXPECTED: build_failure's lines for TMP/NAME.log.
expect_reason() {
  local seen
  seen=$(build_failure "$TMP/$1.log")
  [ "$seen" = "$2" ] || fail "$1: build_failure printed:"$'\n'"$seen"$'\n'"expected:"$'\n'"$2"
}

cat >"$TMP/tests.log" <<'LOG'
dpkg-buildpackage: info: source package zentu-whois
Test project /tmp/r/build-control/obj-x86_64-linux-gnu
2: [ RUN      ] Check.Refused
1/2 Test #1: Check.Alive ......................   Passed    0.01 sec
2/2 Test #2: Check.Refused ....................   Passed    0.01 sec

100% tests passed, 0 tests failed out of 2
dpkg-buildpackage: info: binary-only upload (no source included)
dpkg-buildpackage: info: source package zentu-whois
Test project /tmp/r/build-experiment-1/obj-x86_64-linux-gnu
2: [ RUN      ] Check.Refused
2: check_test.cpp:80: Failure
1: [ RUN      ] Check.Alive
1/3 Test #1: Check.Alive ......................   Passed    0.01 sec
2/3 Test #2: Check.Refused ....................***Failed    0.02 sec
Running main() from gmock_main.cc
[ RUN      ] Check.Refused
check_test.cpp:80: Failure
Expected equality of these values:
  run.status
    Which is: 0
  2

[  FAILED  ] Check.Refused (20 ms)

test 3
    Start 3: Check.Reset
3: [ RUN      ] Check.Reset
3/3 Test #3: Check.Reset ......................***Failed    0.01 sec
[  FAILED  ] Check.Reset (1 ms)

67% tests passed, 2 tests failed out of 3

The following tests FAILED:
	  2 - Check.Refused (Failed)
	  3 - Check.Reset (Failed)
Errors while running CTest
make[1]: *** [Makefile:91: test] Error 8
dh_auto_test: error: cd obj-x86_64-linux-gnu && make -j6 test ARGS\+=-j6 returned exit code 2
make: *** [debian/rules:62: override_dh_auto_test] Error 25
dpkg-buildpackage: error: debian/rules binary subprocess returned exit status 2
Traceback (most recent call last):
  File "/usr/lib/python3/dist-packages/reprotest/__init__.py", line 218, in run_build
reprotest.lib.adt_testbed.AutopkgtestError: "sh -ec set -e
cd "/tmp/r/build-experiment-1/"
dpkg-buildpackage -uc -us -b
" failed with status 2
LOG
expect_reason tests 'dh_auto_test: error: cd obj-x86_64-linux-gnu && make -j6 test ARGS\+=-j6 returned exit code 2
dpkg-buildpackage: error: debian/rules binary subprocess returned exit status 2
ctest: 2 of 3 tests failed, the first: Check.Refused (Failed):
  Running main() from gmock_main.cc
  [ RUN      ] Check.Refused
  check_test.cpp:80: Failure
  Expected equality of these values:
    run.status
      Which is: 0
    2
  
  [  FAILED  ] Check.Refused (20 ms)'

cat >"$TMP/compile.log" <<'LOG'
[ 40%] Building CXX object probe/CMakeFiles/zentu_probe.dir/probe.cpp.o
/build/zentu-whois/probe/probe.cpp:42:3: error: 'conect' was not declared in this scope
   42 |   conect(fd);
/build/zentu-whois/probe/probe.cpp:50:1: error: expected ';' before '}' token
make[2]: *** [probe/CMakeFiles/zentu_probe.dir/build.make:76: probe.cpp.o] Error 1
dh_auto_build: error: cd obj-x86_64-linux-gnu && make -j6 "INSTALL=install --strip-program=true" returned exit code 2
dpkg-buildpackage: error: debian/rules binary subprocess returned exit status 2
LOG
expect_reason compile "/build/zentu-whois/probe/probe.cpp:42:3: error: 'conect' was not declared in this scope
dh_auto_build: error: cd obj-x86_64-linux-gnu && make -j6 \"INSTALL=install --strip-program=true\" returned exit code 2
dpkg-buildpackage: error: debian/rules binary subprocess returned exit status 2"

cat >"$TMP/testbed.log" <<'LOG'
Traceback (most recent call last):
  File "/usr/lib/python3/dist-packages/reprotest/__init__.py", line 90, in start_testbed
reprotest.lib.VirtSubproc.Timeout: timed out waiting for the testbed
LOG
expect_reason testbed 'no error line in the log, which ends:
Traceback (most recent call last):
  File "/usr/lib/python3/dist-packages/reprotest/__init__.py", line 90, in start_testbed
reprotest.lib.VirtSubproc.Timeout: timed out waiting for the testbed'

cat >"$TMP/exception.log" <<'LOG'
Traceback (most recent call last):
  File "/usr/lib/python3/dist-packages/reprotest/__init__.py", line 316, in corun_builds
FileNotFoundError: [Errno 2] No such file or directory: 'disorderfs'
LOG
expect_reason exception "FileNotFoundError: [Errno 2] No such file or directory: 'disorderfs'"
# The package tests, each build a stub that prints the failing tests' log: git makes the clone,
# faketime runs its command, dpkg-buildpackage makes a source package or fails the binary build,
# reprotest fails as its build did; every other tool succeeds. The binary build leaves a
# temporary file behind, as lintian does: it must go with the test's folder.
mkdir "$TMP/bin" "$TMP/source"
for tool in git dpkg-buildpackage dpkg-checkbuilddeps dpkg-buildflags apt-get faketime blhc \
  hardening-check lintian reprotest setarch taskset; do
  cat >"$TMP/bin/$tool" <<'STUB'
#!/bin/bash
case ${0##*/} in
  git) [ "$1" != clone ] || { mkdir -p "${!#}/debian" && printf '#!/bin/sh\n' >"${!#}/debian/orig-tarball" &&
    chmod 755 "${!#}/debian/orig-tarball"; } ;;
  faketime) exec "${@:3}" ;;
  dpkg-buildpackage) [ "${!#}" = -S ] && touch ../zentu-whois_1.0.0-0zentu1.dsc && exit 0
    mktemp -t mldbm-elf-XXXXXXXX >>"$LEFT" && cat "$FIXTURE" && exit 2 ;;
  reprotest) cat "$FIXTURE" && exit 125 ;;
esac
STUB
  chmod 755 "$TMP/bin/$tool"
done
export FIXTURE=$TMP/tests.log LEFT=$TMP/left
reason=$(build_failure "$FIXTURE")
for test in "deb_test.sh|dpkg-buildpackage (first build)" "reprotest_test.sh|reprotest (exit 125)"; do
  status=0
  PATH=$TMP/bin:$PATH bash "$(dirname "$0")/${test%%|*}" "$TMP/source" "$TMP/out" \
    >"$TMP/stdout" 2>"$TMP/stderr" || status=$?
  [ "$status" = 1 ] || fail "${test%%|*} exited $status: $(cat "$TMP/stderr")"
  [ "$(cat "$TMP/stderr")" = "FAIL: ${test#*|}: $reason" ] ||
    fail "${test%%|*} said:"$'\n'"$(cat "$TMP/stderr")"$'\n'"expected:"$'\n'"FAIL: ${test#*|}: $reason"
done
while read -r file; do
  [ ! -e "$file" ] || { rm -f "$file" && fail "deb_test.sh left $file behind"; }
done <"$LEFT"
[ -s "$LEFT" ] || fail "deb_test.sh's build made no temporary file"
echo "PASS: build_failure names the failing step, the first failing test and its lines;" \
  "deb_test.sh and reprotest_test.sh say so"
