#!/usr/bin/env bash
# nat-namespaces.sh PROBE STUNSERVER: the NAT-type test through real NAT.
# Three namespaces made here, inside the caller's private network namespace
# (scripts/ci-env): a client, a router running nftables NAT, and a STUN server
# with two addresses. Each case sets the router's rules and expects one type.
# Nothing leaves the namespaces; everything started here is stopped by pid.
set -uo pipefail
probe=$1
stunserver=$2

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root (run through scripts/ci-env)"
command -v nft >/dev/null || skip "nft is not installed"
[ "${VELTO_CI_ENV:-}" = 1 ] || skip "run through scripts/ci-env (a private network namespace)"

# Namespace names live in /run/netns: keep them in this mount namespace only.
mkdir -p /run/netns && mount -t tmpfs velto-netns /run/netns || skip "cannot mount /run/netns"

ns_c=velto-nat-client ns_r=velto-nat-router ns_s=velto-nat-server
client=192.0.2.10 router_in=192.0.2.1 router_out=198.51.100.1
server=198.51.100.10 server_alt=198.51.100.11
server_pid=
tmp=$(mktemp -d)

teardown() {
  [ -z "$server_pid" ] || { kill -TERM "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }
  server_pid=
  for ns in $ns_c $ns_r $ns_s; do ip netns del "$ns" 2>/dev/null; done
}
trap 'teardown; umount /run/netns 2>/dev/null; rm -rf "$tmp"' EXIT

setup() {
  ip netns add $ns_c && ip netns add $ns_r && ip netns add $ns_s || return 1
  ip link add c0 netns $ns_c type veth peer name r0 netns $ns_r || return 1
  ip link add s0 netns $ns_s type veth peer name r1 netns $ns_r || return 1
  ip -n $ns_c addr add $client/24 dev c0
  ip -n $ns_r addr add $router_in/24 dev r0
  ip -n $ns_r addr add $router_out/24 dev r1
  ip -n $ns_s addr add $server/24 dev s0
  ip -n $ns_s addr add $server_alt/24 dev s0
  for pair in "$ns_c c0" "$ns_r r0" "$ns_r r1" "$ns_s s0"; do
    set -- $pair
    ip -n "$1" link set "$2" up
    ip -n "$1" link set lo up
  done
  ip -n $ns_c route add default via $router_in
  ip netns exec $ns_r sysctl -qw net.ipv4.ip_forward=1
}

# Rules of each NAT kind on the router (nft wants a line break before each closing brace).
rules() {
  local pre="" post="" filter=""
  case $1 in
    masquerade) post='oifname "r1" masquerade' ;;
    fully-random) post='oifname "r1" masquerade fully-random' ;;
    full-cone | restricted)
      # Static mapping with the client's ports kept; what reaches the router's
      # outside address goes on to the client.
      pre="iifname \"r1\" ip daddr $router_out dnat to $client"
      post="oifname \"r1\" ip saddr $client snat to $router_out"
      ;;
  esac
  printf 'table ip nat {\n'
  [ -z "$pre" ] || printf '  chain pre {\n    type nat hook prerouting priority -100;\n    %s\n  }\n' "$pre"
  printf '  chain post {\n    type nat hook postrouting priority 100;\n    %s\n  }\n}\n' "$post"
  if [ "$1" = restricted ]; then
    # Inside only from addresses the client has sent to.
    printf 'table ip filter {\n  set contacted {\n    type ipv4_addr\n    flags dynamic,timeout\n    timeout 60s\n  }\n'
    printf '  chain forward_filter {\n    type filter hook forward priority 0; policy accept;\n'
    printf '    iifname "r0" update @contacted { ip daddr }\n'
    printf '    iifname "r1" ip saddr != @contacted drop\n  }\n}\n'
  fi
}

# Whether the kernel does nftables NAT at all, asked once in a namespace of its own.
nat_supported() {
  ip netns add velto-nat-probe || return 1
  printf 'table ip nat {\n  chain post {\n    type nat hook postrouting priority 100;\n    masquerade\n  }\n}\n' |
    ip netns exec velto-nat-probe nft -f - 2>"$tmp/nft.err"
  local rc=$?
  ip netns del velto-nat-probe
  return $rc
}
nat_supported || skip "the kernel lacks nftables NAT: $(head -n 1 "$tmp/nft.err")"

failures=0
run_case() {
  local kind=$1 want=$2
  teardown
  setup || skip "cannot make network namespaces and veth pairs here"
  if ! rules "$kind" | ip netns exec $ns_r nft -f - 2>"$tmp/nft.err"; then
    echo "FAIL $kind: rules refused: $(cat "$tmp/nft.err")"
    failures=$((failures + 1))
    return
  fi
  ip netns exec $ns_s "$stunserver" $server $server_alt >"$tmp/server.out" 2>&1 &
  server_pid=$!
  local port= i
  for i in $(seq 100); do
    port=$(sed -n 's/^[0-9.]*:\([0-9]*\) .*/\1/p' "$tmp/server.out")
    [ -n "$port" ] && break
    sleep 0.05
  done
  if [ -z "$port" ]; then
    echo "FAIL $kind: the STUN server did not start: $(cat "$tmp/server.out")"
    failures=$((failures + 1))
    return
  fi
  local got
  got=$(ip netns exec $ns_c timeout 20 "$probe" "$server:$port")
  if [ "$got" = "nat_type=$want" ]; then
    echo "ok   $kind: $got"
  else
    echo "FAIL $kind: got '$got', want 'nat_type=$want'"
    failures=$((failures + 1))
  fi
}

run_case masquerade "4 port restricted"
run_case fully-random "5 symmetric"
run_case full-cone "2 full cone"
run_case restricted "3 restricted"
teardown
passed=$((4 - failures))
echo "$passed passed, $failures failed"
[ $failures = 0 ]
