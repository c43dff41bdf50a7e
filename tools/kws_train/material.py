"""Speech material for the keyword model, made on this machine: espeak-ng speaks the keywords and
sentences without them in many voices, speeds and pitches; noise made here (white, pink, brown,
hum, rumble, babble of other voices) is mixed in at several levels.

Two sets that share no voice (accent and variant) and no pitch:
- "train": utterances of a keyword in one breath with a sentence (espeak-ng tells where each word
  starts), between sentence pieces spoken apart, or alone, and sentences without a keyword; half
  of it in voices made from the training variants (make_voices); speech stretched by resampling;
  noise at random levels.
- "heldout" (the benchmark's): each keyword spoken inside a sentence in one breath, and sentences
  without a keyword strung into long streams, every one clean and at 10 dB SNR.

Every random choice comes from seeded generators: the same arguments give the same material.
"""
import ctypes
import math
import os
import random
import shutil
import subprocess

import numpy as np

import accent
import augment
import phones
import splice
import voices

RATE = 16000
KEYWORDS = ["grenade", "regroup", "ambush"]
# The keyword of each training utterance in turn (indices into KEYWORDS): "regroup", the hardest to
# tell from ordinary speech, in every second one.
KEYWORD_TURNS = [0, 1, 2, 1]

TRAIN_ACCENTS = ["en-us", "en", "en-gb-x-rp", "en-gb-scotland", "en-029", "en-gb-x-gbclan"]
HELDOUT_ACCENTS = ["en-us-nyc", "en-gb-x-gbcwmd"]
TRAIN_VARIANTS = ["", "m1", "m2", "m3", "m4", "m5", "m6", "f1", "f2", "f3", "f4", "croak", "klatt", "klatt2",
                  "Alex", "Andy", "annie", "aunty", "boris", "david", "ed", "edward", "grandpa", "iven", "john",
                  "linda", "max", "michel", "norbert", "paul", "quincy", "rob", "robert", "steph", "travis",
                  "victor", "zac", "Gene", "Lee", "Mr serious", "Storm", "adam", "belinda", "benjamin", "Alicia",
                  "AnxiousAndy", "Demonic", "Diogo", "Gene2", "Henrique", "Marco", "Mario", "Mike", "Nguyen",
                  "RicishayMax", "RicishayMax2", "RicishayMax3", "Tweaky", "UniRobot", "anika", "anikaRobot",
                  "announcer", "edward2", "fast", "gustave", "iven3", "iven4", "klatt4", "klatt5", "klatt6", "marcelo",
                  "miguel", "pablo", "pedro", "robosoft", "robosoft2", "robosoft3", "robosoft4", "robosoft5",
                  "robosoft6", "robosoft7", "robosoft8", "sandro", "steph3"]
HELDOUT_VARIANTS = ["m7", "m8", "f5", "klatt3", "Andrea", "Denis", "Hugo", "Jacky", "Michael", "caleb", "grandma",
                    "iven2", "kaukovalta", "steph2", "shelby", "antonio"]
# The held-out variants that are women's voices (espeak-ng's "gender female", and shelby): the
# benchmark's espeak_female family.
HELDOUT_FEMALE_VARIANTS = ["f5", "Andrea", "grandma", "steph2", "shelby"]
assert set(HELDOUT_FEMALE_VARIANTS) <= set(HELDOUT_VARIANTS)
HELDOUT_PITCHES = [24, 36, 48, 60, 72]
# Training pitches keep at least 4 away from every held-out one.
TRAIN_PITCHES = [p for p in range(10, 91) if min(abs(p - h) for h in HELDOUT_PITCHES) >= 4]
# Training speech is also played faster or slower by resampling (every formant moves with the
# pitch): the vocal tracts between espeak-ng's voices.
TRAIN_STRETCH = (0.88, 1.14)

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
# Words only the training utterances say: more that share sounds with a keyword (the development
# utterances, which set the thresholds, keep to TRAIN_WORDS: speech as a game hears it).
TRAIN_ONLY_WORDS = """retreat relay reload request repeat report return regard region regain regent recoup reroute
troop scoop droop grope grapes gruel recap rebuild review remote reduce refuse arcade lemonade barricade
cascade crusade blockade remade granite gradient invade persuade degrade upgrade ambition amble ample hush
plush brush blush flush lush gush ambient bushel cushion shush ambassador amulet abolish
regress regrow regrade regrind egret groove groom gruesome grouse croup troupe grown grenadine serenade
promenade marinade tirade granny grainy
""".split()
# Two-word phrases only the training utterances say, that run together into a keyword's sounds
# ("our groove" and "regroup", "green aid" and "grenade").
TRAIN_NEAR_PHRASES = ["%s %s" % (a, b) for a in ("our", "your", "their", "for", "her", "are", "where", "three")
                      for b in ("groove", "groom", "grew", "gruel", "grouse", "croup", "troop", "droop", "grown")]
