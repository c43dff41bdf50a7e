"""What a player's voice goes through before the recogniser hears it, made here: a room's
reverberation, a headset's or microphone's colouring and band limit, Opus at game bitrates, and
level. None of them moves a sample in time (the reverberation's direct path stays at lag 0, the
codec's delay is taken off), so a training utterance's labels stay where they were.
"""
import ctypes
import math

import numpy as np

RATE = 16000
REVERB_SHARE = 0.3
COLOUR_SHARE = 0.6
PHONE_SHARE = 0.2          # of the coloured: a telephone band, 300-3400 Hz
OPUS_SHARE = 0.25
OPUS_BITRATES = [8000, 12000, 16000, 24000, 32000]


def reverb(x, rng, nprng):
    """x in a room: an impulse response of exponentially decaying noise (RT60 0.15-0.7 s) after the
    direct path and a few early reflections, at the same power."""
    rt60 = rng.uniform(0.15, 0.7)
    n = int(min(0.6, rt60) * RATE)
    t = np.arange(n) / RATE
    h = nprng.standard_normal(n) * np.exp(-6.9 * t / rt60)
    h[:int(0.002 * RATE)] = 0.0
    h *= rng.uniform(0.2, 0.8) / (np.sqrt(np.sum(h ** 2)) + 1e-12)
    for _ in range(rng.randint(1, 4)):
        h[rng.randrange(int(0.003 * RATE), int(0.03 * RATE))] += rng.uniform(-0.5, 0.5)
    h[0] = 1.0
    size = 1 << int(math.ceil(math.log2(len(x) + n)))
    y = np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(h, size), size)[:len(x)]
    return y * math.sqrt(np.mean(x ** 2) / (np.mean(y ** 2) + 1e-12))


def colour(x, rng):
    """A microphone's and headset's response: a high-pass (80-300 Hz), a band limit (3.4-8 kHz;
    some a telephone's 300-3400 Hz), a tilt and two to four broad peaks or dips of up to 8 dB."""
    size = 1 << int(math.ceil(math.log2(max(2, len(x)))))
    f = np.fft.rfftfreq(size, 1.0 / RATE)
    f[0] = 1.0
    if rng.random() < PHONE_SHARE:
        low, high = rng.uniform(250, 350), rng.uniform(3200, 3600)
    else:
        low, high = rng.uniform(80, 300), rng.uniform(3400, 8000)
    gain_db = rng.uniform(-4, 4) * np.log2(f / 1000.0)
    for _ in range(rng.randint(2, 4)):
        centre, width = math.exp(rng.uniform(math.log(200), math.log(6000))), rng.uniform(0.3, 1.2)
        gain_db += rng.uniform(-8, 8) * np.exp(-0.5 * (np.log2(f / centre) / width) ** 2)
    g = 10 ** (gain_db / 20.0)
    g /= (1.0 + (low / f) ** 4) ** 0.5          # second-order-like slopes either side
    g /= (1.0 + (f / high) ** 8) ** 0.5
    y = np.fft.irfft(np.fft.rfft(x, size) * g, size)[:len(x)]
    return y * math.sqrt(np.mean(x ** 2) / (np.mean(y ** 2) + 1e-12))


