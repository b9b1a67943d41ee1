#!/usr/bin/env python3
"""The built-in synthesizer on a real desktop sound server.

    sound_server_test.py pulseaudio|pipewire QVXPLAY EXAMPLES_DIR SOUNDFONT [SANITIZER]

Starts a private sound server as a user would run one (no system instance, a
runtime folder of its own, anonymous access on its own socket) with a null
sink at 48 kHz; PipeWire with pipewire-pulse and wireplumber on a private
D-Bus session bus. Busy loops keep half of the cores at work. For each demo
song it records the sink's monitor with parecord while
`qvxplay --midi-out=synth` plays the song, then compares the recording with
the song's `--export=.wav` render:
  - no run of 16 or more zero frames inside the music (where the render
    sounds);
  - loudness (ITU-R BS.1770) within 1 LU of the render's;
  - every 100 ms of sound matches the render (their spectrograms) at one
    lag, within the synthesizer's block either way, no worse than at any
    other lag within 10 ms (so every note keeps one fixed latency).
Then `--midi-out=auto` must choose the sound server and pass the same checks.
Exits 77 (skipped) where the server's packages are not installed, and for
a ThreadSanitizer build (SANITIZER "thread"): its runtime stops the
program's threads now and then, and a 25 ms buffer runs dry (a 2.6 ms gap
in one run of three here; the normal and the AddressSanitizer builds kept
every run whole). Prints one
line per check and the figures measured."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import audio_measure as am  # noqa: E402

KIND, QVXPLAY, EXAMPLES, SOUNDFONT = sys.argv[1:5]
SANITIZER = sys.argv[5] if len(sys.argv) > 5 else ""
RATE = am.RATE
# Each note sounds from the synthesizer's block (64 frames) at or after its
# frame, in the render as in the recording, and where a frame falls in its
# block differs between the two runs (their timer ticks do not start at the
# same instant): a note may lie a block either way of the lag, measured to a
# column of the spectrogram (32 frames). A window of 100 ms fails where it
# matches the render less than MIN_MATCH there, or where a lag within 10 ms
# fits it clearly better: a mismatch (1 - match) there under a quarter of
# the one at the latency, and 0.01 less. (Notes moved by a block fit no lag
# perfectly; notes moved together by 4 ms fit another lag nearly perfectly
# and fail.)
LAG_SPREAD = 64 * 2 + 32
MIN_MATCH = 0.9


def clearly_better(near, top):
    return 1 - top < (1 - near) / 4 and top - near > 0.01


failures = []


def check(ok, name, detail=""):
    print(("ok   " if ok else "FAIL ") + name + (f" ({detail})" if detail else ""), flush=True)
    if not ok:
        failures.append(name)


def wait_for(what, predicate, timeout=30.0, process=None):
    """Waits until predicate() holds: the event a step needs, polled."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"{what}: the process ended with status {process.returncode}")
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what}: not within {timeout} s")
        time.sleep(0.01)


