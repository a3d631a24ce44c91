#!/usr/bin/env bash
# The standalone app started as a new user would: a JACK server with a dummy backend, a virtual X display, an
# empty settings folder. The app's ports appear in JACK (jack_lsp), its first start loads the flute into loop 1
# and writes the first-run marker. Exit 77 (skipped) without jackd or Xvfb, or when the build embeds no flute.
set -uo pipefail

# JACK lists its servers in one table in /dev/shm with eight places, and a server that was killed keeps its
# place: once earlier runs on the machine were killed, no new server starts ("Too many servers already active").
# Where the system allows a mount namespace, our servers and clients get a /dev/shm of their own.
if [ -z "${VORL_TEST_OWN_SHM:-}" ]; then
    for namespace in "--mount" "--user --map-root-user --mount"; do
        # shellcheck disable=SC2086 # the options are words of their own
        unshare $namespace true 2>/dev/null || continue
        # shellcheck disable=SC2086
        VORL_TEST_OWN_SHM=1 exec unshare $namespace -- bash -c \
            'mount -t tmpfs -o mode=1777 vorl-test-shm /dev/shm || echo "note: JACK shares the /dev/shm of the machine"
             exec bash "$@"' bash "$0" "$@"
    done
    echo "note: no mount namespace here; JACK shares the /dev/shm of the machine"
fi

app="$1"
for tool in jackd jack_lsp Xvfb; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done

work="$(mktemp -d)"
server="vorl-test-$$"
display=""
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

# A server of our own name, so that other JACK users of this machine are not disturbed.
export JACK_DEFAULT_SERVER="$server"
export JACK_NO_AUDIO_RESERVATION=1
# No client may start a server of its own: one that finds ours not yet up must fail, not hide the fault.
export JACK_NO_START_SERVER=1
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
pids+=("$jackd_pid")

# A display number another program may take between our look and the server's start: the server then ends,
# and the next number is tried. It writes its number to fd 3 once it takes clients.
for number in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] && continue
    : >"$work/displayfd"
    Xvfb ":$number" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 300); do
        [ -s "$work/displayfd" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -s "$work/displayfd" ]; then
        display=":$number"
        pids+=("$xvfb_pid")
        break
    fi
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
done
[ -n "$display" ] || { echo "FAIL: no virtual display came up"; cat "$work/xvfb.log"; exit 1; }

# Runs the command every tenth of a second until it succeeds (0), the process PID has ended or 30 s have
# passed (1).
wait_until() {
    local pid="$1"
    shift
    for _ in $(seq 1 300); do
        "$@" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
jack_takes_clients() { jack_lsp >/dev/null 2>&1; }

# The app looks for JACK once, as it starts: on a busy machine the server can take seconds to open its socket,
# and an app started before that settles on another audio system. Wait until a client can connect.
if ! wait_until "$jackd_pid" jack_takes_clients; then
    echo "FAIL: the JACK server did not come up"
    echo "--- jackd:"; cat "$work/jackd.log"
    exit 1
fi

# A new user: empty home, configuration and settings folders.
mkdir -p "$work/home" "$work/settings"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" VORL_SETTINGS_DIR="$work/settings" DISPLAY="$display" \
    "$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")

# Outside processes starting up: poll them, up to a generous limit. The app registers its ports one at a time,
# so a look between two of them sees some only.
has_both_ports() { grep -q '^VORL:.*out' <<<"$ports" && grep -q '^VORL:.*in' <<<"$ports"; }
ports=""
for _ in $(seq 1 300); do
    kill -0 "$app_pid" 2>/dev/null || break
    ports="$(jack_lsp 2>/dev/null | grep '^VORL:' || true)"
    has_both_ports && grep -q "First-run embedded flute import" "$work/app.log" && break
    sleep 0.1
done

status=0
echo "--- JACK ports of the app:"
echo "$ports"
if ! has_both_ports; then
    echo "FAIL: the app's input and output ports are not in JACK"
    echo "--- jackd:"; cat "$work/jackd.log"
    status=1
fi
if grep -q "First-run embedded flute import missing binary resource" "$work/app.log"; then
    echo "--- app:"; cat "$work/app.log"
    [ "$status" -eq 0 ] && { echo "SKIP: this build embeds no flute"; exit 77; }
elif ! grep -qF "[VORL] First-run embedded flute import loaded." "$work/app.log" ||
    ! [ -f "$work/settings/first_run_bootstrap.json" ]; then
    echo "FAIL: the first start did not load the flute and write the marker"
    status=1
fi
[ "$status" -eq 0 ] || { echo "--- app:"; cat "$work/app.log"; }
exit "$status"
