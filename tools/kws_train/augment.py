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