TRAIN_NEAR_PHRASES += ["green aid", "grey blade", "gran made", "grin made", "green shade", "am push", "ham brush",
                       "jam bus", "am rush"]
PHRASE_SHARE = 0.25             # sentences without a keyword that say one of them
for _k in KEYWORDS:
    assert _k not in WORDS
    assert not any(_k in w for w in TRAIN_ONLY_WORDS + TRAIN_NEAR_PHRASES)
assert not set(TRAIN_ONLY_WORDS) & set(WORDS)
TRAIN_WORDS = [w for i, w in enumerate(WORDS) if i % 4 != 3]
# The training words that share sounds with a keyword: the development sentences that set the
# thresholds have one in half their utterances without a keyword. (Of the benchmark's near misses,
# "regret" and "grenadier" are no training word, nor is any word that holds them.)
TRAIN_NEAR_MISSES = [w for w in TRAIN_ONLY_WORDS + ["group", "bush", "ambulance", "renegade", "grade", "brigade",
                                                     "parade", "raid", "blade", "regular", "recruit", "renew"]
                     if w in TRAIN_ONLY_WORDS or w in TRAIN_WORDS]
HELDOUT_WORDS = WORDS
for _w in ("regret", "grenadier"):
    assert not any(_w in w for w in TRAIN_WORDS + TRAIN_ONLY_WORDS + TRAIN_NEAR_PHRASES)


def sentence(rng, words, lo, hi):
    return " ".join(rng.choice(words) for _ in range(rng.randint(lo, hi)))


def voice_name(accent, variant):
    return accent + ("+" + variant if variant else "")


# ---------------------------------------------------------------------------------------------
# Made voices: espeak-ng variants written here, each a training variant with its formants moved
# (all together and each a little), their heights and widths changed, and some of its other
# settings (voicing, consonants, tone, roughness, flutter, echo, breath, ...) taken from another
# training variant. They lie between and around the training variants, never on a held-out one.

MADE_SHARE = 0.5     # training utterances in a made voice
MADE_VARIANTS = []   # their names, once make_voices() has written them
_MIXED = ("voicing", "consonants", "tone", "roughness", "flutter", "echo", "breath", "breathw", "intonation",
          "stressAdd", "stressAmp", "stressLength", "klatt")


def espeak_data():
    """The folder espeak-ng reads its voices from."""
    out = subprocess.run(["espeak-ng", "--version"], stdout=subprocess.PIPE, check=True, text=True).stdout
    return out.split("Data at:")[1].strip()


def _variant_file(data, variant):
    """The variant's file (espeak-ng finds them whatever the case of the name), or None."""
    folder = os.path.join(data, "voices", "!v")
    names = {n.lower(): n for n in os.listdir(folder)}
    return os.path.join(folder, names[variant.lower()]) if variant and variant.lower() in names else None


def _variant_lines(data, variant):
    path = _variant_file(data, variant)
    if path is None:
        return {}
    lines = {}
    for line in open(path, encoding="utf-8", errors="replace"):
        f = line.split()
        if not f or f[0].startswith("#") or f[0].startswith("//") or f[0] in ("language", "name", "gender"):
            continue
        key = "formant %s" % f[1] if f[0] == "formant" and len(f) > 1 else f[0]
        lines[key] = f
    return lines


def make_voices(folder, seed, count):
    """Writes `count` made voices into a copy of espeak-ng's data under folder, points espeak-ng
    (its command line and its library, here and in processes started later) at it, and sets
    MADE_VARIANTS."""
    global MADE_VARIANTS
    src = espeak_data()
    dst = os.path.join(folder, "espeak-ng-data")
    shutil.rmtree(dst, ignore_errors=True)
    # English only and the training voices only: espeak-ng lists at most 349 voices.
    os.makedirs(os.path.join(dst, "lang", "gmw"))
    os.makedirs(os.path.join(dst, "voices", "!v"))
    for name in os.listdir(src):
        if os.path.isfile(os.path.join(src, name)) and (not name.endswith("_dict") or name == "en_dict"):
            shutil.copy(os.path.join(src, name), dst)
    for name in os.listdir(os.path.join(src, "lang", "gmw")):
        if name.lower() in TRAIN_ACCENTS:
            shutil.copy(os.path.join(src, "lang", "gmw", name), os.path.join(dst, "lang", "gmw"))
    for v in TRAIN_VARIANTS:
        if v:
            shutil.copy(_variant_file(src, v), os.path.join(dst, "voices", "!v"))
    rng = random.Random(seed)
    bases = [_variant_lines(src, v) for v in TRAIN_VARIANTS]
    names = []
    for i in range(count):
        lines = dict(rng.choice(bases))
        other = rng.choice(bases)
        for key in _MIXED:
            if rng.random() < 0.35:
                if key in other:
                    lines[key] = other[key]
                else:
                    lines.pop(key, None)
        scale = rng.uniform(0.86, 1.16)
        for n in range(9):
            f = lines.get("formant %d" % n, ["formant", str(n), "100", "100", "100"])
            vals = [float(v) for v in f[2:5]] + [100.0] * (3 - len(f[2:5]))
            freq = vals[0] * (scale if n > 0 else 1.0) * rng.uniform(0.95, 1.05)
            height = vals[1] * rng.uniform(0.75, 1.3)
            width = vals[2] * rng.uniform(0.75, 1.4)
            lines["formant %d" % n] = ["formant", str(n), "%d" % round(freq), "%d" % round(height), "%d" % round(width)]
        name = "nvmade%03d" % i
        with open(os.path.join(dst, "voices", "!v", name), "w") as f:
            f.write("language variant\nname %s\n" % name)
            for key in sorted(lines):
                f.write(" ".join(lines[key]) + "\n")
        names.append(name)
    os.environ["ESPEAK_DATA_PATH"] = folder
    MADE_VARIANTS = names
    return names


