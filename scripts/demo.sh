#!/usr/bin/env bash
# The main demo: two players talk in a team room on this machine.
#
# Installs what is missing, builds the release build, makes two speech files with espeak-ng,
# starts the loopback operator (access server, team-room server and QoS collector on 127.0.0.1;
# its log shows each QoS report the players send, decoded, on one line) and two players
# A and B in one team room (A's microphone plays one speech file, B's the other), and prints per
# player: joined, member id, packets sent and received, the delay from the other player's
# microphone to its speaker, the jitter buffer's delay and how alike what it heard is to what the
# other said. The speaker files of both players stay in the output folder it names.
#
# Environment: NV_DEMO_OUT (output folder, default build/demo), NV_DEMO_SECONDS (time in the room,
# default 20), NV_DEMO_BUILD (build folder, default build/release).
#
# It prints one line per stage; the package installation's and the build's full output go to
# setup.log in the output folder.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$NV_ROOT"
BUILD="${NV_DEMO_BUILD:-build/release}"
OUT="${NV_DEMO_OUT:-$NV_ROOT/build/demo}"
SECONDS_IN_ROOM="${NV_DEMO_SECONDS:-20}"
rm -rf "$OUT"
mkdir -p "$OUT/A" "$OUT/B"
export NV_INSTALL_LOG="$OUT/setup.log"
: >"$NV_INSTALL_LOG"

echo "demo: packages (the build's and the demo's)"
nv_ensure_packages build demo
echo "demo: building the release build in $BUILD (output in $NV_INSTALL_LOG)"
if ! { cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_TOOLS=ON -DNV_BUILD_BENCH=OFF \
         -DNV_BUILD_TESTS=OFF && cmake --build "$BUILD" -j "$NV_JOBS"; } >>"$NV_INSTALL_LOG" 2>&1; then
  echo "demo: the build failed; the end of $NV_INSTALL_LOG:" >&2
  tail -n 30 "$NV_INSTALL_LOG" >&2
  exit 1
fi

PLAYER="$BUILD/tools/nv_player/nv_player"
OPERATOR="$BUILD/tools/nv_operator/nv_operator"
REPORT="$BUILD/tools/voice_match/nv_demo_report"
for p in "$PLAYER" "$OPERATOR" "$REPORT"; do
  [[ -x "$p" ]] || { echo "demo: $p was not built" >&2; exit 1; }
done

echo "demo: speech material for the two microphones (espeak-ng, sox)"
# Speech made here, never downloaded: 16 kHz mono, a pause at the end of each loop.
speak() {  # speak <text> <voice> <file>
  espeak-ng -v "$2" -s 150 -w "$OUT/raw.wav" "$1" >>"$NV_INSTALL_LOG" 2>&1
  sox -R "$OUT/raw.wav" -r 16000 -c 1 -b 16 "$3" pad 0 1.5 >>"$NV_INSTALL_LOG" 2>&1
  rm -f "$OUT/raw.wav"
}
speak "Hello, this is player A. The blue team gathers at the north gate. Bring the map and two torches, \
we leave when the bell rings." en-us "$OUT/A/mic.wav"
speak "Player B here. I hear you well. The bridge is down, so we take the long road through the valley \
and meet you at the old mill." en-gb+f3 "$OUT/B/mic.wav"

# Only 127.0.0.1 is ever spoken to: the services the library would reach point at a closed port.
export NIMBREL_CONFIG_SERVICE_URL="https://127.0.0.1:9"
export NIMBREL_LOG_COLLECTOR_URL="https://127.0.0.1:9/evlog/report"
export NIMBREL_QOS_HOST_CN=127.0.0.1 NIMBREL_QOS_HOST_TW=127.0.0.1 NIMBREL_QOS_HOST_GLOBAL=127.0.0.1
export NIMBREL_ACCESS_DEFAULT_HOST=127.0.0.1

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

"$OPERATOR" --port 0 --port-file "$OUT/operator.port" --qos-port-file "$OUT/qos.port" >"$OUT/operator.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$OUT/operator.port" ]] && break; sleep 0.1; done
[[ -s "$OUT/operator.port" && -s "$OUT/qos.port" ]] ||
  { echo "demo: the operator did not start (see $OUT/operator.log)" >&2; exit 1; }
SERVER="udp://127.0.0.1:$(cat "$OUT/operator.port")"
# The players' QoS reports go to the operator's collector.
export NIMBREL_QOS_PORT="$(cat "$OUT/qos.port")"
echo "demo: loopback operator at $SERVER (QoS collector at udp://127.0.0.1:$NIMBREL_QOS_PORT);"
echo "demo: players A and B join team room demo-team for $SECONDS_IN_ROOM s"

player() {  # player <name> <open id>: its callbacks on the screen and in player.log
  "$PLAYER" --server "$SERVER" --room demo-team --name "$1" --open-id "$2" --seconds "$SECONDS_IN_ROOM" \
    --mic "$OUT/$1/mic.wav" --speaker "$OUT/$1/speaker.wav" --home "$OUT/$1" --summary "$OUT/$1/summary" \
    --library-log "$OUT/$1/library.log" > >(tee "$OUT/$1/player.log") &
}
player A player-a
pa=$!
player B player-b
pb=$!
pids+=("$pa" "$pb")
wait "$pa" || true
wait "$pb" || true

echo
set +e
"$REPORT" "$OUT/A/summary" "$OUT/B/summary"
verdict=$?
set -e
echo
echo "speaker files: $OUT/A/speaker.wav (what A heard), $OUT/B/speaker.wav (what B heard)"
echo "QoS reports the operator received (decoded in $OUT/operator.log):"
grep -o 'logid=[0-9]* ([a-z -]*)' "$OUT/operator.log" | sort | uniq -c | sed 's/^/  /' || echo "  none"
echo "logs: $OUT/{A,B}/player.log, library.log and $OUT/operator.log"
exit "$verdict"
