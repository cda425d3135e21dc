#!/usr/bin/env bash
# nat-namespaces.sh types PROBE STUNSERVER
# nat-namespaces.sh media NATMEDIA NATECHO STUNSERVER ZAVRELAY
# Real NAT: three namespaces made here, inside the caller's private network
# namespace (scripts/ci-env): a client, a router running nftables NAT, and a
# server side with two addresses. "types": each case sets the router's rules
# and expects one NAT type. "media": a call's tone from the client to a far
# end that sends it back, over a pool connection, direct or through the relay
# server on the server side. Nothing leaves the namespaces; everything started
# here is stopped by pid.
set -uo pipefail
mode=$1
shift
case $mode in
  types) probe=$1 stunserver=$2 ;;
  media) natmedia=$1 natecho=$2 stunserver=$3 zavrelay=$4 ;;
  *) echo "usage: $0 types|media ..."; exit 2 ;;
esac

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root (run through scripts/ci-env)"
command -v nft >/dev/null || skip "nft is not installed"
[ "${VELTO_CI_ENV:-}" = 1 ] || skip "run through scripts/ci-env (a private network namespace)"

# Namespace names live in /run/netns: keep them in this mount namespace only.
mkdir -p /run/netns && mount -t tmpfs velto-netns /run/netns || skip "cannot mount /run/netns"

ns_c=velto-nat-client ns_r=velto-nat-router ns_s=velto-nat-server
client=192.0.2.10 router_in=192.0.2.1 router_out=198.51.100.1
server=198.51.100.10 server_alt=198.51.100.11
server_pid= relay_pid= echo_pid=
tmp=$(mktemp -d)

