"""English with an accent: festival's diphone voices made from recordings of people speaking
Italian, Czech, Finnish and Marathi, given English phones as a player with that accent would say
them.

festival's English front end (kal_diphone) reads the sentence: US phones with their durations and
pitch targets. Each US phone becomes the nearest phone or phones of the voice's phone set (TABLES:
per US phone its choices, the nearest first; "" leaves it out, its time going to the next phone),
and the voice speaks them with the English durations and pitch (festival's Segments utterance).
A voice has recordings of most pairs of its phones but not all (festival speaks silence for a
pair it lacks), so the choices are taken where the pairs are recorded: of the ways through the
choices, the one with the fewest missing pairs, then the nearest. The frames keep the US phones'
labels (what the recogniser is to hear) over the time their phones take. The front end and each
voice have a festival process of their own, so that what one speaks does not depend on what
another spoke before.

Voices: lp_diphone (Italian, a woman), pc_diphone (Italian, a man), czech_dita (a woman),
czech_machac and czech_ph (men), czech_krb (a boy), suo_fi_lj_diphone (Finnish, a woman),
hy_fi_mv_diphone (Finnish, a man) and marathi_NSK_diphone (a man). ACCENT_CHECK are never
trained on: the benchmark's accented speakers never heard. hindi_NSK_diphone and
telugu_NSK_diphone hold the very recordings marathi_NSK_diphone does (the same speaker), so no
training speaks with them.
"""
import math

import numpy as np

import phones as phones_mod
import voices

ACCENT_TRAIN = ["lp_diphone", "pc_diphone", "czech_dita", "czech_machac", "czech_ph", "czech_krb",
                "suo_fi_lj_diphone"]
ACCENT_CHECK = ["hy_fi_mv_diphone", "marathi_NSK_diphone"]
# Each voice's phone set and its speaker's mean pitch (Hz) as recorded.
VOICES = {"lp_diphone": ("italian", 200), "pc_diphone": ("italian", 110), "czech_dita": ("czech", 210),
          "czech_machac": ("czech", 110), "czech_ph": ("czech", 100), "czech_krb": ("czech", 230),
          "suo_fi_lj_diphone": ("finnish", 190), "hy_fi_mv_diphone": ("finnish", 105),
          "marathi_NSK_diphone": ("indic", 120)}
SILENCE = {"italian": "#", "czech": "#", "finnish": "#", "indic": "pau"}
PAUSES = {"finnish": ["#", "##"]}    # the phones a pause may be (else its SILENCE)
# What goes between two phones whose pair the voice has no recording of, in order of preference.
BRIDGES = {"italian": ["#", "e"], "czech": ["#", "e"], "finnish": ["#", "&", "e", "a"], "indic": ["pau", "a"]}
BRIDGE_SECONDS = 0.02     # taken from the phone before
# Italian's stressed vowels.
STRESSED = {"italian": {"i": "i1", "e": "e1", "E": "E1", "a": "a1", "o": "o1", "O": "O1", "u": "u1"}}


def _table(text):
    """'us: a b | c' lines -> {us: [["a", "b"], ["c"]]} ('-' for a phone left out)."""
    out = {}
    for line in text.strip().splitlines():
        us, _, choices = line.partition(":")
        out[us.strip()] = [[] if c.strip() == "-" else c.split() for c in choices.split("|")]
    return out