class _Opus:
    APPLICATION_VOIP, SET_BITRATE, GET_LOOKAHEAD = 2048, 4002, 4027

    def __init__(self):
        self.lib = ctypes.CDLL("libopus.so.0")
        self.lib.opus_encoder_create.restype = ctypes.c_void_p
        self.lib.opus_decoder_create.restype = ctypes.c_void_p
        self.lib.opus_encode.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int16), ctypes.c_int,
                                         ctypes.c_char_p, ctypes.c_int32]
        self.lib.opus_decode.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32,
                                         ctypes.POINTER(ctypes.c_int16), ctypes.c_int, ctypes.c_int]
        self.lib.opus_encoder_destroy.argtypes = [ctypes.c_void_p]
        self.lib.opus_decoder_destroy.argtypes = [ctypes.c_void_p]

    def round_trip(self, x, bitrate):
        """x (int16 scale) encoded at bitrate in 20 ms frames and decoded, the codec's delay taken
        off: as long as x."""
        err = ctypes.c_int(0)
        enc = self.lib.opus_encoder_create(RATE, 1, self.APPLICATION_VOIP, ctypes.byref(err))
        dec = self.lib.opus_decoder_create(RATE, 1, ctypes.byref(err))
        if not enc or not dec:
            raise RuntimeError("opus cannot start")
        self.lib.opus_encoder_ctl(ctypes.c_void_p(enc), self.SET_BITRATE, ctypes.c_int(bitrate))
        look = ctypes.c_int(0)
        self.lib.opus_encoder_ctl(ctypes.c_void_p(enc), self.GET_LOOKAHEAD, ctypes.byref(look))
        frame = RATE // 50
        pcm = np.clip(np.round(x), -32768, 32767).astype(np.int16)
        total = len(pcm) + look.value
        pcm = np.concatenate([pcm, np.zeros(-(-total // frame) * frame - len(pcm), dtype=np.int16)])
        out = np.zeros(len(pcm), dtype=np.int16)
        packet = ctypes.create_string_buffer(1500)
        for at in range(0, len(pcm), frame):
            chunk = np.ascontiguousarray(pcm[at:at + frame])
            n = self.lib.opus_encode(enc, chunk.ctypes.data_as(ctypes.POINTER(ctypes.c_int16)), frame, packet, 1500)
            if n < 0:
                raise RuntimeError("opus_encode %d" % n)
            got = np.zeros(frame, dtype=np.int16)
            m = self.lib.opus_decode(dec, packet, n, got.ctypes.data_as(ctypes.POINTER(ctypes.c_int16)), frame, 0)
            if m != frame:
                raise RuntimeError("opus_decode %d" % m)
            out[at:at + frame] = got
        self.lib.opus_encoder_destroy(enc)
        self.lib.opus_decoder_destroy(dec)
        return out[look.value:look.value + len(x)].astype(np.float64)


_opus = None


def opus(x, rng):
    global _opus
    if _opus is None:
        _opus = _Opus()
    return _opus.round_trip(x, rng.choice(OPUS_BITRATES))


def channel(x, rng, nprng):
    """The room's part: reverberation for some utterances (before noise is mixed in)."""
    return reverb(x, rng, nprng) if rng.random() < REVERB_SHARE else x


def device(x, rng):
    """The device's part, after the noise: colouring and band limit, then the codec for some."""
    if rng.random() < COLOUR_SHARE:
        x = colour(x, rng)
    if rng.random() < OPUS_SHARE:
        x = opus(x, rng)
    return x


# ---------------------------------------------------------------------------------------------
# A formant warp that keeps the pitch: the spectral envelope moved along the frequency axis, frame
# by frame, the harmonics left where they are.

WARP_HOP = 80                   # 5 ms frames
WARP_WINDOW = 400               # 25 ms analysis window
WARP_BLOCK = 1024               # a frame and its filter's response either side, overlap-added
WARP_ORDER = 20                 # the all-pole envelope that is moved


def _frames(x, hop, width):
    """Frames of x centred on hop * i, i = 0 .. len(x) // hop."""
    count = len(x) // hop + 1
    padded = np.concatenate([np.zeros(width // 2), x, np.zeros(width // 2 + hop)])
    return padded[np.arange(count)[:, None] * hop + np.arange(width)[None, :]]


def _levinson(r, order):
    """Prediction polynomials a (a[:, 0] = 1) of autocorrelations r (frames, lags)."""
    a = np.zeros((len(r), order + 1))
    a[:, 0] = 1.0
    e = r[:, 0].copy()
    for i in range(1, order + 1):
        acc = r[:, i] + np.sum(a[:, 1:i] * r[:, i - 1:0:-1], axis=1)
        k = -acc / e
        a[:, 1:i] = a[:, 1:i] + k[:, None] * a[:, i - 1:0:-1]
        a[:, i] = k
        e = e * (1.0 - k * k)
    return a


def formant_warp(x, factor):
    """x with its spectral envelope (formants) moved by `factor` along the frequency axis and its
    pitch and timing kept: per 5 ms frame (a 25 ms window) a zero-phase filter of the envelope's
    gain at f / factor over its gain at f (an all-pole envelope of order WARP_ORDER), overlap-added."""
    n = len(x)
    if n < WARP_WINDOW or abs(factor - 1.0) < 1e-3:
        return x
    window = np.hanning(WARP_WINDOW)
    fr = _frames(x, WARP_HOP, WARP_WINDOW) * window
    r = np.fft.irfft(np.abs(np.fft.rfft(fr, WARP_BLOCK)) ** 2, WARP_BLOCK)[:, :WARP_ORDER + 1]
    r = r * np.exp(-0.5 * (2.0 * math.pi * 40.0 * np.arange(WARP_ORDER + 1) / RATE) ** 2)
    r[:, 0] = r[:, 0] * 1.0001 + 1e-6
    a = _levinson(r, WARP_ORDER)
    inverse = np.abs(np.fft.rfft(a, WARP_BLOCK, axis=1))          # 1 / the envelope's gain
    bins = np.arange(inverse.shape[1])
    source = np.minimum(bins / factor, bins[-1])
    lo = np.floor(source).astype(np.int64)
    hi = np.minimum(lo + 1, bins[-1])
    w = source - lo
    moved = inverse[:, lo] * (1.0 - w) + inverse[:, hi] * w        # 1 / the gain at f / factor
    gain = inverse / np.maximum(moved, 1e-9)
    # The windowed frame in the middle of the block, so the filter's response either side of it
    # stays inside the block.
    offset = (WARP_BLOCK - WARP_WINDOW) // 2
    block = np.zeros((len(fr), WARP_BLOCK))
    block[:, offset:offset + WARP_WINDOW] = fr
    y_frames = np.fft.irfft(np.fft.rfft(block, axis=1) * gain, WARP_BLOCK, axis=1)
    span = -(-WARP_BLOCK // WARP_HOP)
    frames = len(fr)
    hops = np.zeros((frames + span, WARP_HOP))
    tails = np.concatenate([y_frames, np.zeros((frames, span * WARP_HOP - WARP_BLOCK))], axis=1)
    tails = tails.reshape(frames, span, WARP_HOP)
    for j in range(span):
        hops[j:j + frames] += tails[:, j]
    # Frame i's window starts at i * hop - window / 2 in x; its block at i * hop - window / 2 - offset.
    y = hops.reshape(-1)
    start = offset + WARP_WINDOW // 2
    y = y[start:start + n] / (np.sum(window) / WARP_HOP)
    return y * math.sqrt(np.mean(x ** 2) / (np.mean(y ** 2) + 1e-12))