class Server:
    """A private sound server in `work` with a null sink named qvx."""

    def __init__(self, work):
        self.work = work
        self.runtime = os.path.join(work, "run")
        os.makedirs(self.runtime, mode=0o700)
        os.makedirs(os.path.join(work, "home"))
        self.socket = os.path.join(self.runtime, "pulse", "native")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, HOME=os.path.join(work, "home"),
                        PULSE_SERVER="unix:" + self.socket, PULSE_SINK="qvx", PULSE_SOURCE="qvx.monitor")
        for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "PIPEWIRE_REMOTE", "JACK_DEFAULT_SERVER"):
            self.env.pop(name, None)
        self.env["XDG_CONFIG_HOME"] = os.path.join(work, "home", ".config")
        self.processes = []

    def spawn(self, args, log):
        p = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL, stdout=open(os.path.join(self.work, log), "w"),
                             stderr=subprocess.STDOUT, start_new_session=True)
        self.processes.append(p)
        return p

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True, timeout=20)

    def start(self):
        if KIND == "pulseaudio":
            os.makedirs(os.path.dirname(self.socket), mode=0o700)
            config = os.path.join(self.work, "default.pa")
            with open(config, "w") as f:
                f.write("load-module module-null-sink sink_name=qvx rate=48000 channels=2\n"
                        f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.socket}\n"
                        "set-default-sink qvx\n")
            p = self.spawn(["pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                            "--use-pid-file=no", "--disable-shm=no", "-F", config, "--log-target=stderr"],
                           "server.log")
            wait_for("the PulseAudio socket", lambda: os.path.exists(self.socket), process=p)
        else:
            bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                              f"--address=unix:path={self.runtime}/bus"], "dbus.log")
            wait_for("the D-Bus socket", lambda: os.path.exists(f"{self.runtime}/bus"), process=bus)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={self.runtime}/bus"
            p = self.spawn(["pipewire"], "pipewire.log")
            wait_for("the PipeWire socket", lambda: os.path.exists(f"{self.runtime}/pipewire-0"), process=p)
            self.spawn(["wireplumber"], "wireplumber.log")
            p = self.spawn(["pipewire-pulse"], "pipewire-pulse.log")
            wait_for("the pipewire-pulse socket", lambda: os.path.exists(self.socket), process=p)
            r = self.pactl("load-module", "module-null-sink", "sink_name=qvx", "rate=48000", "channels=2",
                           "sink_properties=node.always-process=true")
            if r.returncode != 0:
                raise RuntimeError("the null sink: " + r.stderr)
            wait_for("the null sink", lambda: "qvx" in self.pactl("list", "short", "sinks").stdout)
            self.pactl("set-default-sink", "qvx")
        wait_for("the server's answer", lambda: self.pactl("info").returncode == 0)

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
        for p in self.processes:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()