TABLES = {
    "italian": _table("""
        aa: a | O
        ae: E | a
        ah: a | o
        ax: e | a
        ao: O | o
        aw: a u | a w
        ay: a i | a j
        b: b
        ch: tS
        d: d
        dh: d | dz
        eh: E | e
        er: e r | E r
        ey: e i | e j | e
        f: f
        g: g
        hh: -
        ih: i | e
        iy: i
        jh: dZ
        k: k
        l: l
        m: m
        n: n
        ng: ng | n g | n
        ow: o u | o w | o
        oy: O i | O j
        p: p
        r: r
        s: s
        sh: S
        t: t
        th: t | s
        uh: u | o
        uw: u
        v: v
        w: w | u
        y: j | i
        z: z | s
        zh: Z | dZ
        """),
    "czech": _table("""
        aa: a: | a
        ae: e | a
        ah: a | e
        ax: e | a
        ao: o: | o
        aw: a u | a v
        ay: a j | a i
        b: b
        ch: c~
        d: d
        dh: d | z
        eh: e
        er: e r | r
        ey: e j | e i | e:
        f: f
        g: g
        hh: h | ch
        ih: i
        iy: i: | i
        jh: dz~ | d z~
        k: k
        l: l
        m: m
        n: n
        ng: n* g | n g | n
        ow: o u | o v | o:
        oy: o j | o i
        p: p
        r: r
        s: s
        sh: s~
        t: t
        th: t | s
        uh: u
        uw: u: | u
        v: v
        w: v | u
        y: j | i
        z: z | s
        zh: z~ | s~
        """),
    "finnish": _table("""
        aa: a: | a
        ae: @ | e
        ah: a | &
        ax: & | e
        ao: o: | o
        aw: a u | a w
        ay: a i | a j
        b: b | p
        ch: t S | t s
        d: d | t
        dh: D: | d
        eh: e
        er: 7 r | & r | e r
        ey: e i | e j | e:
        f: f
        g: g | k
        hh: h
        ih: i
        iy: i: | i
        jh: d Z: | d j | t S
        k: k
        l: l
        m: m
        n: n
        ng: N | n g | n
        ow: o u | o w | o:
        oy: o i | o j
        p: p
        r: r
        s: s
        sh: S | s
        t: t
        th: T | t
        uh: u
        uw: u: | u
        v: v | w
        w: w | v | u
        y: j | i
        z: z: | s
        zh: Z: | S
        """),
    "indic": _table("""
        aa: aa | a
        ae: ay | eh
        ah: a | aa
        ax: a | @
        ao: aw | oo
        aw: aa uh | a uh | aa w
        ay: aa ih | a ih | aa y
        b: b
        ch: ch
        d: D | dh
        dh: dh | D
        eh: ee | eh
        er: a r | @ r
        ey: ee | ee ih
        f: f | ph
        g: g
        hh: h
        ih: ih
        iy: iy
        jh: j
        k: k
        l: l
        m: m
        n: n
        ng: N | n g | n
        ow: oo
        oy: aw ih | oo ih
        p: p
        r: r | R
        s: s
        sh: sh
        t: T | th
        th: th | T
        uh: uh
        uw: uw
        v: v | w
        w: w | v
        y: y | ih
        z: j | s
        zh: zh | j
        """),
}
for _set, _t in TABLES.items():
    assert sorted(_t) == sorted(p for p in phones_mod.PHONES[1:] + ["ax"]), _set

_missing = {}


def _voice_phones(voice):
    """The voice's phones (festival's phone set description)."""
    lines = voices.festival_eval("(voice_%s)(mapcar (lambda (p) (format stderr \"P %%s\\n\" (car p))) (car (cdr "
                                 "(assoc 'phones (PhoneSet.description '(phones))))))" % voice, voice)
    return [line.split()[1] for line in lines if line.startswith("P ")]


def missing_pairs(voice):
    """The pairs of the voice's phones it has no recording of: festival says so as it speaks
    sequences that hold every pair (once per voice and process)."""
    if voice not in _missing:
        names = _voice_phones(voice)
        gaps = set()
        for a in names:
            # (festival needs a pitch target in an utterance)
            segs = " ".join("(%s 0.05 (0.02 120)) (%s 0.05)" % (a, b) for b in names)
            for line in voices.festival_eval("(voice_%s)(utt.synth (Utterance Segments (%s (%s 0.05))))" %
                                             (voice, segs, a), voice):
                if "using default diphone" in line:
                    gaps.add(tuple(line.split()[-1].split("-", 1)))
        _missing[voice] = gaps
    return _missing[voice]


def choose(us, stressed, phone_set, gaps):
    """The voice's phones for a sequence of US phones: ([(bridge, [phones]) per US phone],
    pairs left without a recording). Of the ways through the choices, the one with the fewest
    pairs without a recording, then the nearest choices; where a pair is missing, a short bridge
    (BRIDGES: a pause or a short vowel, as a speaker parts consonants their language does not
    join) goes between when that makes both pairs recorded."""
    table = TABLES[phone_set]
    sil = SILENCE[phone_set]
    stress = STRESSED.get(phone_set, {})
    options = []
    for p, s in zip(us, stressed):
        if p is None:
            options.append([[q] for q in PAUSES.get(phone_set, [sil])])
            continue
        row = []
        for c in table[p]:
            c = list(c)
            if s and c and c[0] in stress:
                c[0] = stress[c[0]]
            row.append(c)
        options.append(row)

    def join(a, b):
        """(pairs missing, distance, bridge) of b after a."""
        if (a, b) not in gaps:
            return 0, 0, None
        for bridge in BRIDGES[phone_set]:
            if (a, bridge) not in gaps and (bridge, b) not in gaps:
                return 0, 1, bridge
        return 1, 0, None

    # By the last phone spoken (a left-out phone keeps the one before): the best way there,
    # (pairs missing, distance, [(bridge, phones)]).
    states = {sil: (0, 0, [])}
    for row in options:
        nxt = {}
        for rank, c in enumerate(row):
            inner = sum((c[i], c[i + 1]) in gaps for i in range(len(c) - 1))
            for last, (miss, dist, path) in states.items():
                m, d, bridge = join(last, c[0]) if c else (0, 0, None)
                key = c[-1] if c else last
                cand = (miss + inner + m, dist + rank + d, path + [(bridge, c)])
                if key not in nxt or cand[:2] < nxt[key][:2]:
                    nxt[key] = cand
        states = nxt
    best = min(states.values(), key=lambda v: v[:2])
    return best[2], best[0]


