"""What the tests and benchmarks measure on audio: WAV files as numpy arrays,
integrated loudness (ITU-R BS.1770: K-weighting, 400 ms blocks, gated),
the first sound, runs of digital silence, and how well a recording matches
a render of the same music at each lag, window by window."""
import wave

import numpy as np

RATE = 48000


def read_wav(path):
    """The frames of a 16-bit WAV file, shape (frames, channels), as int16."""
    with wave.open(str(path), "rb") as w:
        if w.getsampwidth() != 2:
            raise ValueError(f"{path}: not 16-bit")
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        return data.reshape(-1, w.getnchannels())


def _k_weighting(n):
    """|H| of the K-weighting filter (48 kHz) at the rfft bins of n samples."""
    z = np.exp(-1j * np.linspace(0, np.pi, n // 2 + 1))

    def biquad(b, a):
        return (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)

    shelf = biquad([1.53512485958697, -2.69169618940638, 1.19839281085285], [1.0, -1.69065929318241, 0.73248077421585])
    high_pass = biquad([1.0, -2.0, 1.0], [1.0, -1.99004745483398, 0.99007225036621])
    return np.abs(shelf * high_pass)


def loudness(frames):
    """Integrated loudness in LUFS of int16 frames (-inf for silence)."""
    x = frames.astype(np.float64) / 32768.0
    n = len(x)
    if n < RATE // 2:
        return float("-inf")
    h = _k_weighting(n)
    weighted = np.stack([np.fft.irfft(np.fft.rfft(x[:, c]) * h, n) for c in range(x.shape[1])], axis=1)
    block, hop = int(0.4 * RATE), int(0.1 * RATE)
    power = np.cumsum(np.concatenate([np.zeros(1), (weighted ** 2).sum(axis=1)]))
    starts = np.arange(0, n - block + 1, hop)
    z = (power[starts + block] - power[starts]) / block
    with np.errstate(divide="ignore"):
        lk = -0.691 + 10 * np.log10(z)
    z = z[lk > -70]
    if len(z) == 0:
        return float("-inf")
    relative = -0.691 + 10 * np.log10(z.mean()) - 10
    with np.errstate(divide="ignore"):
        z = z[-0.691 + 10 * np.log10(z) > relative]
    return float(-0.691 + 10 * np.log10(z.mean()))


def first_sound(frames, level=64):
    """The first frame with a sample of magnitude `level` or more (None)."""
    hits = np.nonzero((np.abs(frames.astype(np.int32)) >= level).any(axis=1))[0]
    return int(hits[0]) if len(hits) else None


def last_sound(frames, level=64):
    hits = np.nonzero((np.abs(frames.astype(np.int32)) >= level).any(axis=1))[0]
    return int(hits[-1]) if len(hits) else None


def zero_runs(frames, least=16):
    """(start, length) of every run of at least `least` frames that are all zero."""
    zero = ~(frames != 0).any(axis=1)
    edges = np.diff(np.concatenate([[0], zero.astype(np.int8), [0]]))
    starts = np.nonzero(edges == 1)[0]
    ends = np.nonzero(edges == -1)[0]
    return [(int(s), int(e - s)) for s, e in zip(starts, ends) if e - s >= least]


STEP = 32  # frames per value of an envelope


def envelope(frames):
    """The RMS of every STEP frames, both channels, relative to full scale:
    what the first sound of a recording is found by."""
    x = frames[:len(frames) // STEP * STEP].astype(np.float64) / 32768.0
    return np.sqrt((x ** 2).reshape(-1, STEP * x.shape[1]).mean(axis=1))


def _best_lag(piece, target):
    """Where in `target` the frames of `piece` fit best, and how well: the
    normalized cross-correlation there (1: the same samples, scaled)."""
    size = 1
    while size < len(target) + len(piece):
        size *= 2
    corr = np.fft.irfft(np.fft.rfft(target, size) * np.conj(np.fft.rfft(piece, size)), size)
    count = len(target) - len(piece) + 1
    energy = np.cumsum(np.concatenate([[0], target ** 2]))
    norm = np.sqrt(energy[len(piece):len(piece) + count] - energy[:count]) + 1e-12
    k = corr[:count] / norm
    best = int(np.argmax(k))
    return best, float(k[best] / (np.sqrt(np.sum(piece ** 2)) + 1e-12))


def offset_of(render, recording, seconds=10.0, most=5.0):
    """The lag of the recording behind the render (recording frame minus
    render frame, from 0 to `most` seconds: the recording starts first) at
    the render's first `seconds` of sound, to STEP frames; None where the
    render is silent. (A song may repeat its first bars later: the lag is
    searched only where the recording can have them.)"""
    start = first_sound(render)
    if start is None:
        return None
    start //= STEP
    piece = envelope(render)[start:start + int(seconds * RATE) // STEP]
    target = envelope(recording)[start:start + len(piece) + int(most * RATE) // STEP]
    if len(target) < len(piece):
        return None
    return _best_lag(piece, target)[0] * STEP


HOP = 32    # frames per column of a spectrogram
WIDTH = 256  # frames of its window (5.3 ms)


def spectrogram(frames, bands=16):
    """The magnitude of `bands` bands (150 Hz to 16 kHz, spaced evenly in
    pitch) every HOP frames, compressed (square root): short enough a window
    to see where a note starts to the synthesizer's block, too long to follow
    the waveform of a bass note (which the RMS of a few frames does)."""
    x = frames.astype(np.float32).sum(axis=1) / 65536.0
    n = (len(x) - WIDTH) // HOP + 1
    if n <= 0:
        return np.zeros((0, bands), np.float32)
    freqs = np.fft.rfftfreq(WIDTH, 1 / RATE)
    which = np.searchsorted(np.geomspace(150, 16000, bands + 1), freqs) - 1
    to_bands = np.zeros((len(freqs), bands), np.float32)
    for i, b in enumerate(which):
        if 0 <= b < bands:
            to_bands[i, b] = 1
    window = np.hanning(WIDTH).astype(np.float32)
    out = np.empty((n, bands), np.float32)
    for s in range(0, n, 8192):
        e = min(n, s + 8192)
        columns = np.lib.stride_tricks.as_strided(x[s * HOP:], shape=(e - s, WIDTH), strides=(HOP * 4, 4))
        out[s:e] = np.sqrt((np.abs(np.fft.rfft(columns * window, axis=1)) ** 2).astype(np.float32) @ to_bands)
    return np.sqrt(out)


def _match(a, b):
    a, b = a.ravel(), b.ravel()
    return float(np.dot(a, b) / (np.linalg.norm(a) * np.linalg.norm(b) + 1e-12))


def window_matches(render, recording, offset, search=480, window=4800, min_rms=0.003):
    """For every `window` frames of the render that sound (RMS above
    `min_rms` of full scale): (frame, [(lag, match), ...]) with the match of
    the recording's spectrogram (normalized cross-correlation, 1: the same)
    at every lag within `search` frames of `offset` (lag: the recording's
    frame minus the render's, to HOP frames)."""
    r, c = spectrogram(render), spectrogram(recording)
    w, k, off = window // HOP, search // HOP, int(round(offset / HOP))
    out = []
    for start in range(0, len(r) - w, w):
        sound = render[start * HOP:(start + w) * HOP].astype(np.float64) / 32768.0
        if np.sqrt(np.mean(sound ** 2)) < min_rms:
            continue
        piece = r[start:start + w]
        found = [((off + d) * HOP, _match(piece, c[start + off + d:start + off + d + w]))
                 for d in range(-k, k + 1) if 0 <= start + off + d and start + off + d + w <= len(c)]
        out.append((start * HOP, found))
    return out
