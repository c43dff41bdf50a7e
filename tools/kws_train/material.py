"""Speech material for the keyword model, made on this machine: espeak-ng speaks the keywords and
sentences without them in many voices, speeds and pitches; noise made here (white, pink, brown,
hum, rumble, babble of other voices) is mixed in at several levels.

Two sets that share no voice (accent and variant) and no pitch:
- "train": utterances of a keyword between sentence pieces spoken apart (so that every frame's
  label is known exactly), lone keywords, and sentences without a keyword; noise at random levels.
- "heldout" (the benchmark's): each keyword spoken inside a sentence in one breath, and sentences
  without a keyword strung into long streams, every one clean and at 10 dB SNR.

Every random choice comes from seeded generators: the same arguments give the same material.
"""
import math
import os
import random
import subprocess

import numpy as np

RATE = 16000
KEYWORDS = ["grenade", "regroup", "ambush"]

TRAIN_ACCENTS = ["en-us", "en", "en-gb-x-rp", "en-gb-scotland", "en-029", "en-gb-x-gbclan"]
HELDOUT_ACCENTS = ["en-us-nyc", "en-gb-x-gbcwmd"]
TRAIN_VARIANTS = ["", "m1", "m2", "m3", "m4", "m5", "m6", "f1", "f2", "f3", "f4", "croak", "klatt", "klatt2",
                  "Alex", "Andy", "annie", "aunty", "boris", "david", "ed", "edward", "grandpa", "iven", "john",
                  "linda", "max", "michel", "norbert", "paul", "quincy", "rob", "robert", "steph", "travis",
                  "victor", "zac", "Gene", "Lee", "Mr serious", "Storm", "adam", "belinda", "benjamin"]
HELDOUT_VARIANTS = ["m7", "m8", "f5", "klatt3", "Andrea", "Denis", "Hugo", "Jacky", "Michael", "caleb", "grandma",
                    "iven2", "kaukovalta", "steph2", "shelby", "antonio"]
TRAIN_PITCHES = [18, 30, 42, 54, 66, 78]
HELDOUT_PITCHES = [24, 36, 48, 60, 72]

# Words for the sentences; every fourth is kept for the held-out sentences only. None sounds like
# a keyword ("grenade", "regroup", "ambush").
WORDS = """the a to of and in is it you that he was for on are with as they be at one have this from
or had by hot word but what some we can out other were all there when up use your how said an each
she which do their time if will way about many then them write would like so these her long make
thing see him two has look more day could go come did number sound no most people my over know
water than call first who may down side been now find any new work part take get place made live
where after back little only round man year came show every good me give our under name very
through just form sentence great think say help low line differ turn cause much mean before move
right boy old too same tell does set three want air well also play small end put home read hand
port large spell add even land here must big high such follow act why ask men change went light
kind off need house picture try us again animal point mother world near build self earth father
head stand own page should country found answer school plant study still learn food sun four
between state keep eye never last let thought city tree cross farm hard start might story saw far
sea draw left late run while press close night real life few north open seem together next white
children begin got walk example ease paper group always music those both mark often letter until
mile river car feet care second book carry took science eat room friend began idea fish mountain
stop once base hear horse cut sure watch color face wood main enough plain girl usual young ready
above ever red list though feel talk bird soon body dog family direct pose leave song measure door
product black short numeral class wind question happen complete ship area half rock order fire
south problem piece told knew pass since top whole king space heard best hour better true during
hundred five remember step early hold west ground interest reach fast verb sing listen six table
travel less morning ten simple several vowel toward war lay against pattern slow center love
person money serve appear road map rain rule govern pull cold notice voice unit power town fine
certain fly fall lead cry dark machine note wait plan figure star box noun field rest correct able
pound done beauty drive stood contain front teach week final gave green quick develop ocean warm
free minute strong special mind behind clear tail produce fact street inch multiply nothing course
stay wheel full force blue object decide surface deep moon island foot system busy test record
boat common gold possible plane stead dry wonder laugh thousand ago ran check game shape equate
miss brought heat snow tire bring yes distant fill east paint language among bridge radio squad
tower tunnel bunker supply medic flank sniper cover armor vehicle engine target signal window
ladder gate wall roof corner alley market station harbor valley canyon desert forest village
group bush push brigade parade grey aid renew ambulance soup grew regular renegade blade bus
ground grade raid green regret recruit embassy amber rush crush bread shade proof loop
""".split()
for _k in KEYWORDS:
    assert _k not in WORDS
TRAIN_WORDS = [w for i, w in enumerate(WORDS) if i % 4 != 3]
HELDOUT_WORDS = WORDS


def sentence(rng, words, lo, hi):
    return " ".join(rng.choice(words) for _ in range(rng.randint(lo, hi)))