class AccentVoice(voices.FestivalVoice):
    """A voice of another language speaking English (festival's front end, this module's phones;
    the keyword placed by its word starts as festival's own voices place it)."""
    family = "accent"

    def __init__(self, name, stretch=1.0, f0=None, warp=None):
        super().__init__(name, stretch, f0 or VOICES[name][1], warp)

    def _front(self, text):
        """The English front end: word starts, [(US phone (festival's name) or None for a pause,
        stressed, end)] and the pitch targets [(time, f0)] (seconds, Hz)."""
        cmd = ("(voice_kal_diphone)(Parameter.set 'Duration_Stretch %.3f)%s(set! nvu (Utterance Text \"%s\"))"
               "(mapcar (lambda (m) (m nvu)) (list Initialize Text Token_POS Token POS Phrasify Word Pauses "
               "Intonation PostLex Duration Int_Targets))"
               "(mapcar (lambda (w) (format stderr \"W %%f\\n\" (item.feat w 'word_start))) (utt.relation.items nvu 'Word))"
               "(mapcar (lambda (s) (format stderr \"S %%s %%s %%f\\n\" (item.name s) "
               "(item.feat s 'R:SylStructure.parent.stress) (item.feat s 'end))) (utt.relation.items nvu 'Segment))"
               "(mapcar (lambda (t) (format stderr \"T %%f %%f\\n\" (item.feat t 'pos) (item.feat t 'f0))) "
               "(utt.relation.items nvu 'Target))") % (self.stretch, voices.festival_pitch(self.f0),
                                                        voices.festival_text(text))
        starts, segs, targets = [], [], []
        for line in voices.festival_eval(cmd, "english"):
            f = line.split()
            if f[0] == "W":
                starts.append(float(f[1]))
            elif f[0] == "S":
                index = phones_mod.synth_phone(f[1])
                if index == phones_mod.UNKNOWN:
                    raise ValueError("festival's US phone %s" % f[1])
                segs.append((None if index == phones_mod.SIL else f[1], f[2] == "1", float(f[3])))
            elif f[0] == "T" and float(f[2]) > 0:
                targets.append((float(f[1]), float(f[2])))
        return starts, segs, targets

    def _synth(self, text):
        starts, segs, targets = self._front(text)
        phone_set = VOICES[self.voice][0]
        chosen, _ = choose([s[0] for s in segs], [s[1] for s in segs], phone_set, missing_pairs(self.voice))
        # The voice's segments: each US phone's time shared among its phones (a vowel and glide
        # 60:40), a left-out phone's time given to the next, a bridge's taken from the phone before.
        out = []                  # [phone, start, end]
        labels = []               # (US phone, start, end)
        start = 0.0
        carry = None
        for (p, _, end), (bridge, c) in zip(segs, chosen):
            if not c:
                carry = start if carry is None else carry
                start = end
                continue
            first = start if carry is None else carry
            carry = None
            if bridge is not None and out:
                took = min(BRIDGE_SECONDS, 0.5 * (out[-1][2] - out[-1][1]))
                out[-1][2] -= took
                out.append([bridge, out[-1][2], out[-1][2] + took])
            shares = [1.0] if len(c) == 1 else [0.6, 0.4] if len(c) == 2 else [1.0 / len(c)] * len(c)
            at = first
            for q, share in zip(c, shares):
                out.append([q, at, at + (end - first) * share])
                at = out[-1][2]
            labels.append(("pau" if p is None else p, first, end))
            start = end
        parts = []
        for q, a, b in out:
            marks = " ".join("(%.4f %.1f)" % (t - a, f0) for t, f0 in targets if a <= t < b)
            parts.append("(%s %.4f %s)" % (q, max(0.005, b - a), marks))
        path = voices._scratch_path("accent.wav")
        voices.festival_eval("(voice_%s)(set! nva (utt.synth (Utterance Segments (%s))))(utt.save.wave nva \"%s\" "
                             "'riff)" % (self.voice, " ".join(parts), path), self.voice)
        rate, x = voices._read_wav(path)
        return rate, unwrapped(x), starts, labels


def unwrapped(x):
    """The voice's samples with the loudest vowels' overflow undone (festival's 16-bit samples
    wrap around there, a click), all scaled down to fit where they had to: int16."""
    y = np.unwrap(x.astype(np.float64), period=65536.0)
    peak = np.abs(y).max() if len(y) else 0.0
    if peak > 32767.0:
        y *= 32767.0 / peak
    return np.round(y).astype(np.int16)


def draw(rng, names):
    """A training voice with an accent: its duration, pitch (about its speaker's) and a warp."""
    name = rng.choice(names)
    f0 = VOICES[name][1] * math.exp(rng.uniform(-0.35, 0.35))
    return AccentVoice(name, round(rng.uniform(0.8, 1.3), 3), f0, voices.Warp.draw(rng))