class Voice:
    """An espeak-ng voice (the other families' are in voices.py)."""
    family = "espeak"

    def __init__(self, rng, accents, variants, pitches, stretch=None):
        self.name = voice_name(rng.choice(accents), rng.choice(variants))
        self.speed = rng.randint(125, 215)
        self.pitch = rng.choice(pitches)
        self.stretch = round(rng.uniform(*stretch), 3) if stretch else None


def speak(text, voice):
    """The voice's speech at 16 kHz as float samples (int16 scale)."""
    return _speak_espeak(text, voice) if voice.family == "espeak" else voice.speak(text)


def _speak_espeak(text, voice):
    """espeak-ng's speech; sox resamples (and stretches)."""
    es = subprocess.Popen(["espeak-ng", "-v", voice.name, "-s", str(voice.speed), "-p", str(voice.pitch), "--stdout",
                           text], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    effects = ["speed", str(voice.stretch)] if voice.stretch else []
    out = subprocess.run(["sox", "-R", "-q", "-t", "wav", "-", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c",
                          "1", "-"] + effects, stdin=es.stdout, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         check=True)
    es.stdout.close()
    es.wait()
    return np.frombuffer(out.stdout, dtype=np.int16).astype(np.float64)


class _Espeak:
    """libespeak-ng in this process (its command line tells no word's place): speech, the sample
    where each word starts and its phonemes with the samples where they start."""

    class Event(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint), ("text_position", ctypes.c_int),
                    ("length", ctypes.c_int), ("audio_position", ctypes.c_int), ("sample", ctypes.c_int),
                    ("user_data", ctypes.c_void_p), ("id", ctypes.c_char * 8)]

    WORD_EVENT, PHONEME_EVENT, SYNCHRONOUS, RATE_PARAMETER, PITCH_PARAMETER = 1, 7, 2, 1, 3
    CHARACTER_POSITIONS, PHONEME_EVENTS = 1, 1

    def __init__(self):
        self.lib = ctypes.CDLL("libespeak-ng.so.1")
        self.rate = self.lib.espeak_Initialize(self.SYNCHRONOUS, 0, None, self.PHONEME_EVENTS)
        if self.rate <= 0:
            raise RuntimeError("libespeak-ng cannot start")
        callback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int,
                                    ctypes.POINTER(self.Event))
        self.callback = callback(self._take)
        self.lib.espeak_SetSynthCallback(self.callback)

    def _take(self, wav, n, events):
        if n > 0:
            self.chunks.append(np.ctypeslib.as_array(wav, (n,)).copy())
        i = 0
        while events[i].type != 0:
            if events[i].type == self.WORD_EVENT:
                self.words.append((events[i].text_position - 1, events[i].sample))
            elif events[i].type == self.PHONEME_EVENT:
                self.phonemes.append((events[i].id.decode("latin-1"), events[i].sample))
            i += 1
        return 0

    def speak(self, text, voice):
        """(int16 samples at self.rate, [(character offset, first sample)] per word,
        [(phoneme, first sample)])."""
        self.chunks, self.words, self.phonemes = [], [], []
        if self.lib.espeak_SetVoiceByName(voice.name.encode()) != 0:
            raise RuntimeError("espeak-ng has no voice " + voice.name)
        self.lib.espeak_SetParameter(self.RATE_PARAMETER, voice.speed, 0)
        self.lib.espeak_SetParameter(self.PITCH_PARAMETER, voice.pitch, 0)
        data = text.encode()
        self.lib.espeak_Synth(data, len(data) + 1, 0, self.CHARACTER_POSITIONS, 0, 0, None, None)
        self.lib.espeak_Synchronize()
        x = np.concatenate(self.chunks) if self.chunks else np.zeros(0, dtype=np.int16)
        return x, self.words, self.phonemes