def voice_name(accent, variant):
    return accent + ("+" + variant if variant else "")


class Voice:
    def __init__(self, rng, accents, variants, pitches):
        self.name = voice_name(rng.choice(accents), rng.choice(variants))
        self.speed = rng.randint(125, 215)
        self.pitch = rng.choice(pitches)


def speak(text, voice):
    """espeak-ng's speech at 16 kHz as float samples (int16 scale); sox resamples."""
    es = subprocess.Popen(["espeak-ng", "-v", voice.name, "-s", str(voice.speed), "-p", str(voice.pitch), "--stdout",
                           text], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = subprocess.run(["sox", "-R", "-q", "-t", "wav", "-", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c",
                          "1", "-"], stdin=es.stdout, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    es.stdout.close()
    es.wait()
    return np.frombuffer(out.stdout, dtype=np.int16).astype(np.float64)


def trim(x, floor_db=-40.0):
    """x without the leading and trailing silence (10 ms frames below floor_db of the peak frame)."""
    n = len(x) // 160
    if n == 0:
        return x
    e = np.array([np.mean(x[i * 160:(i + 1) * 160] ** 2) for i in range(n)]) + 1e-9
    on = np.nonzero(10 * np.log10(e / e.max()) > floor_db)[0]
    if len(on) == 0:
        return x[:0]
    return x[on[0] * 160:(on[-1] + 1) * 160]


def active(x, floor_db=-35.0):
    """Per 10 ms frame: True where speech is (energy within floor_db of the loudest frame)."""
    n = len(x) // 160
    e = np.array([np.mean(x[i * 160:(i + 1) * 160] ** 2) for i in range(n)]) + 1e-9
    return 10 * np.log10(e / e.max()) > floor_db


# ---------------------------------------------------------------------------------------------
# Noise, made here.

def coloured(rng, n, exponent):
    """Gaussian noise of power spectrum 1/f^exponent, unit RMS."""
    spec = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(len(spec), dtype=np.float64)
    f[0] = 1.0
    spec /= f ** (exponent / 2.0)
    spec[0] = 0
    y = np.fft.irfft(spec, n)
    return y / (np.sqrt(np.mean(y ** 2)) + 1e-12)


def hum(rng, n):
    t = np.arange(n) / RATE
    base = rng.choice([50.0, 60.0])
    y = sum(rng.uniform(0.2, 1.0) / k * np.sin(2 * np.pi * base * k * t + rng.uniform(0, 6.3)) for k in range(1, 8))
    y = y + 0.3 * rng.standard_normal(n)
    return y / (np.sqrt(np.mean(y ** 2)) + 1e-12)


def rumble(rng, n):
    """Engine-like: brown noise under a slowly swinging tone with harmonics."""
    t = np.arange(n) / RATE
    f0 = rng.uniform(30, 90) * (1 + 0.1 * np.sin(2 * np.pi * rng.uniform(0.1, 0.5) * t))
    phase = 2 * np.pi * np.cumsum(f0) / RATE
    y = sum(np.sin(k * phase) / k for k in range(1, 6)) + 2 * coloured(rng, n, 2.0)
    return y / (np.sqrt(np.mean(y ** 2)) + 1e-12)


class Babble:
    """A pool of sentences in other voices; babble is three to six of them at once."""

    def __init__(self, seed, accents, variants, pitches, words, count=24):
        rng = random.Random(seed)
        self.clips = []
        for _ in range(count):
            v = Voice(rng, accents, variants, pitches)
            x = trim(speak(sentence(rng, words, 10, 18), v))
            self.clips.append(x / (np.sqrt(np.mean(x ** 2)) + 1e-12))

    def make(self, rng, n):
        y = np.zeros(n)
        for _ in range(rng.randint(3, 6)):
            c = self.clips[rng.randrange(len(self.clips))]
            reps = np.tile(c, n // len(c) + 2)
            at = rng.randrange(len(c))
            y += reps[at:at + n] * rng.uniform(0.5, 1.0)
        return y / (np.sqrt(np.mean(y ** 2)) + 1e-12)


def noise(kind, rng, nprng, n, babble):
    if kind == "white":
        return nprng.standard_normal(n)
    if kind == "pink":
        return coloured(nprng, n, 1.0)
    if kind == "brown":
        return coloured(nprng, n, 2.0)
    if kind == "hum":
        return hum(nprng, n)
    if kind == "rumble":
        return rumble(nprng, n)
    if kind == "babble":
        return babble.make(rng, n)
    if kind == "pink+babble":
        y = coloured(nprng, n, 1.0) + babble.make(rng, n)
        return y / np.sqrt(2.0)
    raise ValueError(kind)


def mix(speech, mask, noise_unit, snr_db):
    """speech plus noise scaled to snr_db against the speech's power where mask holds."""
    frames = np.repeat(mask, 160)
    frames = np.concatenate([frames, np.zeros(len(speech) - len(frames), dtype=bool)])
    power = np.mean(speech[frames] ** 2) if frames.any() else np.mean(speech ** 2)
    return speech + noise_unit * math.sqrt(power / 10 ** (snr_db / 10.0))


def to_int16(x):
    return np.clip(np.round(x), -32768, 32767).astype(np.int16)


def write_wav(path, x):
    data = to_int16(x).tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little"))
        f.write((1).to_bytes(2, "little") + (1).to_bytes(2, "little") + RATE.to_bytes(4, "little"))
        f.write((RATE * 2).to_bytes(4, "little") + (2).to_bytes(2, "little") + (16).to_bytes(2, "little"))
        f.write(b"data" + len(data).to_bytes(4, "little") + data)


def silence(rng, lo_ms, hi_ms):
    return np.zeros(int(rng.uniform(lo_ms, hi_ms) * 16))


def log_mel(x):
    """40 log mel energies per 10 ms frame (25 ms windows), each band's mean removed."""
    n = 1 + max(0, (len(x) - 400) // 160)
    x = np.concatenate([x, np.zeros(400)])
    frames = np.stack([x[i * 160:i * 160 + 400] for i in range(n)]) * np.hamming(400)
    power = np.abs(np.fft.rfft(frames, 512)) ** 2
    mel = lambda f: 1127.0 * np.log(1.0 + f / 700.0)
    edges = 700.0 * (np.exp(np.linspace(mel(100.0), mel(7600.0), 42) / 1127.0) - 1.0)
    bins = np.fft.rfftfreq(512, 1.0 / RATE)
    bank = np.zeros((40, len(bins)))
    for b in range(40):
        lo, mid, hi = edges[b], edges[b + 1], edges[b + 2]
        bank[b] = np.clip(np.minimum((bins - lo) / (mid - lo), (hi - bins) / (hi - mid)), 0, None)
    y = np.log(power @ bank.T + 1e-3)
    return y - y.mean(0)


def locate(word, speech):
    """Where the word (spoken alone) lies in the speech (the same voice saying it inside a
    sentence): (first, end) frames by subsequence dynamic time warping of log mel frames, each word
    frame taking 0, 1 or 2 speech frames."""
    a, b = log_mel(word), log_mel(speech)
    a /= np.linalg.norm(a, axis=1, keepdims=True) + 1e-9
    b /= np.linalg.norm(b, axis=1, keepdims=True) + 1e-9
    cost = 1.0 - a @ b.T
    n, m = cost.shape
    inf = 1e18
    d = cost[0].copy()
    start = np.arange(m)
    for i in range(1, n):
        stay = d + 0.3
        one = np.concatenate([[inf], d[:-1]])
        two = np.concatenate([[inf, inf], d[:-2]]) + 0.15
        choice = np.argmin(np.stack([stay, one, two]), axis=0)
        prev = np.arange(m) - choice
        ok = prev >= 0
        prev = np.where(ok, prev, 0)
        d = np.where(ok, np.stack([stay, one, two])[choice, np.arange(m)], inf) + cost[i]
        start = start[prev]
    end = int(np.argmin(d))
    return int(start[end]), end + 1


# ---------------------------------------------------------------------------------------------
# Training utterances: segments of known class. Classes: 0 silence, 1 other speech, then per
# keyword its states (the caller splits the keyword segment).

SIL, SPEECH = 0, 1
TRAIN_NOISES = ["white", "pink", "brown", "hum", "rumble", "babble"]


def train_utterance(index, seed, babble, kind):
    """One utterance: (samples, [(first_sample, end_sample, class)] where class is SIL, SPEECH or
    ("kw", k)), with noise mixed in. kind: "keyword" or "speech"."""
    rng = random.Random(seed * 1000003 + index)
    nprng = np.random.default_rng(seed * 1000003 + index)
    v = Voice(rng, TRAIN_ACCENTS, TRAIN_VARIANTS, TRAIN_PITCHES)
    pieces = [(silence(rng, 150, 900), SIL)]
    if kind == "keyword":
        k = index % len(KEYWORDS)
        form = rng.random()
        if form < 0.35:
            # In one breath with a sentence: the keyword's place found by aligning it spoken alone.
            text = [sentence(rng, TRAIN_WORDS, 1, 5)] if rng.random() < 0.8 else []
            text.append(KEYWORDS[k])
            if rng.random() < 0.6 or len(text) == 1:
                text.append(sentence(rng, TRAIN_WORDS, 1, 5))
            whole = trim(speak(" ".join(text), v))
            first, end = locate(trim(speak(KEYWORDS[k], v)), whole)
            act = active(whole)
            pieces.append((whole, ("sentence", k, first, end, act)))
        else:
            # Spoken apart from the sentence pieces around it (or alone): every label exact.
            pre = post = None
            if form < 0.75:
                pre = trim(speak(sentence(rng, TRAIN_WORDS, 1, 6), v)) if rng.random() < 0.8 else None
                post = trim(speak(sentence(rng, TRAIN_WORDS, 1, 6), v)) if rng.random() < 0.6 else None
            word = trim(speak(KEYWORDS[k], v))
            if pre is not None:
                pieces += [(pre, SPEECH), (silence(rng, 0, 250), SIL)]
            pieces.append((word, ("kw", k)))
            if post is not None:
                pieces += [(silence(rng, 0, 250), SIL), (post, SPEECH)]
    else:
        pieces.append((trim(speak(sentence(rng, TRAIN_WORDS, 3, 14), v)), SPEECH))
    pieces.append((silence(rng, 150, 900), SIL))
    x = np.concatenate([p for p, _ in pieces])
    x *= 10 ** (rng.uniform(-14, 0) / 20.0)
    segments = []
    at = 0
    for p, c in pieces:
        if isinstance(c, tuple) and c[0] == "sentence":
            _, k, first, end, act = c
            for i, a in enumerate(act):
                if first <= i < end:
                    continue
                segments.append((at + i * 160, at + (i + 1) * 160, SPEECH if a else SIL))
            segments.append((at + first * 160, at + end * 160 + 240, ("kw", k)))
        # Speech pieces: their quiet frames are silence.
        elif c == SPEECH and len(p) >= 160:
            act = active(p)
            for i, a in enumerate(act):
                segments.append((at + i * 160, at + (i + 1) * 160, SPEECH if a else SIL))
        else:
            segments.append((at, at + len(p), c))
        at += len(p)
    mask = active(x)
    level = rng.random()
    if level > 0.2:
        snr = rng.choice([25, 20, 15, 10, 5, 0]) + rng.uniform(-2, 2)
        x = mix(x, mask, noise(rng.choice(TRAIN_NOISES), rng, nprng, len(x), babble), snr)
    floor = rng.choice([0.0, 3.0, 10.0, 30.0])
    x = x + floor * nprng.standard_normal(len(x))
    return x, segments


# ---------------------------------------------------------------------------------------------
# Held-out material: (file, condition, kind, keyword, seconds) rows.

CONDITIONS = [("clean", None), ("snr10", 10.0)]


def heldout_keyword(index, seed, babble):
    rng = random.Random(seed * 1000003 + index)
    nprng = np.random.default_rng(seed * 1000003 + index)
    v = Voice(rng, HELDOUT_ACCENTS, HELDOUT_VARIANTS, HELDOUT_PITCHES)
    k = index % len(KEYWORDS)
    form = rng.random()
    words = HELDOUT_WORDS
    if form < 0.2:
        text = KEYWORDS[k]
    elif form < 0.6:
        text = sentence(rng, words, 1, 5) + " " + KEYWORDS[k]
    elif form < 0.8:
        text = KEYWORDS[k] + " " + sentence(rng, words, 1, 5)
    else:
        text = sentence(rng, words, 1, 4) + " " + KEYWORDS[k] + " " + sentence(rng, words, 1, 4)
    x = np.concatenate([silence(rng, 800, 1200), trim(speak(text, v)), silence(rng, 800, 1200)])
    return k, text, v, x, rng, nprng


def heldout_stream(index, seed, seconds):
    """About `seconds` of sentences without a keyword, one voice each, with pauses between."""
    rng = random.Random(seed * 1000003 + 7777 + index)
    nprng = np.random.default_rng(seed * 1000003 + 7777 + index)
    parts = [silence(rng, 800, 1200)]
    total = len(parts[0])
    while total < seconds * RATE:
        v = Voice(rng, HELDOUT_ACCENTS, HELDOUT_VARIANTS, HELDOUT_PITCHES)
        parts += [trim(speak(sentence(rng, HELDOUT_WORDS, 4, 16), v)), silence(rng, 200, 1200)]
        total += len(parts[-1]) + len(parts[-2])
    return np.concatenate(parts), rng, nprng


def heldout_conditions(x, rng, nprng, babble):
    """The clean form (a faint noise floor) and the 10 dB form (pink noise and babble)."""
    mask = active(x)
    n = nprng.standard_normal(len(x))
    noisy = mix(x, mask, noise("pink+babble", rng, nprng, len(x), babble), 10.0)
    return {"clean": x + 3.0 * n, "snr10": noisy + 3.0 * n}