def busy_loops():
    n = max(1, (os.cpu_count() or 2) // 2)
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"], start_new_session=True) for _ in range(n)]


def play_and_record(server, song, midi_out, name):
    """Records the monitor while qvxplay plays `song`; (status, stderr, frames)."""
    wav = os.path.join(server.work, name + ".rec.wav")
    rec = server.spawn(["parecord", "--device=qvx.monitor", "--rate=48000", "--channels=2", "--format=s16le",
                        "--file-format=wav", "--latency-msec=10", wav], name + ".parecord.log")
    # The monitor's frames reach the file a while after the stream connects.
    wait_for("the recording", lambda: os.path.exists(wav) and os.path.getsize(wav) > 44 + RATE // 10 * 4, process=rec)
    err = os.path.join(server.work, name + ".err")
    with open(err, "w") as e:
        player = subprocess.run([QVXPLAY, "--soundfont=" + SOUNDFONT, "--midi-out=" + midi_out, song],
                                env=dict(server.env, ALSA_CONFIG_PATH="/dev/null"), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=e, cwd=server.work, timeout=120)
    # The recording holds the whole song when 200 ms of digital silence
    # (the sink with no stream) have reached its file after the player's end.
    def silence_recorded():
        size = os.path.getsize(wav)
        tail = RATE // 5 * 4
        if size < 44 + tail:
            return False
        with open(wav, "rb") as f:
            f.seek(size - tail)
            return f.read(tail).count(0) == tail
    wait_for("the silence after the song in the recording", silence_recorded, process=rec)
    rec.send_signal(signal.SIGINT)
    rec.wait(timeout=10)
    return player.returncode, open(err).read(), am.read_wav(wav)


def compare(name, render, recording):
    start_c = am.first_sound(recording)
    if start_c is None:
        check(False, f"{name}: sound in the recording")
        return
    offset = am.offset_of(render, recording)
    if offset is None:
        check(False, f"{name}: the song's first bars in the recording")
        return
    windows = am.window_matches(render, recording, offset)
    best = [max(found, key=lambda f: f[1]) if found else (None, 0.0) for _, found in windows]
    # The lag: where the whole song matches best (a single window of a
    # repeated figure may match as well a beat away).
    total = {}
    for _, found in windows:
        for w_lag, match in found:
            total[w_lag] = total.get(w_lag, 0.0) + match
    lag = max(total, key=total.get) if total else 0
    bad, nears = [], []
    for (at, found), (_, top) in zip(windows, best):
        near = max((match for w_lag, match in found if abs(w_lag - lag) <= LAG_SPREAD), default=0.0)
        nears.append(near)
        if near < MIN_MATCH or clearly_better(near, top):
            bad.append((at, near, top))
    end_c = am.last_sound(recording)
    gaps = []
    for at, length in am.zero_runs(recording[start_c:end_c + 1]):
        a = start_c + at - lag
        piece = render[max(a, 0):max(a + length, 0)]
        if len(piece) and (piece != 0).any():  # the render sounds there
            gaps.append((at, length))
    missing_ms = sum(n for _, n in gaps) * 1000 / RATE
    check(not gaps, f"{name}: no gap inside the music",
          f"{len(gaps)} runs of >= 16 zero frames, {missing_ms:.1f} ms" +
          (f", the first at {gaps[0][0] / RATE:.3f} s" if gaps else ""))
    aligned = recording[max(lag, 0):max(lag, 0) + len(render)]
    lr, lc = am.loudness(render), am.loudness(aligned)
    check(abs(lr - lc) <= 1.0, f"{name}: loudness as the render's", f"render {lr:.2f} LUFS, recording {lc:.2f} LUFS")
    ms = 1000 / RATE
    check(windows and not bad, f"{name}: every note at one latency behind the render",
          f"{len(windows)} windows of 100 ms, {len(bad)} with a match under {MIN_MATCH} within "
          f"{LAG_SPREAD * ms:.1f} ms of the lag or clearly better at another; the least match there "
          f"{min(nears, default=0):.3f}" +
          (f"; the first at {bad[0][0] / RATE:.2f} s of the render (match {bad[0][1]:.3f}, "
           f"{bad[0][2]:.3f} at another lag)" if bad else ""))


def main():
    if SANITIZER == "thread":
        print("skipped: a ThreadSanitizer build does not keep real time")
        return 77
    needed = ["pulseaudio", "pactl", "parecord"] if KIND == "pulseaudio" else \
        ["pipewire", "pipewire-pulse", "wireplumber", "dbus-daemon", "pactl", "parecord"]
    missing = [t for t in needed if shutil.which(t) is None]
    if missing:
        print("skipped: not installed: " + " ".join(missing))
        return 77
    work = tempfile.mkdtemp(prefix=f"qvx-{KIND}-")
    for f in ("DEMO1.QVX", "DEMO2.QVX", "qvxtrack.cfg"):
        shutil.copy(os.path.join(EXAMPLES, f), work)
    server = Server(work)
    loops = []
    try:
        renders = {}
        for song in ("DEMO1.QVX", "DEMO2.QVX"):
            out = os.path.join(work, song + ".wav")
            r = subprocess.run([QVXPLAY, "--soundfont=" + SOUNDFONT, "--export=" + out, song], cwd=work,
                               stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
            if r.returncode != 0:
                raise RuntimeError(f"the export of {song}: {r.stderr}")
            renders[song] = am.read_wav(out)
        server.start()
        loops = busy_loops()
        for song, out in (("DEMO1.QVX", "synth"), ("DEMO2.QVX", "synth"), ("DEMO2.QVX", "auto")):
            name = f"{out} {song}"
            status, err, recording = play_and_record(server, song, out, name.replace(" ", "-"))
            said = "MIDI output: the built-in synthesizer through pulseaudio"
            check(status == 0 and said in err, f"{name}: plays through the sound server",
                  f"status {status}: {err.strip()}")
            compare(name, renders[song], recording)
    except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
        check(False, "the run", str(e))
        for log in sorted(os.listdir(work)):
            if log.endswith(".log"):
                print(f"--- {log}\n" + open(os.path.join(work, log), errors="replace").read()[-2000:])
    finally:
        for p in loops:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
        server.stop()
        if not failures:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("kept: " + work)
    print(f"{KIND}: {'FAILED' if failures else 'passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
