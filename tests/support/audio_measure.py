"""What the tests and benchmarks measure on audio: WAV files as numpy arrays,
integrated loudness (ITU-R BS.1770: K-weighting, 400 ms blocks, gated),
the first sound, runs of digital silence, and the lag of a recording against
a render of the same music, window by window."""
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
    what the lags are measured on (a note moved by a few blocks keeps it)."""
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


def offset_of(render, recording, seconds=2.0):
    """The lag of the recording behind the render (recording frame minus
    render frame) at the render's first `seconds` of sound, searched over the
    whole recording; None where the render is silent."""
    start = first_sound(render)
    if start is None:
        return None
    start //= STEP
    piece = envelope(render)[start:start + int(seconds * RATE) // STEP]
    return (_best_lag(piece, envelope(recording))[0] - start) * STEP


def window_lags(render, recording, offset, search=480, window=4800, min_rms=0.003):
    """For every `window` frames of the render that sound (RMS above
    `min_rms` of full scale): (frame, lag, match) where the envelope of the
    recording matches the render's best within `search` frames of `offset`,
    lag the recording's frame minus the render's (to STEP frames), match the
    normalized cross-correlation there (None, 0 past the recording's end)."""
    r, c = envelope(render), envelope(recording)
    w, k, off = window // STEP, search // STEP, offset // STEP
    out = []
    for start in range(0, len(r) - w, w):
        piece = r[start:start + w]
        if np.sqrt(np.mean(piece ** 2)) < min_rms:
            continue
        lo, hi = start + off - k, start + off + k + w
        if lo < 0 or hi > len(c):
            out.append((start * STEP, None, 0.0))
            continue
        at, match = _best_lag(piece, c[lo:hi])
        out.append((start * STEP, (lo + at - start) * STEP, match))
    return out
