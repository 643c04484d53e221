# shellcheck shell=bash
# Checks of built programs shared by the package tests (after lib.sh, whose fail they call): the
# machine each ELF file is for, and whether a package's Depends names a C library that has every
# version node its programs need.

# elf_files DIR: every ELF file under DIR, one path a line.
elf_files() {
  find "$1" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' sh {} \; -print | LC_ALL=C sort
}

# elf_machines DIR: the machine of every ELF file under DIR, one "PATH: MACHINE" a line, PATH
# under DIR.
elf_machines() {
  local file
  elf_files "$1" | while read -r file; do
    echo "${file#"$1"}: $(LC_ALL=C readelf -h "$file" | sed -n 's/^ *Machine: *//p')"
  done
}

# libc_covers DEB DIR: every ELF file under DIR (DEB's files) needs of the C library (readelf -V)
# only version nodes that the libc6 DEB's Depends names has, those that come without a symbol
# too: the loader refuses a program whose node its C library lacks. GLIBC_X.Y came with glibc
# X.Y, GLIBC_ABI_DT_RELR (packed relative relocations) with 2.36. Prints each file's nodes.
libc_covers() {
  local deb=$1 dir=$2 libc program nodes node since
  libc=$(dpkg-deb -f "$deb" Depends | sed -n 's/.*\blibc6 (>= \([0-9.]*\)).*/\1/p')
  [ -n "$libc" ] || fail "Depends names no libc6 version: $(dpkg-deb -f "$deb" Depends)"
  while read -r program; do
    nodes=$(LC_ALL=C readelf -V -W "$program" |
      awk '{ for (i = 1; i < NF; i++) if ($i == "File:") file = $(i + 1); else if ($i == "Name:") name = $(i + 1) }
           / Name: / && file ~ /^(libc\.so|ld-linux)/ { print name }' | LC_ALL=C sort -u)
    [ -n "$nodes" ] || fail "${program#"$dir"} needs no version node of the C library:"
    for node in $nodes; do
      case $node in
        GLIBC_ABI_DT_RELR) since=2.36 ;;
        GLIBC_[0-9]*) since=${node#GLIBC_} ;;
        *) fail "${program#"$dir"} needs $node, of no known glibc version" ;;
      esac
      dpkg --compare-versions "$since" le "$libc" ||
        fail "${program#"$dir"} needs $node (glibc $since), Depends names libc6 (>= $libc)"
    done
    echo "${program#"$dir"}: $(paste -sd " " <<<"$nodes"), all in libc6 (>= $libc)"
  done < <(elf_files "$dir")
}
