#!/usr/bin/env bash
# Runs the Windows music player's test program under Wine with the Unix parts it needs around it: a
# PulseAudio server of its own with a null sink (Wine's audio reaches it through winepulse, which reads
# PULSE_SERVER), the track server, and a recorder of the sink's monitor writing raw 48 kHz mono s16 to
# a file the test program reads. Everything started here ends with it.
#
#   music_playback_win32.sh <wine-run> <test.exe> <track_server.py> [test arguments...]
set -u
wine_run=$1 exe=$2 track_server=$3
shift 3

dir=$(mktemp -d "${TMPDIR:-/tmp}/veskar-music-XXXXXX") || exit 1
chmod 700 "$dir"
pids=()
finish() {
  exec 9>&-
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap finish EXIT

mkdir -p "$dir/tracks"
# A 40 s tone at half scale (an RMS of -9 dBFS) and a file that is no audio at all.
sox -n -r 48000 -c 2 "$dir/tracks/tone.wav" synth 40 sine 440 vol 0.5 || exit 1
# A beep in the first 100 ms of every second, for matching what is heard against the position.
sox -n -r 48000 -c 2 "$dir/tracks/beeps.wav" synth 0.1 sine 880 vol 0.5 pad 0 0.9 repeat 39 || exit 1
# The same tone in the other containers and codecs the hub takes: 10 s at 44.1 kHz, another rate than
# the device's.
sox -n -r 44100 -c 1 "$dir/tracks/tone44-mono.wav" synth 10 sine 440 vol 0.5 || exit 1
sox -n -r 44100 -c 2 "$dir/tracks/tone.flac" synth 10 sine 440 vol 0.5 || exit 1
sox -n -r 44100 -c 2 "$dir/tracks/tone.ogg" synth 10 sine 440 vol 0.5 || exit 1
gst-launch-1.0 -q filesrc location="$dir/tracks/tone44-mono.wav" ! wavparse ! audioconvert ! lamemp3enc bitrate=192 \
  ! filesink location="$dir/tracks/tone.mp3" >/dev/null || exit 1
gst-launch-1.0 -q filesrc location="$dir/tracks/tone44-mono.wav" ! wavparse ! audioconvert ! audioresample ! opusenc \
  ! oggmux ! filesink location="$dir/tracks/tone.opus" >/dev/null || exit 1
gst-launch-1.0 -q filesrc location="$dir/tracks/tone44-mono.wav" ! wavparse ! audioconvert ! avenc_aac ! mp4mux \
  ! filesink location="$dir/tracks/tone.m4a" >/dev/null || exit 1
printf 'not audio at all\n' >"$dir/tracks/notes.wav"

sink=veskar_music_test
HOME=$dir PULSE_RUNTIME_PATH=$dir/pulse-run pulseaudio --daemonize=no -n --exit-idle-time=-1 --disable-shm=yes \
  -L "module-native-protocol-unix socket=$dir/pulse-native auth-anonymous=1" -L module-cli-protocol-unix \
  -L "module-null-sink sink_name=$sink rate=48000 channels=2" </dev/null >/dev/null 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$dir/pulse-native
for _ in $(seq 150); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "the test's PulseAudio server did not come up" >&2; exit 1; }
parec -d "$sink.monitor" --raw --format=s16le --rate=48000 --channels=1 --latency-msec=20 \
  >"$dir/recording.raw" 2>/dev/null </dev/null &
pids+=($!)
# The first stream a fresh null sink plays runs slow for a second or two while the sink settles (its
# clock and the recording alike): two seconds of silence take that before any test measures.
sox -n -r 48000 -c 2 -t wav - trim 0 2.0 2>/dev/null | paplay >/dev/null 2>&1

# What the test asks of the Unix side, one line at a time in the control file, answered line by line
# in control-done. "end-streams": the sound server ends every playing stream (through its command
# line interface, which pactl lacks a command for), as a device that goes away ends them.
: >"$dir/control"
(
  handled=0
  while sleep 0.1; do
    lines=$(wc -l <"$dir/control")
    while [ "$handled" -lt "$lines" ]; do
      handled=$((handled + 1))
      command=$(sed -n "${handled}p" "$dir/control" | tr -d '\r')
      case "$command" in
        end-streams)
          for input in $(pactl list short sink-inputs | cut -f1); do
            PULSE_RUNTIME_PATH=$dir/pulse-run pacmd kill-sink-input "$input"
          done
          ;;
      esac
      echo "$command" >>"$dir/control-done"
    done
  done
) </dev/null >/dev/null 2>&1 &
pids+=($!)

# The track server serves until its standard input closes: a pipe held open on fd 9.
mkfifo "$dir/server-in"
python3 "$track_server" "$dir/tracks" device-token-of-the-test <"$dir/server-in" >"$dir/server-port" 2>/dev/null &
pids+=($!)
exec 9>"$dir/server-in"
for _ in $(seq 100); do [ -s "$dir/server-port" ] && break; sleep 0.1; done
port=$(head -n1 "$dir/server-port")
[ -n "$port" ] || { echo "the track server did not say its port" >&2; exit 1; }

export VESKAR_MUSIC_URL="http://127.0.0.1:$port/"
export VESKAR_MUSIC_RECORDING="Z:${dir//\//\\}\\recording.raw"
export VESKAR_MUSIC_CONTROL="Z:${dir//\//\\}\\control"
"$wine_run" --again-if-silent "$exe" "$@" 9>&-