stop_pid() { [ -z "$1" ] || { kill -TERM "$1" 2>/dev/null; wait "$1" 2>/dev/null; }; }
teardown() {
  stop_pid "$server_pid"
  stop_pid "$relay_pid"
  stop_pid "$echo_pid"
  server_pid= relay_pid= echo_pid=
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
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# Waits (5 s at most) for a line of FILE to match the sed expression; prints what it captured.
await() {
  local file=$1 expr=$2 got= i
  for i in $(seq 100); do
    got=$(sed -n "$expr" "$file" | head -n 1)
    [ -n "$got" ] && break
    sleep 0.05
  done
  echo "$got"
}

# Fresh namespaces, the router's rules of the kind and the STUN server (ours,
# or Debian's stund with server=stund); sets $stun_port.
start_case() {
  local kind=$1 which=${2:-ours}
  teardown
  setup || skip "cannot make network namespaces and veth pairs here"
  if ! rules "$kind" | ip netns exec $ns_r nft -f - 2>"$tmp/nft.err"; then
    fail "$kind: rules refused: $(cat "$tmp/nft.err")"
    return 1
  fi
  if [ "$which" = stund ]; then
    ip netns exec $ns_s stund -h $server -a $server_alt -p 3478 -o 3479 >"$tmp/server.out" 2>&1 &
    server_pid=$!
    local i
    local bound=0
    for i in $(seq 100); do  # its four sockets: both addresses, both ports
      bound=$(ip netns exec $ns_s ss -Hlun '( sport = :3478 or sport = :3479 )' | wc -l)
      [ "$bound" -ge 4 ] && break
      sleep 0.05
    done
    stun_port=
    [ "$bound" -ge 4 ] && stun_port=3478
  else
    ip netns exec $ns_s "$stunserver" $server $server_alt >"$tmp/server.out" 2>&1 &
    server_pid=$!
    stun_port=$(await "$tmp/server.out" 's/^[0-9.]*:\([0-9]*\) .*/\1/p')
  fi
  if [ -z "$stun_port" ]; then
    fail "$kind: the STUN server did not start: $(cat "$tmp/server.out")"
    return 1
  fi
}

run_case() {
  local kind=$1 want=$2 which=${3:-ours} port
  start_case "$kind" "$which" || return
  port=$stun_port
  local got
  got=$(ip netns exec $ns_c timeout 20 "$probe" "$server:$port")
  if [ "$got" = "nat_type=$want" ]; then
    echo "ok   $kind ($which server): $got"
  else
    fail "$kind ($which server): got '$got', want 'nat_type=$want'"
  fi
}

# A tone from the client to the far end and back over one pool connection.
# path: udp or tcp; relayed: whether the connection must go through the relay.
media_case() {
  local kind=$1 path=$2 relayed=$3 name="$1 $2"
  start_case "$kind" || return
  local key
  key=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  VELTO_ZAV_KEY=$key ip netns exec $ns_s "$zavrelay" --address $server >"$tmp/relay.out" 2>&1 &
  relay_pid=$!
  ip netns exec $ns_s "$natecho" $server >"$tmp/echo.out" 2>&1 &
  echo_pid=$!
  local relay ports
  relay=$(await "$tmp/relay.out" 's/^velto-zavrelay: listening on \([0-9.:]*\)$/\1/p')
  ports=$(await "$tmp/echo.out" 's/^ports \([0-9]*\) \([0-9]*\)$/\1:\2/p')
  if [ -z "$relay" ] || [ -z "$ports" ]; then
    fail "$name: relay or far end did not start: $(cat "$tmp/relay.out" "$tmp/echo.out")"
    return
  fi
  ip netns exec $ns_c env VELTO_ZAV_KEY="$key" VELTO_NATNS_STUN="$server:$stun_port" VELTO_NATNS_RELAY="$relay" \
    VELTO_NATNS_FAR="$server:$ports" VELTO_NATNS_CLIENT=$client VELTO_NATNS_PATH=$path \
    VELTO_NATNS_EXPECT_RELAY=$relayed timeout 60 "$natmedia" --gtest_color=no >"$tmp/client.out" 2>&1
  local rc=$?
  stop_pid "$echo_pid"
  echo_pid=
  local advertised heard
  advertised=$(sed -n 's/^advertised=//p' "$tmp/client.out")
  heard=$(sed -n 's/^from=.*$/&/p' "$tmp/echo.out")
  if [ $rc != 0 ] || ! grep -q '^\[  PASSED  \] 1 test' "$tmp/client.out"; then
    fail "$name: the client end failed (rc $rc): $(cat "$tmp/client.out")"
    return
  fi
  # The far end heard the tone, from exactly the pair the connection gave out.
  local from tone
  from=$(echo "$heard" | sed -n 's/^from=\([^ ]*\) .*/\1/p')
  tone=$(echo "$heard" | sed -n 's/.* tone=\([0-9.]*\)$/\1/p')
  if [ "$from" != "$advertised" ]; then
    fail "$name: far end heard from '$from', the connection gave '$advertised'"
  elif ! echo "$heard" | grep -q ' sources=1 '; then
    fail "$name: more than one source reached the far end: $heard"
  elif ! awk -v t="${tone:-0}" 'BEGIN { exit !(t > 0.5) }'; then
    fail "$name: far end heard no tone: $heard"
  else
    echo "ok   $name: $(sed -n 's/^nat_type=//p' "$tmp/client.out" | head -n 1) advertised $advertised; far end: $heard"
  fi
}

if [ "$mode" = types ]; then
  run_case masquerade "4 port restricted"
  run_case fully-random "5 symmetric"
  run_case full-cone "2 full cone"
  run_case restricted "3 restricted"
  cases=4
  # The same rows against a STUN server nobody here wrote.
  if command -v stund >/dev/null; then
    run_case masquerade "4 port restricted" stund
    run_case fully-random "5 symmetric" stund
    run_case full-cone "2 full cone" stund
    run_case restricted "3 restricted" stund
    cases=8
  else
    echo "stund (Debian's stun-server) is not installed: its rows are left out"
  fi
else
  media_case full-cone udp 0     # direct: the far end answers the mapped pair
  media_case masquerade udp 1    # port restricted: through the UDP relay
  media_case masquerade tcp 1    # the relay over TCP
  media_case fully-random udp 1  # symmetric: through the UDP relay
  cases=4
fi
teardown
passed=$((cases - failures))
echo "$passed passed, $failures failed"
[ $failures = 0 ]
