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
# default 20), NV_DEMO_BUILD (build folder, default build/release), NV_DEMO_BACKEND=pulse (player A
# on a private PulseAudio server started here: its microphone a pipe source that plays A's speech
# file, its speaker a null sink whose monitor is recorded into A's speaker file; B stays on the
# virtual sound card), NV_DEMO_TRANSPORT=<loss percent> (the room over the media transport, through
# the operator's voice relay with that seeded loss and FEC).
#
# It prints one line per stage; the package installation's and the build's full output go to
# setup.log in the output folder.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$NV_ROOT"
BUILD="${NV_DEMO_BUILD:-build/release}"
OUT="${NV_DEMO_OUT:-$NV_ROOT/build/demo}"
SECONDS_IN_ROOM="${NV_DEMO_SECONDS:-20}"
BACKEND="${NV_DEMO_BACKEND:-virtual}"
[[ "$BACKEND" == virtual || "$BACKEND" == pulse ]] || { echo "demo: NV_DEMO_BACKEND is virtual or pulse" >&2; exit 1; }
rm -rf "$OUT"
mkdir -p "$OUT/A" "$OUT/B"
export NV_INSTALL_LOG="$OUT/setup.log"
: >"$NV_INSTALL_LOG"

echo "demo: packages (the build's and the demo's)"
if [[ "$BACKEND" == pulse ]]; then nv_ensure_packages build demo pulse; else nv_ensure_packages build demo; fi
echo "demo: building the release build in $BUILD (output in $NV_INSTALL_LOG)"
if ! { cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_TOOLS=ON -DNV_BUILD_BENCH=OFF \
         -DNV_BUILD_TESTS=OFF && cmake --build "$BUILD" -j "$NV_JOBS"; } >>"$NV_INSTALL_LOG" 2>&1; then
  echo "demo: the build failed; the end of $NV_INSTALL_LOG:" >&2
  tail -n 30 "$NV_INSTALL_LOG" >&2
  exit 1
fi

PLAYER="$BUILD/tools/nv_player/nv_player"
PULSE_IO="$BUILD/tools/pulse_io/nv_pulse_io"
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

# Player A's sound server: private (its own runtime folder, no hardware), a null sink for the
# speaker and a pipe source for the microphone, both its defaults.
A_ENV=()
A_FILES=(--mic "$OUT/A/mic.wav" --speaker "$OUT/A/speaker.wav")
if [[ "$BACKEND" == pulse ]]; then
  PA="$OUT/pulse"
  mkdir -p "$PA/run"
  {
    echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$PA/native"
    echo "load-module module-null-sink sink_name=nv_speaker rate=48000 channels=2 sink_properties=device.description=NV_Speaker"
    echo "load-module module-pipe-source source_name=nv_mic file=$PA/mic.pipe format=s16le rate=16000 channels=1 source_properties=device.description=NV_Microphone"
    echo "set-default-sink nv_speaker"
    echo "set-default-source nv_mic"
  } >"$PA/server.pa"
  HOME="$PA" XDG_RUNTIME_DIR="$PA/run" PULSE_RUNTIME_PATH="$PA/run" pulseaudio -n -F "$PA/server.pa" \
    --daemonize=no --exit-idle-time=-1 --use-pid-file=no --realtime=no --high-priority=no \
    --log-target=stderr >"$PA/server.log" 2>&1 </dev/null &
  pids+=($!)
  for _ in $(seq 100); do pactl --server="unix:$PA/native" info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl --server="unix:$PA/native" info >/dev/null 2>&1 ||
    { echo "demo: pulseaudio did not start (see $PA/server.log)" >&2; exit 1; }
  # A null sink with no stream renders far ahead; a silent stream keeps it in small steps.
  pacat --server="unix:$PA/native" --device=nv_speaker --latency-msec=10 --raw /dev/zero >/dev/null 2>&1 &
  pids+=($!)
  sleep 2.5
  "$PULSE_IO" --server "unix:$PA/native" --pipe "$PA/mic.pipe" --mic "$OUT/A/mic.wav" --record nv_speaker.monitor \
    --out "$OUT/A/speaker.wav" --seconds $((SECONDS_IN_ROOM + 15)) >"$PA/pulse_io.log" 2>&1 &
  pids+=($!)
  A_ENV=(NIMBREL_AUDIO_BACKEND=pulse "PULSE_SERVER=unix:$PA/native")
  A_FILES=()
  echo "demo: player A on a private sound server at unix:$PA/native"
fi

TRANSPORT_ARGS=()
[[ -n "${NV_DEMO_TRANSPORT:-}" ]] && TRANSPORT_ARGS=(--transport --loss "$NV_DEMO_TRANSPORT")
"$OPERATOR" --port 0 --port-file "$OUT/operator.port" --qos-port-file "$OUT/qos.port" "${TRANSPORT_ARGS[@]}" \
  >"$OUT/operator.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$OUT/operator.port" ]] && break; sleep 0.1; done
[[ -s "$OUT/operator.port" && -s "$OUT/qos.port" ]] ||
  { echo "demo: the operator did not start (see $OUT/operator.log)" >&2; exit 1; }
SERVER="udp://127.0.0.1:$(cat "$OUT/operator.port")"
# The players' QoS reports go to the operator's collector.
export NIMBREL_QOS_PORT="$(cat "$OUT/qos.port")"
echo "demo: loopback operator at $SERVER (QoS collector at udp://127.0.0.1:$NIMBREL_QOS_PORT);"
echo "demo: players A and B join team room demo-team for $SECONDS_IN_ROOM s"

player() {  # player <name> <open id> [options...]: its callbacks on the screen and in player.log
  local name="$1" id="$2"
  shift 2
  env "${PLAYER_ENV[@]}" "$PLAYER" --server "$SERVER" --room demo-team --name "$name" --open-id "$id" \
    --seconds "$SECONDS_IN_ROOM" "$@" --home "$OUT/$name" --summary "$OUT/$name/summary" \
    --library-log "$OUT/$name/library.log" > >(tee "$OUT/$name/player.log") &
}
PLAYER_ENV=("${A_ENV[@]}")
player A player-a "${A_FILES[@]}"
pa=$!
PLAYER_ENV=()
player B player-b --mic "$OUT/B/mic.wav" --speaker "$OUT/B/speaker.wav"
pb=$!
pids+=("$pa" "$pb")
wait "$pa" || true
wait "$pb" || true

# On the sound server, A's microphone and speaker files are nv_pulse_io's.
if [[ "$BACKEND" == pulse ]]; then
  printf 'mic=%s\nspeaker=%s\n' "$OUT/A/mic.wav" "$OUT/A/speaker.wav" >>"$OUT/A/summary"
fi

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
