"""Speakers beyond espeak-ng, all installed from Debian: flite's voices, festival's, and one person's
recorded prompts (asterisk-core-sounds-en-g722: wideband, decoded by ffmpeg; their words in
asterisk-core-sounds-en's core-sounds-en.txt).

Families (what a model is trained with, or left without):
- "espeak": espeak-ng's voices and variants (material.py speaks them);
- "flite": kal, kal16, awb and rms for training; slt never (an independent check);
- "festival": kal_diphone and ked_diphone for training; the HTS voice cmu_us_slt_arctic_hts never;
- "human": the recorded prompts, keyword-free: every third (by name) for training, the others for
  the benchmark's false alarms.

A voice speaks with its synthesizer's own duration and pitch settings changed, and every sample
after that goes through sox: `speed` (formants, pitch and tempo together) and `pitch` (the length
kept; sox moves the formants with the pitch, so the pair changes the tempo and moves pitch and
formants together by the semitones `pitch` goes beyond putting `speed`'s back).
"""
import gzip
import math
import os
import shutil
import subprocess
import tempfile

import numpy as np

import phones as phones_mod

RATE = 16000
FAMILIES = ["espeak", "flite", "festival", "human"]
FLITE_TRAIN = ["kal", "kal16", "awb", "rms"]
FLITE_CHECK = ["slt"]
FESTIVAL_TRAIN = ["kal_diphone", "ked_diphone"]
FESTIVAL_CHECK = ["cmu_us_slt_arctic_hts"]
PROMPTS = "/usr/share/asterisk/sounds/en_US_f_Allison"
PROMPT_TEXT = "/usr/share/doc/asterisk-core-sounds-en/core-sounds-en.txt.gz"


def _sox(args, data, in_rate, effects):
    """Raw 16-bit mono at in_rate (bytes) or a file (str) through sox: float samples at RATE."""
    source = ["-t", "raw", "-r", str(in_rate), "-e", "signed", "-b", "16", "-c", "1", "-"] if isinstance(data, bytes) \
        else [data]
    out = subprocess.run(["sox", "-R", "-q"] + args + source + ["-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16",
                                                                "-c", "1", "-"] + effects,
                         input=data if isinstance(data, bytes) else None, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=True)
    return np.frombuffer(out.stdout, dtype=np.int16).astype(np.float64)


class Warp:
    """sox `speed` by `formant` (everything moves together, the length shrinks by it), then
    `pitch` by `cents` (pitch and formants together, the length kept)."""

    def __init__(self, formant=1.0, cents=0.0):
        self.formant = formant
        self.cents = cents

    def effects(self):
        out = []
        if abs(self.formant - 1.0) > 1e-3:
            out += ["speed", "%.4f" % self.formant]
        if abs(self.cents) >= 1.0:
            out += ["pitch", "%.0f" % self.cents]
        return out

    @staticmethod
    def draw(rng, formant=(0.86, 1.18), semitones=4.0):
        """A random warp: `speed` by formant (a range), and `pitch` moving the voice back to where
        it was and on by up to `semitones` either way: a tempo change, and pitch and formants
        moved together by those semitones."""
        f = rng.uniform(*formant)
        return Warp(f, -1200.0 * math.log2(f) + rng.uniform(-100.0 * semitones, 100.0 * semitones))


def warped(x, warp):
    """Samples at RATE (int16 scale) through the warp's sox effects. sox's `speed` then `pitch`
    crashes on a few pairs of values whatever the sound (speed 1.0558 with pitch -94 cents, say):
    such a warp is taken a cent higher, as often as it takes."""
    pcm = np.clip(np.round(x), -32768, 32767).astype(np.int16).tobytes()
    for nudge in range(8):
        try:
            return _sox([], pcm, RATE, Warp(warp.formant, warp.cents + nudge).effects())
        except subprocess.CalledProcessError as e:
            if e.returncode >= 0 or nudge == 7:
                raise


# praat's "Change gender": the sound resampled by the ratio (formants, pitch and tempo together, as
# sox `speed`), then its pitch and length put back by PSOLA, which keeps the formants.
_PRAAT_FORMANTS = """form formants
  sentence infile
  sentence outfile
  real ratio
endform
Read from file: infile$
Change gender: 60, 600, ratio, 0, 1, 1
Save as WAV file: outfile$
"""


