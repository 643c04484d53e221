# shellcheck shell=bash
# The HOST -> NODE rule of the metric scripts, zentu-whois-graphite and zentu-whois-textfile: no
# program, but shell functions the two scripts source; kept in the source as it is installed, in
# share/zentu-whois/ (the build's copy, and /usr/share/zentu-whois/ in the package).
#
# NODE stands for HOST one-to-one, as one path level of ASCII letters, digits, '-' and '_':
# - a HOST of ASCII letters, digits, '-' and '.' that does not begin with '.' (a host name or an
#   IPv4 address) has its dots made '_': whois.example.net gives whois_example_net, whois-1 stays
#   whois-1;
# - any other HOST gives '_' and then HOST with every byte other than an ASCII letter, digit or '-'
#   written as '_' and two lower-case hex digits: whois_example.net gives _whois_5fexample_2enet,
#   [::1] gives __5b_3a_3a1_5d.
# A node of the first form never begins with '_', so no two server texts share a node, and
# whatever HOST holds, the node cannot add a path level or end a line of the protocol.
# An empty HOST, or one with a control byte or '/' (which no host name or address has; a systemd
# instance made without systemd-escape turns each '-' into one), is refused.

# zentu_whois_node HOST: HOST checked and its node on standard output; run in the C locale, so
# that the node is made byte by byte. A refused HOST ends in the calling script's fail.
zentu_whois_node() {
  [[ $1 != '' && $1 != '[]' ]] || fail "HOST must not be empty"
  [[ $1 != *[[:cntrl:]]* ]] || fail "HOST must not contain control characters"
  [[ $1 != */* ]] ||
    fail "HOST must not contain '/', which no host name or address has (a systemd instance name is made with systemd-escape)"
  if [[ $1 =~ ^[A-Za-z0-9-][A-Za-z0-9.-]*$ ]]; then
    printf '%s' "${1//./_}"
    return
  fi
  local i byte node=_
  for ((i = 0; i < ${#1}; i++)); do
    byte=${1:i:1}
    [[ $byte == [A-Za-z0-9-] ]] || printf -v byte '_%02x' "'$byte"
    node+=$byte
  done
  printf '%s' "$node"
}