_espeak = None


def _espeak_spans(phonemes, length):
    """[(phone index, first, end)] in espeak-ng's samples from its phoneme events (each phoneme
    lasts until the next one starts; a mark's time goes to the phoneme before it)."""
    spans = []
    for i, (name, at) in enumerate(phonemes):
        end = phonemes[i + 1][1] if i + 1 < len(phonemes) else length
        ids = phones.espeak_phones(name)
        if not ids:
            if spans:
                spans[-1] = (spans[-1][0], spans[-1][1], end)
            continue
        spans.append((ids, at, end))
    return phones.share([s for s in spans if s[2] > s[1]])


def _speak_library(text, voice):
    """(samples at RATE, [(phone index, first, end)], [first sample of each word], scale from
    espeak-ng's samples to these) of espeak-ng's speech through the library."""
    global _espeak
    if _espeak is None:
        _espeak = _Espeak()
    x, words, phonemes = _espeak.speak(text, voice)
    effects = ["speed", str(voice.stretch)] if voice.stretch else []
    out = subprocess.run(["sox", "-R", "-q", "-t", "raw", "-r", str(_espeak.rate), "-e", "signed", "-b", "16", "-c", "1", "-",
                          "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "1", "-"] + effects,
                         input=x.astype(np.int16).tobytes(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    y = np.frombuffer(out.stdout, dtype=np.int16).astype(np.float64)
    scale = RATE / float(_espeak.rate) / (voice.stretch or 1.0)
    spans = [(p, int(round(a * scale)), min(len(y), int(round(b * scale)))) for p, a, b in _espeak_spans(phonemes, len(x))]
    return y, [s for s in spans if s[2] > s[1]], words, scale


def speak_phones(text, voice):
    """The voice's speech of text and its phones: (samples, [(phone index, first, end)])."""
    if voice.family != "espeak":
        return voice.speak_phones(text)
    y, spans, _, _ = _speak_library(text, voice)
    return y, spans


def speak_placed(text, word_at, voice):
    """The voice's speech of text, the samples [first, end) of the word that starts at character
    word_at (it ends where the next word starts) and the phones: (samples, first, end, phones);
    None where the voice cannot tell."""
    if voice.family != "espeak":
        return voice.speak_placed(text, word_at)
    y, spans, words, scale = _speak_library(text, voice)
    starts = [sample for at, sample in words]
    i = [at for at, _ in words].index(word_at)
    first, end = starts[i], starts[i + 1] if i + 1 < len(starts) else None
    return y, int(round(first * scale)), len(y) if end is None else min(len(y), int(round(end * scale))), spans


def trimmed(y, spans, floor_db=-40.0):
    """y without its leading and trailing silence, and its phones moved with it."""
    lo, hi = trim_span(y, floor_db)
    return y[lo:hi], [(p, max(0, a - lo), min(hi, b) - lo) for p, a, b in spans if min(hi, b) > max(lo, a)]


def trim_span(x, floor_db=-40.0):
    """[first, end) of x without the leading and trailing silence (10 ms frames below floor_db of
    the peak frame)."""
    n = len(x) // 160
    if n == 0:
        return 0, len(x)
    e = np.array([np.mean(x[i * 160:(i + 1) * 160] ** 2) for i in range(n)]) + 1e-9
    on = np.nonzero(10 * np.log10(e / e.max()) > floor_db)[0]
    if len(on) == 0:
        return 0, 0
    return on[0] * 160, (on[-1] + 1) * 160


def trim(x, floor_db=-40.0):
    """x without the leading and trailing silence."""
    first, end = trim_span(x, floor_db)
    return x[first:end]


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


def at_level(x, mask, db):
    """x scaled so that its speech (where mask holds) is db against an RMS of 6000 (-15 dB full
    scale)."""
    frames = np.concatenate([np.repeat(mask, 160), np.zeros(len(x) - 160 * len(mask), dtype=bool)])
    rms = math.sqrt(np.mean(x[frames] ** 2)) if frames.any() else math.sqrt(np.mean(x ** 2))
    return x * (6000.0 * 10 ** (db / 20.0) / (rms + 1e-9))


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


# ---------------------------------------------------------------------------------------------
# Training utterances: their phones (phones.py; where the synthesizer tells them, or, for the
# recorded prompts, the phones of their words to be placed by alignment) and where the keyword is.

SENTENCE_SHARE = 0.55  # keyword utterances spoken in one breath with a sentence
# Babble (alone or under pink noise) is drawn twice as often as each other noise: voices behind the
# speaker are what a game's microphone hears most and what tells a keyword from speech least.
TRAIN_NOISES = ["white", "pink", "brown", "hum", "rumble", "babble", "pink+babble", "babble", "pink+babble"]
TRAIN_SNRS = [20, 15, 12, 10, 8, 5, 2]   # dB, each widened by +-2
CLEAN_SHARE = 0.15                       # utterances without noise (but the faint floor)
BABBLE_CLIPS = 120                       # sentences the training babble is made of


# The synthesizer families of the training utterances and their shares; of the utterances without
# a keyword, HUMAN_SHARE are recorded prompts instead. (The accent family's utterances are sets of
# their own, beside these: kws_train.py.)
TRAIN_FAMILIES = [("espeak", 0.4), ("flite", 0.3), ("festival", 0.3)]
HUMAN_SHARE = 0.15
LEVEL_DB = (-24.0, 2.0)                  # the utterance's level against the synthesizer's


def draw_family(rng, shares):
    """A family of [(family, share)], drawn by the shares."""
    r = rng.random()
    for family, share in shares:
        if r < share:
            return family
        r -= share
    return shares[-1][0]


def train_family(rng):
    return draw_family(rng, TRAIN_FAMILIES)


def train_voice(rng, family):
    if family == "flite":
        return voices.draw_flite(rng, voices.FLITE_TRAIN)
    if family == "festival":
        return voices.draw_festival(rng, voices.FESTIVAL_TRAIN)
    if family == "accent":
        return accent.draw(rng, accent.ACCENT_TRAIN)
    variants = MADE_VARIANTS if MADE_VARIANTS and rng.random() < MADE_SHARE else TRAIN_VARIANTS
    return Voice(rng, TRAIN_ACCENTS, variants, TRAIN_PITCHES, TRAIN_STRETCH)


def _said(text, v):
    """A piece of speech: (samples without the silence around them, phones, None)."""
    y, spans = trimmed(*speak_phones(text, v))
    return y, spans, None


def _pause(rng, lo_ms, hi_ms):
    return silence(rng, lo_ms, hi_ms), [], None


def _apart(rng, words, v, k, with_pieces):
    """A keyword spoken apart from the sentence pieces around it (or alone)."""
    pieces = []
    pre = post = None
    if with_pieces:
        pre = _said(sentence(rng, words, 1, 6), v) if rng.random() < 0.8 else None
        post = _said(sentence(rng, words, 1, 6), v) if rng.random() < 0.6 else None
    y, spans, _ = _said(KEYWORDS[k], v)
    if pre is not None:
        pieces += [pre, _pause(rng, 0, 250)]
    pieces.append((y, spans, (k, 0, len(y))))
    if post is not None:
        pieces += [_pause(rng, 0, 250), post]
    return pieces


def _prompts(rng, prompts):
    """One to three recorded prompts ([(name, words)]) with pauses between, warped as a voice is:
    pieces whose phones are the phones of their words, unplaced."""
    warp = voices.Warp.draw(rng, formant=(0.88, 1.14))
    pieces = []
    for i in range(rng.randint(1, 3)):
        if i:
            pieces.append(_pause(rng, 100, 600))
        name, words = rng.choice(prompts)
        pieces.append((trim(voices.prompt_audio(name, warp)), phones.text_phones(words), None))
    return pieces


def utterance_voice(index, seed, family=None, treatment=None):
    """What training utterance `index` draws first: (its generators, its family, its voice).
    treatment "shifted": a higher voice (shifted_up); "spliced": the recorded prompts' speaker (no
    voice: _spliced)."""
    rng = random.Random(seed * 1000003 + index)
    nprng = np.random.default_rng(seed * 1000003 + index)
    if treatment == "spliced":
        return rng, nprng, "human", None
    if treatment == "shifted":
        family = draw_family(rng, SHIFTED_FAMILIES) if family is None else family
        return rng, nprng, family, shifted_up(rng, family)
    family = train_family(rng) if family is None else family
    return rng, nprng, family, train_voice(rng, family)


# The shifted sets' families and their shares: flite's and festival's voices (recordings of men)
# made higher, and espeak-ng's women's variants at its higher pitches.
SHIFTED_FAMILIES = [("flite", 0.4), ("festival", 0.4), ("espeak", 0.2)]
SHIFT_SEMITONES = (4.0, 14.0)            # the pitch up
SHIFTED_FORMANTS = (1.1, 1.35)           # the formants, against the voice's own
SHIFTED_F0 = (80.0, 130.0)               # festival's target pitch before the shift
TRAIN_FEMALE_VARIANTS = ["f1", "f2", "f3", "f4", "Alicia", "annie", "anika", "aunty", "belinda", "linda", "steph",
                         "steph3"]
assert set(TRAIN_FEMALE_VARIANTS) <= set(TRAIN_VARIANTS)
SHIFTED_PITCHES = [p for p in TRAIN_PITCHES if p >= 52]
SHIFTED_STRETCH = (1.0, 1.2)             # espeak-ng's speech played faster: everything higher


def shifted_up(rng, family):
    """A voice of `family` made higher, as women and young people speak. flite's and festival's
    recorded voices are all men's, and flite's keep their own pitch whatever the target: sox
    `pitch` moves the pitch up by SHIFT_SEMITONES (and the formants with it), and v.formants then
    moves the formants to SHIFTED_FORMANTS times the voice's own (augment.formant_warp, in
    train_utterance). espeak-ng speaks in a woman's variant at a high pitch, played faster."""
    if family == "espeak":
        v = Voice(rng, TRAIN_ACCENTS, TRAIN_FEMALE_VARIANTS, SHIFTED_PITCHES, SHIFTED_STRETCH)
        v.formants = 1.0
        return v
    v = train_voice(rng, family)
    if v.family == "festival":
        v.f0 = rng.uniform(*SHIFTED_F0)
    semitones = rng.uniform(*SHIFT_SEMITONES)
    v.warp = voices.Warp(1.0, 100.0 * semitones)
    v.formants = rng.uniform(*SHIFTED_FORMANTS) / 2.0 ** (semitones / 12.0)
    return v


# The prompts' speaker's words joined from her recordings (splice.py), set in her prompts. SPLICE_BANK
# is the bank a process makes them from (kws_train.py sets it before its processes start).
SPLICE_BANK = None
SPLICED_NEAR_SHARE = 0.5                 # of the spliced words without a keyword: near misses


def _spliced(rng, kind, k, words, prompts):
    """A word joined from the prompts' speaker's recordings, between her prompts: (pieces, the warp
    that is to move the whole). kind "keyword": keyword k, with the phones her voice says at each
    of its positions drawn (the first most often); otherwise words without a keyword (a near miss
    for SPLICED_NEAR_SHARE of them), joined just as the keywords are, so that joining tells no
    keyword."""
    bank = SPLICE_BANK
    warp = voices.Warp.draw(rng, formant=(0.88, 1.14))
    made = None
    for _ in range(100):
        if kind == "keyword":
            seq = [phones.INDEX[alts[0] if rng.random() < 0.7 else rng.choice(alts)]
                   for alts in phones.KEYWORD_PHONES[KEYWORDS[k]]]
        else:
            near = kind == "nearmiss" or rng.random() < SPLICED_NEAR_SHARE
            text = rng.choice(TRAIN_NEAR_MISSES + TRAIN_NEAR_PHRASES) if near else sentence(rng, words, 1, 3)
            seq = phones.text_phones(text)
        made = splice.say(bank, seq, rng)
        if made is not None:
            break
    if made is None:
        raise RuntimeError("the splice bank lacks a phone of %s" % KEYWORDS[k] if kind == "keyword" else
                           "the splice bank says none of the words drawn")
    y, spans = made
    pieces = []
    if prompts and rng.random() < 0.7:
        name, said = rng.choice(prompts)
        pieces += [(trim(voices.prompt_audio(name)), phones.text_phones(said), None), _pause(rng, 0, 300)]
    pieces.append((y, spans, (k, 0, len(y)) if kind == "keyword" else None))
    if prompts and rng.random() < 0.5:
        name, said = rng.choice(prompts)
        pieces += [_pause(rng, 0, 300), (trim(voices.prompt_audio(name)), phones.text_phones(said), None)]
    return pieces, warp


def _warp_labels(labels, ratio):
    def at(s):
        return int(round(s * ratio))
    return {"phones": [(p, at(a), at(b)) for p, a, b in labels["phones"]],
            "keyword": None if labels["keyword"] is None else (labels["keyword"][0], at(labels["keyword"][1]),
                                                                 at(labels["keyword"][2])),
            "unplaced": [(at(a), at(b), seq) for a, b, seq in labels["unplaced"]]}


def train_utterance(index, seed, babble, kind, words, prompts=(), family=None, treatment=None):
    """One utterance with noise mixed in: (samples, labels, family). labels: "phones" [(phone,
    first sample, end)], "keyword" (k, first, end) or None, "unplaced" [(first, end, [phones])] for
    the recorded prompts (their phones in order, not placed). kind: "keyword", "speech" or
    "nearmiss" (a sentence with one of TRAIN_NEAR_MISSES); words: the sentences' words; prompts:
    the recorded prompts it may use, [(name, words)]; family: the family that speaks it (None:
    drawn from TRAIN_FAMILIES); treatment: None, "shifted" (a higher voice: utterance_voice) or
    "spliced" (the prompts' speaker: _spliced)."""
    rng, nprng, family, v = utterance_voice(index, seed, family, treatment)
    pieces = [_pause(rng, 150, 900)]
    warp = None
    if treatment == "spliced":
        said, warp = _spliced(rng, kind, KEYWORD_TURNS[index % len(KEYWORD_TURNS)], words, prompts)
        pieces += said
    elif kind == "keyword":
        k = KEYWORD_TURNS[index % len(KEYWORD_TURNS)]
        form = rng.random()
        placed = None
        if form < SENTENCE_SHARE:
            # In one breath with a sentence: the synthesizer tells where the keyword lies.
            text = [sentence(rng, words, 1, 5)] if rng.random() < 0.8 else []
            text.append(KEYWORDS[k])
            if rng.random() < 0.6 or len(text) == 1:
                text.append(sentence(rng, words, 1, 5))
            word_at = len(text[0]) + 1 if text[0] != KEYWORDS[k] else 0
            placed = speak_placed(" ".join(text), word_at, v)
        if placed is not None:
            whole, first, end, spans = placed
            lo, hi = trim_span(whole)
            whole, spans = trimmed(whole, spans)
            pieces.append((whole, spans, (k, max(0, first - lo), max(0, min(hi, end) - lo))))
        else:
            pieces += _apart(rng, words, v, k, form < SENTENCE_SHARE + (1.0 - SENTENCE_SHARE) * 0.55)
    elif kind == "nearmiss":
        # A sentence with a word or phrase that shares sounds with a keyword (for the thresholds).
        text = sentence(rng, words, 2, 12).split()
        near = TRAIN_NEAR_PHRASES if rng.random() < 0.3 else TRAIN_NEAR_MISSES
        text.insert(rng.randint(0, len(text)), rng.choice(near))
        pieces.append(_said(" ".join(text), v))
    elif prompts and rng.random() < HUMAN_SHARE:
        family = "human"
        pieces += _prompts(rng, prompts)
    else:
        text = sentence(rng, words, 3, 14).split()
        # Training sentences only (the development ones keep to speech as a game hears it).
        if TRAIN_ONLY_WORDS[0] in words and rng.random() < PHRASE_SHARE:
            text.insert(rng.randint(0, len(text)), rng.choice(TRAIN_NEAR_PHRASES))
        pieces.append(_said(" ".join(text), v))
    pieces.append(_pause(rng, 150, 900))
    x = np.concatenate([p for p, _, _ in pieces])
    labels = {"phones": [], "keyword": None, "unplaced": []}
    at = 0
    for y, spans, keyword in pieces:
        if spans and isinstance(spans[0], tuple):
            labels["phones"] += [(p, at + a, at + b) for p, a, b in spans]
        elif spans:
            labels["unplaced"].append((at, at + len(y), spans))
        if keyword is not None:
            labels["keyword"] = (keyword[0], at + keyword[1], at + keyword[2])
        at += len(y)
    if treatment == "shifted":
        x = augment.formant_warp(x, v.formants)
    if warp is not None:
        y = voices.warped(x, warp)
        labels = _warp_labels(labels, len(y) / float(len(x)))
        x = y
    mask = active(x)
    x = augment.channel(x, rng, nprng)
    level = rng.random()
    if level > CLEAN_SHARE:
        snr = rng.choice(TRAIN_SNRS) + rng.uniform(-2, 2)
        x = mix(x, mask, noise(rng.choice(TRAIN_NOISES), rng, nprng, len(x), babble), snr)
    floor = rng.choice([0.0, 3.0, 10.0, 30.0])
    x = x + floor * nprng.standard_normal(len(x))
    x = at_level(x, mask, rng.uniform(*LEVEL_DB))
    x = augment.device(x, rng)
    return x, labels, family


# ---------------------------------------------------------------------------------------------
# Held-out material, per family: keywords inside sentences of the held-out words, and streams of
# sentences without a keyword (half of them with a near miss) or of the held-out recorded prompts;
# each clean, in babble and in pink noise at 10 dB SNR. espeak-ng speaks in voices and pitches no
# training utterance has; flite and festival in each of their voices as they come (the training
# ones and the independent check's) in turn; the accent family in its two voices no training
# utterance has (accent.ACCENT_CHECK); espeak_female in the held-out women's variants; the shifted
# families (SHIFTED_HELDOUT) in flite's and festival's training voices made higher.

CONDITIONS = ["clean", "babble10", "pink10"]
# The held-out families made higher, as women's, teenagers' and children's voices are: the men
# flite and festival are trained with, saying held-out sentences (the same in each of these
# families), moved up as the whole voice moves (sox `pitch`: pitch and formants together, by the
# semitones given), or with only the formants higher (praat: resampled by the factor, as sox
# `speed`, then the pitch and the length put back by PSOLA, the formants kept where they went).
SHIFTED_HELDOUT = {"shift+4": ("pitch", 4.0), "shift+6": ("pitch", 6.0), "formant1.2": ("formants", 1.2)}
HELDOUT_FAMILIES = ["espeak", "flite", "festival", "human", "accent", "espeak_female"] + list(SHIFTED_HELDOUT)
HELDOUT_SPEAKERS = {"flite": voices.FLITE_CHECK + voices.FLITE_TRAIN,
                    "festival": voices.FESTIVAL_CHECK + voices.FESTIVAL_TRAIN, "accent": accent.ACCENT_CHECK}
HELDOUT_VOICES = {"flite": voices.FliteVoice, "festival": voices.FestivalVoice, "accent": accent.AccentVoice}
# The men the shifted families are spoken by, in turn.
SHIFTED_SPEAKERS = [(voices.FliteVoice, name) for name in voices.FLITE_TRAIN] + \
    [(voices.FestivalVoice, name) for name in voices.FESTIVAL_TRAIN]
NEAR_MISSES = ["regret", "grenadier", "ambulance", "group", "bush", "renegade"]
HELDOUT_LEVEL_DB = -6.0


def _family_seed(family, seed, index):
    # The shifted families share their sentences and voices.
    if family in SHIFTED_HELDOUT:
        family = next(iter(SHIFTED_HELDOUT))
    return seed * 1000003 + 200003 * HELDOUT_FAMILIES.index(family) + index


def heldout_voice(family, rng, turn):
    if family == "espeak":
        return Voice(rng, HELDOUT_ACCENTS, HELDOUT_VARIANTS, HELDOUT_PITCHES)
    if family == "espeak_female":
        return Voice(rng, HELDOUT_ACCENTS, HELDOUT_FEMALE_VARIANTS, HELDOUT_PITCHES)
    if family in SHIFTED_HELDOUT:
        kind, name = SHIFTED_SPEAKERS[turn % len(SHIFTED_SPEAKERS)]
        return kind(name)
    names = HELDOUT_SPEAKERS[family]
    name = names[turn % len(names)]
    return HELDOUT_VOICES[family](name)


def shifted_heldout(family, x):
    """x as the shifted family `family` speaks it (unchanged for the other families)."""
    if family not in SHIFTED_HELDOUT:
        return x
    kind, amount = SHIFTED_HELDOUT[family]
    if kind == "pitch":
        return voices.warped(x, voices.Warp(1.0, 100.0 * amount))
    return voices.formants_up(x, amount)


def heldout_keyword(family, index, seed):
    """(keyword, text, voice, samples, rng, nprng) of held-out keyword utterance `index`."""
    rng = random.Random(_family_seed(family, seed, index))
    nprng = np.random.default_rng(_family_seed(family, seed, index))
    v = heldout_voice(family, rng, index // len(KEYWORDS))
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
    x = np.concatenate([silence(rng, 800, 1200), trim(shifted_heldout(family, speak(text, v))),
                        silence(rng, 800, 1200)])
    return k, text, v, x, rng, nprng


def near_miss_sentence(rng, lo, hi):
    words = sentence(rng, HELDOUT_WORDS, lo, hi).split()
    if rng.random() < 0.5:
        words.insert(rng.randint(0, len(words)), rng.choice(NEAR_MISSES))
    return " ".join(words)


def heldout_stream(family, index, seed, seconds):
    """About `seconds` of sentences without a keyword, one voice each (espeak-ng, flite, festival),
    or stream `index` of the held-out recorded prompts in order (human), with pauses between."""
    rng = random.Random(_family_seed(family, seed, 7777 + index))
    nprng = np.random.default_rng(_family_seed(family, seed, 7777 + index))
    parts = [silence(rng, 800, 1200)]
    total = len(parts[0])
    if family == "human":
        for name, _ in human_streams(seconds)[index]:
            parts += [trim(voices.prompt_audio(name)), silence(rng, 200, 1200)]
        return np.concatenate(parts), rng, nprng
    turn = index
    while total < seconds * RATE:
        v = heldout_voice(family, rng, turn)
        turn += 1
        parts += [trim(shifted_heldout(family, speak(near_miss_sentence(rng, 4, 16), v))), silence(rng, 200, 1200)]
        total += len(parts[-1]) + len(parts[-2])
    return np.concatenate(parts), rng, nprng


def human_streams(seconds):
    """The held-out prompts in order, in streams of about `seconds` each (by their lengths)."""
    out, now, length = [], [], 0.0
    for name, words in voices.prompt_split()[1]:
        now.append((name, words))
        # G.722 is 64 kbit/s: 8000 bytes a second of speech.
        length += os.path.getsize(os.path.join(voices.PROMPTS, name + ".g722")) / 8000.0 + 0.7
        if length >= seconds:
            out.append(now)
            now, length = [], 0.0
    if now:
        out.append(now)
    return out


def heldout_conditions(x, rng, nprng, babble):
    """The clean form (a faint noise floor), in babble and in pink noise at 10 dB, the speech at
    HELDOUT_LEVEL_DB."""
    mask = active(x)
    x = at_level(x, mask, HELDOUT_LEVEL_DB)
    n = 3.0 * nprng.standard_normal(len(x))
    return {"clean": x + n, "babble10": mix(x, mask, noise("babble", rng, nprng, len(x), babble), 10.0) + n,
            "pink10": mix(x, mask, noise("pink", rng, nprng, len(x), babble), 10.0) + n}