def formants_up(x, ratio):
    """Samples at RATE (int16 scale) with the formants `ratio` times higher and the pitch and
    length as they were (praat)."""
    script, src, dst = _scratch_path("formants.praat"), _scratch_path("formants_in.wav"), _scratch_path("formants.wav")
    if not os.path.exists(script):
        with open(script, "w") as f:
            f.write(_PRAAT_FORMANTS)
    pcm = np.clip(np.round(x), -32768, 32767).astype(np.int16).tobytes()
    subprocess.run(["sox", "-q", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "1", "-", src],
                   input=pcm, check=True, stderr=subprocess.DEVNULL)
    subprocess.run(["praat", "--run", script, src, dst, "%.4f" % ratio], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    rate, y = _read_wav(dst)
    if rate != RATE:
        raise RuntimeError("praat wrote %d Hz" % rate)
    return y.astype(np.float64)


def _placed(y, words_at, word_index, length_in):
    """The samples [first, end) of word `word_index` of y, from the word starts in the
    synthesizer's own samples (length_in of them) scaled to y's length."""
    scale = len(y) / float(max(1, length_in))
    first = words_at[word_index]
    end = words_at[word_index + 1] if word_index + 1 < len(words_at) else None
    first = int(round(first * scale))
    end = len(y) if end is None else min(len(y), int(round(end * scale)))
    return first, end


def _read_wav(path):
    """(rate, int16 samples) of a mono 16-bit PCM wave file."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    rate = 0
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "little")
        if tag == b"fmt ":
            rate = int.from_bytes(data[at + 12:at + 16], "little")
        elif tag == b"data":
            return rate, np.frombuffer(data[at + 8:at + 8 + size], dtype=np.int16)
        at += 8 + size + (size & 1)
    raise ValueError("no data in " + path)


_scratch = None


def cleanup():
    """Ends this process's festivals and removes its scratch files."""
    global _scratch
    for f in _festivals.values():
        f.stdin.close()
        f.wait()
    _festivals.clear()
    if _scratch is not None:
        shutil.rmtree(_scratch, ignore_errors=True)
        _scratch = None


def _scratch_path(name):
    global _scratch
    if _scratch is None:
        _scratch = tempfile.mkdtemp(prefix="kws_voices_")
    return os.path.join(_scratch, name)


# ---------------------------------------------------------------------------------------------
# flite: one process an utterance (it starts in milliseconds); -psdur gives each phone's end.

_flite_phones = {}


def _flite_word_phones(word):
    if word not in _flite_phones:
        out = subprocess.run(["flite", "-voice", "kal", "-ps", "-t", word, "none"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, check=True, text=True).stdout
        _flite_phones[word] = [p for p in out.split() if p != "pau"]
    return _flite_phones[word]


class _Synthesizer:
    """A voice of a synthesizer family: its duration stretch, target pitch (None: the voice's own)
    and warp. _synth(text) gives (rate, samples, word starts (seconds; None where the synthesizer
    does not tell them), [(phone, start, end)] in seconds)."""
    family = None

    def __init__(self, name, stretch=1.0, f0=None, warp=None):
        self.voice = name
        self.stretch = stretch
        self.f0 = f0
        self.warp = warp or Warp()
        self.name = self.family + ":" + name

    def speak(self, text):
        rate, x, _, _ = self._synth(text)
        return _sox([], x.tobytes(), rate, self.warp.effects())

    def _warped(self, rate, x, phones):
        """(samples after the warp, the phones [(set index, first, end)] in them, seconds to samples)."""
        y = _sox([], x.tobytes(), rate, self.warp.effects())
        scale = len(y) / float(max(1, len(x))) * rate
        spans = [(phones_mod.synth_phone(p), int(round(a * scale)), min(len(y), int(round(b * scale))))
                 for p, a, b in phones]
        return y, [s for s in spans if s[2] > s[1]], scale

    def speak_phones(self, text):
        """(samples, [(phone index, first, end)])."""
        rate, x, _, phones = self._synth(text)
        y, spans, _ = self._warped(rate, x, phones)
        return y, spans


class FliteVoice(_Synthesizer):
    family = "flite"

    def _synth(self, text):
        path = _scratch_path("flite.wav")
        cmd = ["flite", "-voice", self.voice, "--setf", "duration_stretch=%.3f" % self.stretch]
        if self.f0:
            cmd += ["--setf", "int_f0_target_mean=%.0f" % self.f0]
        out = subprocess.run(cmd + ["-psdur", "-t", text, "-o", path], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, check=True, text=True).stdout
        rate, x = _read_wav(path)
        phones = []
        start = 0.0
        for item in out.split():
            p, _, end = item.rpartition(":")
            phones.append((p, start, float(end)))
            start = float(end)
        return rate, x, None, phones

    def speak_placed(self, text, word_at):
        """(samples, first, end, phones) of the word starting at character word_at, found by its
        phones in the sentence's; None when they are not found once there."""
        rate, x, _, phones = self._synth(text)
        word = text[word_at:].split()[0]
        want = _flite_word_phones(word)
        seq = [p for p, _, _ in phones]
        hits = [i for i in range(len(seq) - len(want) + 1) if seq[i:i + len(want)] == want]
        if len(hits) != 1 or not want:
            return None
        i = hits[0]
        first, end = phones[i][1], phones[i + len(want) - 1][2]
        y, spans, scale = self._warped(rate, x, phones)
        return y, int(round(first * scale)), min(len(y), int(round(end * scale))), spans


# ---------------------------------------------------------------------------------------------
# festival: one process for each process that speaks, told a text at a time through its standard
# input; it tells each word's start on its standard error (unbuffered, unlike its output).

_festivals = {}              # this process's festivals by name (None: the one of festival's own voices)


def festival_eval(cmd, process=None):
    """Runs Scheme commands in one of this process's festivals (started at the first use of its
    name; None: the one festival's own voices speak in): the lines they write on its standard
    error up to the line END they end with (not included)."""
    if process not in _festivals:
        _festivals[process] = _start_festival()
    f = _festivals[process]
    f.stdin.write(cmd + "(format stderr \"END\\n\")\n")
    f.stdin.flush()
    lines = []
    while True:
        line = f.stderr.readline()
        if not line:
            raise RuntimeError("festival ended")
        if line.strip() == "END":
            return lines
        lines.append(line)


def _start_festival():
    return subprocess.Popen(["festival", "--pipe"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, bufsize=1)


def festival_text(text):
    """text as festival may take it inside a Scheme string."""
    return "".join(c for c in text if c.isalnum() or c in " '")


def festival_pitch(f0):
    """Scheme that sets the English front end's target pitch (mean f0 in Hz; None: the voice's own)."""
    if not f0:
        return ""
    return ("(set! int_lr_params (list (list 'target_f0_mean %.0f) (list 'target_f0_std %.0f) "
            "(list 'model_f0_mean 170) (list 'model_f0_std 34)))" % (f0, f0 * 0.15))


def _festival_say(voice, stretch, f0, text, path):
    """Word starts and [(phone, start, end)] (seconds) of text spoken into path."""
    cmd = ("(voice_%s)(Parameter.set 'Duration_Stretch %.3f)%s(set! nvu (utt.synth (Utterance Text \"%s\")))"
           "(utt.save.wave nvu \"%s\" 'riff)(mapcar (lambda (w) (format stderr \"W %%f\\n\" (item.feat w 'word_start)))"
           " (utt.relation.items nvu 'Word))(mapcar (lambda (s) (format stderr \"S %%s %%f\\n\" (item.name s)"
           " (item.feat s 'end))) (utt.relation.items nvu 'Segment))") % (
               voice, stretch, festival_pitch(f0), festival_text(text), path)
    starts, phones = [], []
    for line in festival_eval(cmd):
        if line.startswith("W "):
            starts.append(float(line.split()[1]))
        elif line.startswith("S "):
            _, name, end = line.split()
            phones.append((name, phones[-1][2] if phones else 0.0, float(end)))
    return starts, phones


class FestivalVoice(_Synthesizer):
    family = "festival"

    def _synth(self, text):
        path = _scratch_path("festival.wav")
        starts, phones = _festival_say(self.voice, self.stretch, self.f0, text, path)
        rate, x = _read_wav(path)
        return rate, x, starts, phones

    def speak_placed(self, text, word_at):
        rate, x, starts, phones = self._synth(text)
        index = len(text[:word_at].split())
        if len(starts) != len(text.split()):
            return None
        y, spans, _ = self._warped(rate, x, phones)
        first, end = _placed(y, [int(s * rate) for s in starts], index, len(x))
        return y, first, end, spans


def draw_flite(rng, names):
    """A training voice of flite: its duration and pitch, and a warp."""
    name = rng.choice(names)
    f0 = None if name.startswith("kal") else rng.uniform(75, 240)
    return FliteVoice(name, round(rng.uniform(0.8, 1.3), 3), f0, Warp.draw(rng))


def draw_festival(rng, names):
    return FestivalVoice(rng.choice(names), round(rng.uniform(0.8, 1.3), 3), rng.uniform(70, 230), Warp.draw(rng))


# ---------------------------------------------------------------------------------------------
# The recorded prompts.

def prompts():
    """[(name, words)] of the spoken prompts (not the tones, beeps or silences), by name."""
    text = {}
    with gzip.open(PROMPT_TEXT, "rt", encoding="utf-8", errors="replace") as f:
        for line in f:
            name, sep, words = line.partition(":")
            if sep and not name.startswith(";") and words.strip() and not words.strip().startswith("["):
                text[name.strip()] = words.strip()
    out = []
    for name in sorted(text):
        if os.path.exists(os.path.join(PROMPTS, name + ".g722")):
            out.append((name, text[name]))
    return out


def prompt_split():
    """(training, held-out) prompts: every third one by name trains."""
    all_ = prompts()
    return [p for i, p in enumerate(all_) if i % 3 == 0], [p for i, p in enumerate(all_) if i % 3 != 0]


def prompt_audio(name, warp=None):
    """A prompt at RATE, from its wideband recording (G.722, 16 kHz: sound to 7 kHz; the 8 kHz
    recordings are the same prompts band-limited to 3.4 kHz)."""
    pcm = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "g722", "-i",
                          os.path.join(PROMPTS, name + ".g722"), "-f", "s16le", "-ar", str(RATE), "-ac", "1", "-"],
                         stdout=subprocess.PIPE, check=True).stdout
    return _sox([], pcm, RATE, (warp or Warp()).effects())
