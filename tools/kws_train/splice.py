"""Words in the recorded prompts' speaker's own voice that she never said: each made by joining
pieces of her recordings, phone to phone, as a diphone synthesizer joins its units.

The bank holds the training prompts' audio (wideband, voices.prompt_audio) with each phone's span,
placed by aligning the phones of their words with a trained network (kws_train.py, splice bank).
A word of phones p1 .. pn is n - 1 diphones: the piece from the middle of p(i) to the middle of
p(i+1), cut from a place where she said p(i) and then p(i+1) (the first piece from p1's start, the
last to pn's end). A pair she never said joined is the end of one p(i) and the start of another
p(i+1). At each join the next piece is shifted by up to 5 ms to where its waveform best continues
the last (as a pitch-synchronous join lines up the periods), brought to the level of what it
continues, and cross-faded over 5 ms.
"""
import numpy as np

import phones

RATE = 16000
FADE = 80          # samples of each cross-fade (5 ms)
SEEK = 80          # samples a piece may be shifted by to line up with the last (5 ms)
LEVEL_DB = 6.0     # how far a piece's level may be moved at a join


class Bank:
    """The training prompts' audio and phone spans: audio [samples], spans [[(phone, first,
    end)]] in the audio's samples."""

    def __init__(self, audio, spans):
        self.audio = audio
        self.spans = spans
        self.pairs = {}     # (p, q) -> [(utterance, index of p)] where q follows p with no pause
        self.single = {}    # p -> [(utterance, index)]
        for u, s in enumerate(spans):
            for i, (p, first, end) in enumerate(s):
                if p == phones.SIL or end - first < 2 * FADE:
                    continue
                self.single.setdefault(p, []).append((u, i))
                if i + 1 < len(s) and s[i + 1][0] != phones.SIL and s[i + 1][1] == end \
                        and s[i + 1][2] - s[i + 1][1] >= 2 * FADE:
                    self.pairs.setdefault((p, s[i + 1][0]), []).append((u, i))

    def can_say(self, seq):
        return all(p in self.single for p in seq)


def _middle(span):
    return (span[1] + span[2]) // 2


def _piece(bank, u, i, j, first_whole, last_whole):
    """Phones i .. j of utterance u's spans as a piece: from phone i's start (first_whole) or its
    middle, to phone j's end (last_whole) or its middle."""
    s = bank.spans[u]
    lo = s[i][1] if first_whole else _middle(s[i])
    hi = s[j][2] if last_whole else _middle(s[j])
    ph = [(p, max(lo, a), min(hi, b)) for p, a, b in s[i:j + 1]]
    return (u, lo, hi, ph)


def _pieces(bank, seq, rng):
    """The stretches of recorded audio that say seq, in order: [(utterance, first, end, phones
    [(phone, first, end)] in the utterance's samples)]: a diphone for each pair of seq, or where
    she never said the pair, the second half of one phone and the first half of another."""
    n = len(seq)
    if n == 1:
        u, i = bank.single[seq[0]][rng.randrange(len(bank.single[seq[0]]))]
        return [_piece(bank, u, i, i, True, True)]
    out = []
    for i in range(n - 1):
        first, last = i == 0, i == n - 2
        pair = bank.pairs.get((seq[i], seq[i + 1]))
        if pair:
            u, j = pair[rng.randrange(len(pair))]
            out.append(_piece(bank, u, j, j + 1, first, last))
        else:
            u, j = bank.single[seq[i]][rng.randrange(len(bank.single[seq[i]]))]
            out.append(_piece(bank, u, j, j, first, True))
            u, j = bank.single[seq[i + 1]][rng.randrange(len(bank.single[seq[i + 1]]))]
            out.append(_piece(bank, u, j, j, True, last))
    return _merge(out)


def _merge(out):
    """A piece that continues the last one's recording where it ended becomes part of it."""
    merged = []
    for piece in out:
        if merged and merged[-1][0] == piece[0] and merged[-1][2] == piece[1]:
            u, first, _, ph = merged[-1]
            merged[-1] = (u, first, piece[2], ph + piece[3])
        else:
            merged.append(piece)
    return merged


def _rms(x):
    return float(np.sqrt(np.mean(x * x) + 1e-9))


def _join(y, z):
    """z after y: z shifted by up to SEEK samples to line up with y's last samples, brought to
    y's level there, and cross-faded over FADE samples. (joined, where z's first sample of its
    own went)."""
    if len(y) < FADE + SEEK or len(z) < FADE + 2 * SEEK:
        return np.concatenate([y, z]), len(y)
    tail = y[-FADE:]
    best, shift = -np.inf, 0
    for d in range(0, 2 * SEEK + 1, 2):
        seg = z[d:d + FADE]
        score = float(np.dot(tail, seg)) / (_rms(seg) * FADE + 1e-9)
        if score > best:
            best, shift = score, d
    z = z[shift:]
    gain = _rms(y[-2 * FADE:]) / _rms(z[:2 * FADE])
    gain = min(10 ** (LEVEL_DB / 20.0), max(10 ** (-LEVEL_DB / 20.0), gain))
    z = z * gain
    w = np.linspace(0.0, 1.0, FADE)
    out = np.concatenate([y[:-FADE], y[-FADE:] * (1.0 - w) + z[:FADE] * w, z[FADE:]])
    return out, len(y) - FADE - shift


def say(bank, seq, rng):
    """seq (phone indices) in her voice: (samples, [(phone, first, end)]) or None when a phone of
    seq is not in the bank."""
    if not seq or not bank.can_say(seq):
        return None
    y = np.zeros(0)
    spans = []
    for u, first, end, ph in _pieces(bank, seq, rng):
        piece = bank.audio[u][first:end]
        if len(y):
            y, at = _join(y, piece)
        else:
            y, at = piece.copy(), 0
        spans += [(p, max(0, at + a - first), max(0, at + b - first)) for p, a, b in ph]
    # Each phone ends where the next starts (a join's shift may leave them overlapping or apart).
    fixed = []
    for i, (p, a, b) in enumerate(spans):
        a = fixed[-1][2] if fixed else a
        b = spans[i + 1][1] if i + 1 < len(spans) else min(b, len(y))
        if b > a:
            fixed.append((p, a, b))
    return y, fixed
