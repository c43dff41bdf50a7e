"""The phones the keyword model's network may be trained to tell apart, and how each family's
synthesizer names them.

The set is US English's 39 phones (as flite's and festival's US voices and their lexicon name
them) and silence. flite and festival tell the phones they speak, with their times; espeak-ng
tells its own phoneme names (libespeak-ng's phoneme events), mapped here onto the set (one of its
phonemes may stand for two of the set: its span is shared out); the recorded prompts have only
their words, whose phones flite's lexicon gives (their places are found by aligning with the
network being trained).
"""
import subprocess

PHONES = ["sil", "aa", "ae", "ah", "ao", "aw", "ay", "b", "ch", "d", "dh", "eh", "er", "ey", "f", "g", "hh", "ih",
          "iy", "jh", "k", "l", "m", "n", "ng", "ow", "oy", "p", "r", "s", "sh", "t", "th", "uh", "uw", "v", "w", "y",
          "z", "zh"]
INDEX = {p: i for i, p in enumerate(PHONES)}
SIL = 0
UNKNOWN = -1

# flite's and festival's names that are not the set's own.
_SYNTH = {"pau": "sil", "h#": "sil", "ax": "ah", "brth": "sil"}

# espeak-ng's English phonemes (its training and held-out accents): the set's phones each stands for.
_ESPEAK = {
    "0": "aa", "3": "er", "3:": "er", "@": "ah", "@-": "ah", "@2": "ah", "@5": "ah", "@L": "ah l", "A:": "aa",
    "A@": "aa r", "A": "aa", "D": "dh", "E": "eh", "E2": "eh", "E@": "eh r", "I": "ih", "I#": "ih", "I2": "ih",
    "IR": "er", "N": "ng", "O": "ao", "O2": "ao", "O:": "ao", "O@": "ao r", "OI": "oy", "S": "sh", "T": "th", "U": "uh",
    "U@": "uh r", "V": "ah", "VR": "er", "Z": "zh", "a": "ae", "a#": "ah", "a2": "ah", "aI": "ay", "aI2": "ay",
    "aI3": "ay er", "aI@": "ay ah", "aU": "aw", "aU@": "aw ah", "aa": "ae", "b": "b", "d": "d", "dZ": "jh", "e": "ey",
    "e@": "eh r", "eI": "ey", "f": "f", "g": "g", "h": "hh", "i": "iy", "i:": "iy", "i@": "iy ah", "i@3": "ih r",
    "j": "y", "k": "k", "l": "l", "m": "m", "n": "n", "n-": "n", "o@": "ao r", "oU": "ow", "o:": "ow", "o": "ow",
    "p": "p", "r": "r", "r-": "r", "s": "s", "t": "t", "t#": "t", "t2": "t", "t[": "th", "tS": "ch", "u:": "uw",
    "u": "uw", "v": "v", "w": "w", "w#": "w", "z": "z", "x": "hh", "?": "t", "_": "sil", "_:": "sil", "_!": "sil",
    "l/": "l", "l/2": "l", "r/": "r", "z/2": "z", "oU#": "ow", "@r": "er", "3r": "er",
}
# espeak-ng's marks that are no sound of their own: their time goes to the phoneme before.
ESPEAK_MARKS = {";", "'", ",", "%", "=", "_^_", "||", "|"}

# The keywords as phone positions, each with the phones the voices say there.
KEYWORD_PHONES = {
    "grenade": [["g"], ["r"], ["ah", "ih", "eh"], ["n"], ["ey"], ["d"]],
    "regroup": [["r"], ["iy", "ih", "ah"], ["g"], ["r"], ["uw", "uh"], ["p"]],
    "ambush": [["ae", "aa"], ["m"], ["b"], ["uh", "uw", "ah"], ["sh"]],
}


def synth_phone(name):
    """The set's index of a flite or festival phone name (UNKNOWN when not in the set)."""
    name = _SYNTH.get(name, name)
    return INDEX.get(name, UNKNOWN)


def espeak_phones(name):
    """The set's indices an espeak-ng phoneme stands for ([] for a mark, [UNKNOWN] when unknown)."""
    if name in ESPEAK_MARKS:
        return []
    spelled = _ESPEAK.get(name)
    if spelled is None:
        stripped = name.rstrip("0123456789#/!-")
        spelled = _ESPEAK.get(stripped)
    if spelled is None:
        return [UNKNOWN]
    return [INDEX[p] for p in spelled.split()]


def share(spans):
    """[(indices, first, end)] -> [(index, first, end)]: each span shared out among its phones."""
    out = []
    for ids, first, end in spans:
        if not ids:
            continue
        step = (end - first) / float(len(ids))
        for j, p in enumerate(ids):
            out.append((p, int(round(first + j * step)), int(round(first + (j + 1) * step))))
    return out


_text_phones = {}


def text_phones(text):
    """The phones of text as flite's lexicon and letter-to-sound rules give them (pauses left out)."""
    if text not in _text_phones:
        safe = "".join(c for c in text if c.isalnum() or c in " '.,?")
        out = subprocess.run(["flite", "-voice", "kal", "-ps", "-t", safe, "none"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, check=True, text=True).stdout
        _text_phones[text] = [synth_phone(p) for p in out.split() if synth_phone(p) > SIL]
    return _text_phones[text]
