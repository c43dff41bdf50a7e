#!/usr/bin/python3
"""kws_train: makes the keyword model (tools/kws_train/keywords.bin) from speech made on this
machine, and the benchmark's held-out material.

  kws_train.py train --kws-model KWS_MODEL --work DIR --out MODEL.bin [--seed N] [--utterances N]
                     [--parts N] [--epochs N] [--hidden N] [--made-voices N] [--jobs N] [--threads N]
                     [--material MDIR] [--accent-material ADIR] [--accent-utterances N]
                     [--shifted-utterances N] [--spliced-utterances N] [--prompt-phones FILE]
                     [--treated-material TDIR] [--material-only] [--without FAMILY ...]
  kws_train.py material --out DIR [--seed N] [--keyword-utterances N] [--stream-minutes M]
                        [--families A,B,...] [--jobs N]
  kws_train.py align-prompts --net NET --kws-model KWS_MODEL --cms CMS --work DIR [--out FILE]

train: espeak-ng, flite and festival speak training utterances (tools/kws_train/material.py and
voices.py; half of espeak-ng's in voices made from the training variants, written with a copy of
espeak-ng's English data to DIR/espeak; every voice's tempo changed and its pitch and formants moved
together), some of the utterances without a keyword are one person's recorded prompts; beside each
part, a set of the accent family's (accent.py: festival's Italian, Czech and Finnish voices of
recorded people speaking English phones; --accent-utterances keyword utterances and as many without,
a quarter of a part's by default), and its development utterances for the thresholds; a room, noise
(babble most often), a microphone's colouring and band limit, Opus and level are put on them
(augment.py); the recogniser's own front end (KWS_MODEL features, the kws_model program) turns them
into the frames the recogniser sees, a time-delay DNN of the acoustic model's layout is trained on
them (torch, quantisation-aware; each epoch on the next of --parts sets of material; each keyword's
states start as equal parts of it and are aligned by the network being trained after epochs
REALIGN_AFTER; the network kept is a running average of the trained one's weights), the detection
thresholds are set on development utterances, and KWS_MODEL write puts network, WFST keyword network
and running-mean statistics into MODEL.bin. --without FAMILY leaves flite's or festival's utterances
out of the training and the thresholds: a model to measure that family as speakers never heard.
festival's engine speaks the accent family too, so --without festival leaves it out as well (a model
measured on festival has heard nothing of festival's); --without flite keeps it.
--spliced-utterances N adds beside each part N keyword utterances and N without in the recorded
prompts' speaker's voice (splice.py: the keywords, near misses and other words joined from her
training prompts' phones, between her prompts), kept in TDIR; the phones' places in her recordings
come from FILE (default tools/kws_train/prompt_phones.txt, made by align-prompts).
--shifted-utterances N adds beside each part N keyword utterances and N without in higher voices,
as women and young people speak (material.py, shifted_up: flite's and festival's voices with the
pitch up 4-14 semitones and the formants 1.1-1.35 times the voice's own, and espeak-ng's women's
variants at its higher pitches), kept in TDIR (default MDIR). --vtln S hears a share S of the
parts' utterances through the front end's filter bank warped per utterance (0.8-1.25, as a
shorter or longer vocal tract moves the spectrum; the parts are made with those features too).

The material lands in MDIR (default DIR/material; the accent family's sets in ADIR, default MDIR),
everything else in DIR (build/ or /tmp, never the tree) but MODEL.bin; --material-only makes the
material and stops. Material made before by the same material recipe is reused, so models trained
with and without a family share it, and the accent sets are made beside material made before them; a
network DIR/net.pt trained by the same recipe (seed, utterances, parts, epochs, width, made voices,
states, realignments, keyword turns, masking, dropout, averaging, material, accent sets, shifted
sets, families left out) is reused, and only the thresholds are set again. Seeded: the same command
(the same --jobs and --threads too) on the same machine gives the same model. The thresholds are set
on the development utterances and on sentences with words that share sounds with a keyword
(--near-misses). The keywords.bin in the tree is the hybrid network trained on every family, the
accent sets and the spliced sets (600) included, its thresholds set for 2.0 false alarms an hour
(README.md, "Keyword detection", gives the command).

align-prompts: the training prompts' phones placed in their recordings by aligning the phones of
their words with the network NET (a DIR/net.pt of train's, with the running-mean statistics CMS it
was trained with): FILE, what --spliced-utterances joins words from.

material: the benchmark's held-out files, per family (espeak-ng in voices and pitches no training
utterance has; flite's and festival's voices, with the independent ones no model is trained with;
the recorded prompts no model is trained with; the accent family's two voices no model is trained
with, hy_fi_mv_diphone and marathi_NSK_diphone; espeak-ng's held-out women's variants; flite's and
festival's training voices, all men, made higher: shift+4 and shift+6 semitones, formant1.2 with
the formants 1.2 times higher at their own pitch): keywords inside sentences of held-out words, and
one-minute streams without a keyword, half of the sentences with a near miss; each clean and at
10 dB SNR in babble and in pink noise; DIR/manifest.tsv lists them (the rows of families not made
now are kept: --families adds a family to material made before).
"""
import argparse
import hashlib
import math
import multiprocessing
import os
import pickle
import random
import subprocess
import sys
import time

# Torch's worker threads sleep while they wait instead of spinning: on a machine shared with other
# work, spinning threads made an epoch many times slower.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accent  # noqa: E402
import material as mat  # noqa: E402
import phones  # noqa: E402
import splice  # noqa: E402
import voices  # noqa: E402

FEATURE = "FBank_16k_E_Pitch_Diff2_Online_120"
DIM = 120
STATES = 7                      # outputs per keyword where it has its own (parts of its duration)
HIDDEN = 384                    # hidden width (--hidden)
MIN_FRAMES = 3                  # frames each keyword state holds at least
MIN_PHONE_FRAMES = 2            # frames each phone of a keyword holds at least (phone targets)
PRIOR_SCALES = (1.0, 0.7, 0.4, 0.0)  # how much of the log priors the scores lose: tried on development
# The filler's penalties (nats a frame) tried on development: for keyword states, and for phones.
STATE_PENALTIES = (3.0, 5.0, 8.0, 12.0)
PHONE_PENALTIES = (0.5, 1.0, 1.5, 2.0, 3.0, 5.0)
UNITS_PER_NAT = 1.0 / (4096.0 * math.log(1.00001))
LEFT, RIGHT = 20, 10            # the network's context: frames c-20 .. c+10
REALIGN_AFTER = (8, 16, 24)     # epochs after which keyword states and unplaced phones are aligned
ORDER_DIM, CHANNELS = 40, 39    # a frame: filter bank channels and energy, then their differences
MASK_SHARE = 0.5                # training crops with a band of channels set to the running mean
MASK_WIDTH = 8                  # channels in a band at most
DROPOUT = 0.0                   # share of the hidden units dropped in a training step (--dropout)
TIME_MASK_SHARE = 0.0           # training crops with a run of frames set to the running mean (--time-masks)
TIME_MASK_WIDTH = 6             # frames in a run at most
AVERAGE_DECAY = 0.999           # the network kept is a running average of the trained one's weights
MATERIAL_VERSION = 5            # changed with anything that changes the material a recipe makes
ACCENT_VERSION = 3              # the same for the accent family's sets
TREATMENT_VERSION = 2           # the same for the shifted and spliced sets
VTLN_WARPS = (0.8, 1.25)        # the filter bank warps of the warped features (--vtln)
FAMILY_JOBS = 6                 # processes that make a set of one family's voices at most (memory)
IGNORED = -100                  # a frame the network is not trained on


class Targets:
    """What the network's outputs stand for (--targets):
    - "word": silence, other speech, and STATES parts of each keyword;
    - "phone": the phones (phones.PHONES, silence first); a keyword is its phones in order;
    - "hybrid": the phones, and STATES parts of each keyword for the keyword's own frames.
    Per keyword the search takes its positions in order (at each any of a few outputs) and the
    filler takes any output, at a penalty for the `penalised` ones."""

    def __init__(self, name):
        self.name = name
        K = len(mat.KEYWORDS)
        if name == "word":
            self.names = ["sil", "speech"]
        else:
            self.names = list(phones.PHONES)
        self.kw_base = None if name == "phone" else len(self.names)
        if self.kw_base is not None:
            self.names += ["%s%d" % (w, j) for w in mat.KEYWORDS for j in range(STATES)]
            self.positions = [[[self.kw_base + k * STATES + j] for j in range(STATES)] for k in range(K)]
            self.min_frames = MIN_FRAMES
            self.penalised = np.arange(len(self.names)) >= self.kw_base
        else:
            self.positions = [[[phones.INDEX[p] for p in alts] for alts in phones.KEYWORD_PHONES[w]]
                              for w in mat.KEYWORDS]
            self.min_frames = MIN_PHONE_FRAMES
            self.penalised = np.arange(len(self.names)) != phones.SIL
        self.outputs = len(self.names)

    def of(self, lab):
        """An utterance's training targets per frame (int16) from its labels."""
        ph = lab["phones"].astype(np.int16)
        if self.name == "word":
            t = np.where(ph == phones.SIL, 0, 1).astype(np.int16)
        else:
            t = np.where(ph == phones.UNKNOWN, IGNORED, ph).astype(np.int16)
        if self.kw_base is not None and lab["keyword"] is not None:
            k, lo, hi = lab["keyword"]
            span = hi - lo
            t[lo:hi] = self.kw_base + k * STATES + np.minimum(STATES - 1, np.arange(span) * STATES // span)
        return t


TARGETS = Targets("phone")


def log(*args):
    print(time.strftime("%H:%M:%S"), *args, flush=True)


# ---------------------------------------------------------------------------------------------
# Features through the recogniser's front end.

def write_cms(path, means, variances):
    """Writes the statistics, unless the file holds them already (material shared with trainings
    that read it is left as it is), whole or not at all (another training may be reading it)."""
    text = "means " + " ".join("%.6g" % v for v in means) + "\n"
    text += "variances " + " ".join("%.6g" % v for v in variances) + "\n"
    if os.path.exists(path):
        with open(path) as f:
            if f.read() == text:
                return
    with open(path + ".%d" % os.getpid(), "w") as f:
        f.write(text)
    os.replace(path + ".%d" % os.getpid(), path)


def features(kws_model, wav, out, cms, warp=None):
    """The recogniser's frames of wav; warp: its filter bank warped as a vocal tract `warp` times
    shorter would (kws_model features --warp)."""
    subprocess.run([kws_model, "features"] + (["--warp", "%.4f" % warp] if warp else []) + [FEATURE, wav, out, cms],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return np.fromfile(out, dtype=np.float32).reshape(-1, DIM)


def raw_features(y):
    """Undoes the front end's running normalisation of frames made with means 0 and variances
    1e10 (where it is well conditioned): the features before it."""
    m = np.zeros(DIM)
    v = np.full(DIM, 1e10)
    out = np.zeros(y.shape)
    for t in range(len(y)):
        a = y[t].astype(np.float64) / 3.6
        q = np.maximum(1.0 - 0.1 * a * a, 1e-3)  # saturated: the utterance is dropped below
        s = (0.2 * a * a + np.sqrt(0.04 * a ** 4 + 4 * q * (0.9 * v + 0.1 * a * a))) / (2 * q)
        if (1.0 - 0.1 * a * a).min() < 0.05:
            return None
        delta = a * (s + 1.0)
        x = m + delta
        v = v + 0.1 * (delta * delta - v)
        m = m + 0.1 * (x - m)
        out[t] = x
    return out


def running_stats(raw_list):
    """The running mean and variance the front end settles on, averaged: its starting point."""
    ms, vs = [], []
    for x in raw_list:
        m = x[0].copy()
        v = np.ones(DIM)
        for t in range(len(x)):
            d = x[t] - m
            v = v + 0.1 * (d * d - v)
            m = m + 0.1 * (x[t] - m)
            if t >= 30:
                ms.append(m.copy())
                vs.append(v.copy())
    return np.mean(ms, axis=0), np.mean(vs, axis=0)


# ---------------------------------------------------------------------------------------------
# Training material.

def frame_of(sample, frames):
    """The first frame whose centre lies at or after `sample` (frames are 25 ms every 10 ms)."""
    return min(frames, max(0, int(math.ceil((sample - 200) / 160.0))))


def frame_labels(labels, frames):
    """An utterance's labels per frame: {"phones": int8 phone per frame (phones.UNKNOWN where it is
    not known), "keyword": (k, first frame, end) or None, "unplaced": [(first, end, [phones])]}."""
    ph = np.zeros(frames, dtype=np.int8)
    for p, first, end in labels["phones"]:
        ph[frame_of(first, frames):frame_of(end, frames)] = p
    unplaced = []
    for first, end, seq in labels["unplaced"]:
        lo, hi = frame_of(first, frames), frame_of(end, frames)
        ph[lo:hi] = phones.UNKNOWN
        unplaced.append((lo, hi, list(seq)))
    keyword = None
    if labels["keyword"] is not None:
        k, first, end = labels["keyword"]
        lo, hi = frame_of(first, frames), frame_of(end, frames)
        if hi > lo:
            keyword = (k, lo, hi)
    return {"phones": ph, "keyword": keyword, "unplaced": unplaced}


def vtln_warp(seed, kind, index):
    """The filter bank warp of a training utterance's warped features: log-uniform in VTLN_WARPS,
    from a generator of its own (the utterance is the same with and without them)."""
    rng = random.Random((seed * 1000003 + index) * 3 + ("keyword", "speech", "nearmiss").index(kind))
    return math.exp(rng.uniform(math.log(VTLN_WARPS[0]), math.log(VTLN_WARPS[1])))


def make_one(job):
    """An utterance's (kind, index, family, features, labels, features through a warped filter
    bank or None)."""
    index, seed, kind, work, kws_model, cms, words, family, treatment, warped = job
    # A set of one family (the accent sets) and a shifted set have no recorded prompts.
    x, labels, family = mat.train_utterance(index, seed, make_one.babble, kind, words,
                                            make_one.prompts if family is None and treatment != "shifted" else (),
                                            family, treatment)
    wav = os.path.join(work, "utt", "%s_%05d_%d.wav" % (kind, index, os.getpid()))
    mat.write_wav(wav, x)
    f = features(kws_model, wav, wav[:-4] + ".f32", cms)
    w = features(kws_model, wav, wav[:-4] + ".f32", cms, vtln_warp(seed, kind, index)) if warped else None
    os.remove(wav)
    os.remove(wav[:-4] + ".f32")
    return kind, index, family, f, frame_labels(labels, len(f)), w


def pool_init(seed):
    make_one.babble = mat.Babble(seed, mat.TRAIN_ACCENTS, mat.TRAIN_VARIANTS, mat.TRAIN_PITCHES, mat.TRAIN_WORDS,
                                 mat.BABBLE_CLIPS)
    make_one.prompts = voices.prompt_split()[0]


def warped_path(path):
    """The file of a set's features through warped filter banks, row for row those of path."""
    return path[:-len(".f16")] + ".warped.f16"


def make_shard(shard):
    """One process's share of a set: its features padded, in half precision, in its own file (and
    the warped ones, where the jobs ask for them, in warped_path's); [(kind, index, family, file,
    first row, rows, labels)]."""
    path, jobs = shard
    out = []
    at = 0
    warped = open(warped_path(path), "wb") if jobs and jobs[0][-1] else None
    with open(path, "wb") as f:
        for job in jobs:
            kind, index, family, feats, lab, w = make_one(job)
            p = pad(feats).astype(np.float16)
            p.tofile(f)
            if warped is not None:
                pad(w).astype(np.float16).tofile(warped)
            out.append((kind, index, family, path, at, len(p), lab))
            at += len(p)
    if warped is not None:
        warped.close()
    voices.cleanup()
    return out


def make_set(args, cms, seed, keyword_count, speech_count, words, name, near_count=0, family=None, folder=None,
             treatment=None, warped=False):
    """The utterances (spoken by `family` alone, or by the families drawn as TRAIN_FAMILIES
    says), made by args.jobs fresh processes that each make every args.jobs-th one in order
    (libespeak-ng's speech depends a little on what the process spoke before, so which process
    speaks what must not depend on timing; a family's set is shared out by voice instead, which
    its speech does not depend on), kept in files FOLDER/NAME.* (FOLDER: the material's folder);
    treatment: None, or "shifted": every utterance in a higher voice (mat.shifted_up); warped: each
    utterance's features also through a warped filter bank (warped_path): [(kind, index, family,
    file, first row, rows, labels)] in order."""
    folder = folder or args.material
    os.makedirs(os.path.join(folder, "utt"), exist_ok=True)
    counts = (("keyword", keyword_count), ("speech", speech_count), ("nearmiss", near_count))
    jobs = [(i, seed, kind, folder, args.kws_model, cms, words, family, treatment, warped)
            for kind, count in counts for i in range(count)]
    workers = args.jobs
    if family is None:
        shards = [jobs[w::workers] for w in range(workers)]
    else:
        # A set of one family's voices (a festival process of 300-400 MB for each voice a process
        # speaks with): each process speaks with as few of them as it can, in runs of one voice, and
        # at most FAMILY_JOBS processes make it.
        workers = min(workers, FAMILY_JOBS)
        jobs.sort(key=lambda j: (mat.utterance_voice(j[0], seed, family)[3].voice, j[2], j[0]))
        shards = [jobs[len(jobs) * w // workers:len(jobs) * (w + 1) // workers] for w in range(workers)]
    shards = [(os.path.join(folder, "%s.%d.f16" % (name, w)), shard) for w, shard in enumerate(shards)]
    with multiprocessing.Pool(workers, initializer=pool_init, initargs=(seed + 1,), maxtasksperchild=1) as pool:
        out = [r for shard in pool.map(make_shard, shards, chunksize=1) for r in shard]
    out.sort(key=lambda r: (r[0], r[1]))
    return out


def stored_set(args, cms, seed, keyword_count, speech_count, words, name, near_count=0, family=None,
               treatment=None, warped=False):
    """make_set's set, or the one made before by the same material recipe (its list kept in
    FOLDER/NAME.pickle, written once the set is whole; FOLDER: the accent material's folder for
    the accent family's sets, else the material's); warped: with the warped features too (a set
    made before without them is made again)."""
    recipe = dict(material_recipe(args), seed=seed, keywords=keyword_count, speech=speech_count, words=len(words))
    if near_count:
        recipe["near"] = (near_count, len(mat.TRAIN_NEAR_MISSES))
    folder = args.material
    if family is not None:
        recipe["family"] = family
        recipe["accent"] = accent_recipe()
        folder = args.accent_material
    if treatment is not None:
        recipe["treatment"] = [treatment, TREATMENT_VERSION]
        folder = args.treated_material
    if treatment == "spliced":
        recipe["bank"] = SPLICE_RECIPE
    path = os.path.join(folder, name + ".pickle")
    if os.path.exists(path):
        with open(path, "rb") as f:
            saved = pickle.load(f)
        if saved["recipe"] == recipe and (saved.get("warped") or not warped):
            return saved["set"]
    made = make_set(args, cms, seed, keyword_count, speech_count, words, name, near_count, family, folder, treatment,
                    warped)
    with open(path + ".new", "wb") as f:
        pickle.dump({"recipe": recipe, "set": made, "warped": warped}, f)
    os.replace(path + ".new", path)
    return made


def material_recipe(args):
    return {"version": MATERIAL_VERSION, "made_voices": args.made_voices, "families": mat.TRAIN_FAMILIES,
            "human": mat.HUMAN_SHARE, "train_seed": args.seed}


def accent_recipe():
    return {"version": ACCENT_VERSION, "voices": accent.ACCENT_TRAIN}


def left_out(without):
    """The families a training leaves out: those named, and with festival the accent family,
    which festival's engine speaks too (a model measured on festival must not have heard it)."""
    return set(without) | ({"accent"} if "festival" in without else set())


def kept(made, without):
    """The entries of a set whose family is not left out."""
    return [r for r in made if r[2] not in left_out(without)]


def rows_of(entries):
    """[(padded features (a memory map, float16), targets, labels)] of set entries (the targets an
    entry carries, or those of its labels)."""
    maps = {}
    out = []
    for r in entries:
        path, first, n, lab = r[3], r[4], r[5], r[6]
        if path not in maps:
            maps[path] = np.memmap(path, dtype=np.float16, mode="r").reshape(-1, DIM)
        out.append((maps[path][first:first + n], r[7] if len(r) > 7 else TARGETS.of(lab), lab))
    return out


def unpadded(entries):
    """[(features float32, targets, labels, kind)] of set entries, in memory."""
    return [(np.asarray(f[LEFT:len(f) - RIGHT], dtype=np.float32), t, lab, r[0])
            for (f, t, lab), r in zip(rows_of(entries), entries)]


# ---------------------------------------------------------------------------------------------
# The network: the acoustic model's time-delay layout. Layer 0 reads frames p-2..p+2, layer 1 its
# outputs at p-2 and p+2, layer 2 layer 1's at p-4 and p+4, the output layer layer 2's at c-12 and
# c+2. As convolutions over frames padded by repeating the first (20) and last (10) frames.

def build_net(torch):
    nn = torch.nn

    def fake_quant(w, step):
        return w + (torch.round(w / step) * step - w).detach()

    class Tdnn(nn.Module):
        def __init__(self):
            super().__init__()
            self.l0 = nn.Conv1d(DIM, HIDDEN, 5)
            self.l1 = nn.Conv1d(HIDDEN, HIDDEN, 2, dilation=4)
            self.l2 = nn.Conv1d(HIDDEN, HIDDEN, 2, dilation=8)
            self.out = nn.Conv1d(HIDDEN, TARGETS.outputs, 2, dilation=14)
            self.quantise = False
            self.dropout = DROPOUT

        def weight(self, layer, first):
            w = layer.weight
            if not self.quantise:
                return w
            if first:
                return fake_quant(w, 0.01)
            return fake_quant(w, w.detach().abs().max() / 127.0)

        def forward(self, x):  # x: batch, DIM, frames + 30 -> batch, outputs, frames
            f = torch.nn.functional
            p, on = self.dropout, self.training and self.dropout > 0.0
            h = f.dropout(torch.sigmoid(f.conv1d(x, self.weight(self.l0, True), self.l0.bias)), p, on)
            h = f.dropout(torch.sigmoid(f.conv1d(h, self.weight(self.l1, False), self.l1.bias, dilation=4)), p, on)
            h = f.dropout(torch.sigmoid(f.conv1d(h, self.weight(self.l2, False), self.l2.bias, dilation=8)), p, on)
            return f.conv1d(h, self.weight(self.out, False), self.out.bias, dilation=14)

    return Tdnn()


def pad(f):
    return np.concatenate([np.repeat(f[:1], LEFT, axis=0), f, np.repeat(f[-1:], RIGHT, axis=0)])


def batches(data, rng, length, size):
    """Random crops of `length` output frames, keyword frames drawn as often as the others."""
    order = list(range(len(data)))
    rng.shuffle(order)
    for at in range(0, len(order) - size + 1, size):
        xs, ys = [], []
        for i in order[at:at + size]:
            f, t, lab = data[i]
            n = len(t)
            if n <= length:
                first = 0
            else:
                kw = lab["keyword"]
                if kw is not None and rng.random() < 0.8:
                    centre = kw[1] + rng.randrange(kw[2] - kw[1])
                    first = min(max(0, centre - rng.randrange(length)), n - length)
                else:
                    first = rng.randrange(n - length + 1)
            span = min(length, n)
            x = f[first:first + span + LEFT + RIGHT]
            y = t[first:first + span]
            if span < length:
                x = np.concatenate([x, np.repeat(x[-1:], length - span, axis=0)])
                y = np.concatenate([y, np.full(length - span, IGNORED)])
            xs.append(x)
            ys.append(y)
        xs = np.stack(xs).astype(np.float32)
        for crop in xs:
            if rng.random() < MASK_SHARE:
                width = rng.randint(1, MASK_WIDTH)
                first = rng.randrange(CHANNELS - width + 1)
                for o in range(DIM // ORDER_DIM):
                    crop[:, o * ORDER_DIM + first:o * ORDER_DIM + first + width] = 0.0
            if TIME_MASK_SHARE > 0.0 and rng.random() < TIME_MASK_SHARE:
                width = rng.randint(1, TIME_MASK_WIDTH)
                first = rng.randrange(len(crop) - width + 1)
                crop[first:first + width, :] = 0.0
        yield xs.transpose(0, 2, 1), np.stack(ys).astype(np.int64)


def store_part(args, cms, part, count):
    """Part `part` of the training material (its own seed, so its own utterances and babble) and
    its accent set (args.accent_utterances keyword utterances and as many without): its entries
    without the families left out (their labels this training's own copy)."""
    words = mat.TRAIN_WORDS + mat.TRAIN_ONLY_WORDS
    made = stored_set(args, cms, args.seed + 100 * part, count, count, words, "part%d" % part, warped=args.vtln > 0)
    if args.vtln > 0:
        # A share of the part's utterances is heard through a warped filter bank.
        rng = random.Random(args.seed * 31 + part)
        made = [r[:3] + (warped_path(r[3]),) + r[4:] if rng.random() < args.vtln else r for r in made]
    if args.accent_utterances:
        made = made + stored_set(args, cms, args.seed + 100 * part + 50, args.accent_utterances,
                                 args.accent_utterances, words, "accent_part%d" % part, family="accent")
    if args.shifted_utterances:
        made = made + stored_set(args, cms, args.seed + 100 * part + 80, args.shifted_utterances,
                                 args.shifted_utterances, words,
                                 "shifted%d_part%d" % (args.shifted_utterances, part), treatment="shifted")
    if args.spliced_utterances:
        made = made + stored_set(args, cms, args.seed + 100 * part + 90, args.spliced_utterances,
                                 args.spliced_utterances, words,
                                 "spliced%d_part%d" % (args.spliced_utterances, part), treatment="spliced")
    return [r[:7] + (TARGETS.of(r[6]),) for r in kept(made, args.without)]


SPLICE_RECIPE = None                    # what the splice bank was made from (stored_set's recipes)
PROMPT_PHONES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "prompt_phones.txt")


def splice_bank(args):
    """The prompts' speaker's phones for splice.py: the training prompts (wideband) and their
    phones' spans as args.prompt_phones gives them (made by the align-prompts command)."""
    global SPLICE_RECIPE
    with open(args.prompt_phones, "rb") as f:
        data = f.read()
    SPLICE_RECIPE = {"version": TREATMENT_VERSION, "phones": hashlib.sha256(data).hexdigest()}
    placed = {}
    for line in data.decode("utf-8").splitlines():
        if line.startswith("#") or not line.strip():
            continue
        name, _, rest = line.partition("\t")
        v = rest.split()
        placed[name] = [(phones.INDEX[v[i]], int(v[i + 1]), int(v[i + 2])) for i in range(0, len(v), 3)]
    audio, spans = [], []
    for name, _ in voices.prompt_split()[0]:
        if name in placed:
            audio.append(voices.prompt_audio(name))
            spans.append(placed[name])
    log("splice bank: %d prompts, %d phones" % (len(audio), sum(len(s) for s in spans)))
    return splice.Bank(audio, spans)


def command_align_prompts(args):
    """The training prompts' phones placed in their wideband audio by aligning the phones of their
    words (flite's lexicon) with the network NET (a net.pt of this tool's, hybrid or phone
    targets): a line per prompt, its name and each phone with its first sample and end."""
    global HIDDEN, TARGETS
    import torch
    saved = torch.load(args.net)
    TARGETS = Targets(saved["recipe"]["targets"])
    HIDDEN = saved["recipe"]["hidden"]
    net = build_net(torch)
    net.load_state_dict(saved["net"])
    net.quantise = True
    net.eval()
    os.makedirs(args.work, exist_ok=True)
    scratch = os.path.join(args.work, "align_probe.wav")
    lines = ["# the training prompts' phones (kws_train.py align-prompts): name, then phone first end ..."]
    for name, words in voices.prompt_split()[0]:
        y = voices.prompt_audio(name)
        mat.write_wav(scratch, y)
        f = features(args.kws_model, scratch, scratch[:-4] + ".f32", args.cms)
        with torch.no_grad():
            z = net(torch.from_numpy(pad(f).astype(np.float32).T[None])).numpy()[0].T.astype(np.float64)
        z = z - z.max(1, keepdims=True)
        z = z - np.log(np.exp(z).sum(1, keepdims=True))
        placed = align_sequence(z, phones.text_phones(words))
        if placed is None:
            continue
        runs = []
        for t in range(len(placed)):
            if runs and runs[-1][0] == placed[t]:
                continue
            if runs:
                runs[-1][2] = t
            runs.append([int(placed[t]), t, len(placed)])
        cut = []
        for p, a, b in runs:
            first = 0 if a == 0 else min(len(y), 160 * a + 120)
            end = len(y) if b == len(placed) else min(len(y), 160 * b + 120)
            if end > first:
                cut += [phones.PHONES[p], str(first), str(end)]
        lines.append(name + "\t" + " ".join(cut))
    for p in (scratch, scratch[:-4] + ".f32"):
        if os.path.exists(p):
            os.remove(p)
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    log("%d prompts placed" % (len(lines) - 1))


def load_part(part):
    return rows_of(part)


def train(args, parts, dev_data):
    """Epoch e trains on parts[e % len(parts)]."""
    import torch
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    torch.use_deterministic_algorithms(True)
    rng = random.Random(args.seed)
    net = build_net(torch)
    # Watched each epoch (only for the log): the development keyword utterances and a tenth of the
    # others; the whole set took longer to score than an epoch's training.
    watch = [d for d in dev_data if d[3] == "keyword"] + [d for d in dev_data if d[3] != "keyword"][::10]
    watch = [(pad(f).astype(np.float32), t, lab) for f, t, lab, _ in watch]
    opt = torch.optim.Adam(net.parameters(), lr=2e-3)
    loss_fn = torch.nn.CrossEntropyLoss(ignore_index=IGNORED)
    epochs = args.epochs
    # As many steps as the epochs take (parts left without a family differ in size).
    steps = sum(len(parts[e % len(parts)]) // 32 for e in range(epochs))
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=3e-3, total_steps=steps, pct_start=0.15)
    counts = np.zeros(TARGETS.outputs)
    # The average's weights follow the trained ones by AVERAGE_DECAY a step; it realigns, is watched
    # and is kept (a smoother point than where the last steps left the trained one).
    average = build_net(torch)
    average.load_state_dict(net.state_dict())
    average.requires_grad_(False)
    for epoch in range(epochs):
        data = load_part(parts[epoch % len(parts)])
        net.train()
        net.quantise = epoch >= epochs - 3
        total, count = 0.0, 0
        for x, y in batches(data, rng, 200, 32):
            counts += np.bincount(y[y >= 0], minlength=TARGETS.outputs)
            logits = net(torch.from_numpy(x))
            loss = loss_fn(logits, torch.from_numpy(y))
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            with torch.no_grad():
                for a, w in zip(average.parameters(), net.parameters()):
                    a.mul_(AVERAGE_DECAY).add_(w, alpha=1.0 - AVERAGE_DECAY)
            total += float(loss) * len(y)
            count += len(y)
        average.quantise = net.quantise
        average.eval()
        if epoch + 1 in REALIGN_AFTER:
            for part in parts:
                realign(average, torch, load_part(part))
        with torch.no_grad():
            right = frames = kwright = kwframes = 0
            for f, t, lab in watch:
                p = average(torch.from_numpy(f.T[None])).numpy()[0].argmax(0)
                right += int((p == t).sum())
                frames += int((t >= 0).sum())
                if lab["keyword"] is not None:
                    _, lo, hi = lab["keyword"]
                    kwright += int((p[lo:hi] == t[lo:hi]).sum())
                    kwframes += hi - lo
        log("epoch %d: loss %.3f, development frames right %.1f %% (keyword frames %.1f %%)" %
            (epoch + 1, total / max(1, count), 100.0 * right / frames, 100.0 * kwright / max(1, kwframes)))
    net = average
    net.quantise = True
    # The outputs' priors: how often each was a target in training (keywords drawn more often).
    priors = np.log((counts + 1) / (counts + 1).sum())
    return net, torch, priors


def align(scores, least):
    """The best split of a keyword's frames among its states in order, each holding at least
    `least` frames: per frame, its state. scores: frames x states (the network's outputs)."""
    n, states = scores.shape
    cs = np.vstack([np.zeros(states), np.cumsum(scores, 0)])
    neg = -1e30
    best = np.full((states, n + 1), neg)
    back = np.zeros((states, n + 1), dtype=np.int64)
    best[0, least:] = cs[least:, 0]
    index = np.arange(n + 1)
    for s in range(1, states):
        a = best[s - 1] - cs[:, s]          # state s starting at frame t'
        top = np.maximum.accumulate(a)
        arg = np.maximum.accumulate(np.where(a >= top, index, 0))
        best[s, least:] = top[:n + 1 - least] + cs[least:, s]
        back[s, least:] = arg[:n + 1 - least]
    state = np.zeros(n, dtype=np.int64)
    end = n
    for s in range(states - 1, -1, -1):
        first = back[s, end] if s else 0
        state[first:end] = s
        end = first
    return state


def align_sequence(scores, seq):
    """The best placing of the phones seq in order over the frames (scores: frames x outputs, log
    posteriors), silence allowed before, between and after them, each phone a frame at least: per
    frame its output; None when there are fewer frames than phones."""
    n, m = len(scores), len(seq)
    if m == 0 or n < m:
        return None
    ids = [phones.SIL]
    for p in seq:
        ids += [p, phones.SIL]
    S = len(ids)
    e = scores[:, ids]
    neg = -1e30
    into_phone = np.arange(S) % 2 == 1
    best = np.full(S, neg)
    best[:2] = e[0, :2]
    back = np.zeros((n, S), dtype=np.int8)
    for t in range(1, n):
        step = np.concatenate([[neg], best[:-1]])
        skip = np.concatenate([[neg, neg], best[:-2]])
        skip[~into_phone] = neg
        cand = np.stack([best, step, skip])
        back[t] = cand.argmax(0)
        best = cand.max(0) + e[t]
    state = S - 1 if best[S - 1] >= best[S - 2] else S - 2
    out = np.zeros(n, dtype=np.int64)
    for t in range(n - 1, -1, -1):
        out[t] = ids[state]
        state -= int(back[t, state])
    return out


def realign(net, torch, data, size=64):
    """Moves the keyword states' borders to where the network being trained puts them (training
    starts from equal parts of each keyword), and places the phones of the recorded prompts'
    words. The spans go through the network in batches of similar lengths, each padded by
    repeating its last frame (outputs past its end are not read)."""
    spans = []
    for i, (f, t, lab) in enumerate(data):
        kw = lab["keyword"]
        if TARGETS.kw_base is not None and kw is not None and kw[2] - kw[1] >= STATES * MIN_FRAMES:
            spans.append((kw[2] - kw[1], i, kw[1], kw[2], None))
        if TARGETS.name != "word":
            for lo, hi, seq in lab["unplaced"]:
                spans.append((hi - lo, i, lo, hi, seq))
    spans.sort(key=lambda s: s[:4])
    moved = frames = placed = unplaced = 0
    with torch.no_grad():
        for at in range(0, len(spans), size):
            group = spans[at:at + size]
            width = group[-1][0] + LEFT + RIGHT
            x = np.empty((len(group), width, DIM), dtype=np.float32)
            for b, (n, i, lo, hi, _) in enumerate(group):
                x[b, :n + LEFT + RIGHT] = data[i][0][lo:hi + LEFT + RIGHT]
                x[b, n + LEFT + RIGHT:] = x[b, n + LEFT + RIGHT - 1]
            out = net(torch.from_numpy(x.transpose(0, 2, 1))).numpy().transpose(0, 2, 1)
            for b, (n, i, lo, hi, seq) in enumerate(group):
                t = data[i][1]
                z = out[b, :n].astype(np.float64)
                z = z - np.log(np.exp(z - z.max(1, keepdims=True)).sum(1, keepdims=True)) - z.max(1, keepdims=True)
                if seq is None:
                    k = data[i][2]["keyword"][0]
                    first = TARGETS.kw_base + k * STATES
                    new = first + align(z[:, first:first + STATES], MIN_FRAMES)
                    moved += int((new != t[lo:hi]).sum())
                    frames += n
                else:
                    new = align_sequence(z, seq)
                    if new is None:
                        unplaced += 1
                        continue
                    placed += 1
                t[lo:hi] = new
    log("aligned: keyword states %.1f %% of %d keyword frames moved; %d prompts placed, %d not" %
        (100.0 * moved / max(1, frames), frames, placed, unplaced))


def log_posteriors(net, torch, f):
    """Per frame: the log posteriors as the recogniser scores them, before it takes off the log
    priors (each frame pair has its first frame's)."""
    with torch.no_grad():
        z = net(torch.from_numpy(pad(f).astype(np.float32).T[None])).numpy()[0].T
    z = z - z.max(1, keepdims=True)
    z = z - np.log(np.exp(z).sum(1, keepdims=True))
    z = z[np.arange(len(z)) - np.arange(len(z)) % 2]
    return z


# ---------------------------------------------------------------------------------------------
# The keyword network (WFST text) and its search, simulated in floats to set the thresholds.
#
# State 0 starts and ends the filler loop (0 -> 2 on any output, at the filler's penalty for the
# penalised ones; 2 -> 0); 0 -> 5 opens the keywords; 5 -> the first state of each keyword at its
# threshold. Each position of a keyword (TARGETS.positions: its outputs there) holds at least
# TARGETS.min_frames frames (a chain) and then loops; the arc into the last position's last chain
# frame carries the keyword's label, and the keyword's end leads to 7 (the utterance end's label).

def keyword_states():
    """[(k, j, i)] -> state number, in the order states are laid out."""
    ids = {}
    nxt = 10
    for k, positions in enumerate(TARGETS.positions):
        for j in range(len(positions)):
            for i in range(TARGETS.min_frames):
                ids[(k, j, i)] = nxt
                nxt += 1
    return ids


def wfst_text(thresholds, filler_penalty):
    ids = keyword_states()
    least = TARGETS.min_frames
    arcs = ["0 2 %d 0 %d" % (o + 1, -filler_penalty if TARGETS.penalised[o] else 0) for o in range(TARGETS.outputs)]
    arcs += ["2 0 0 0 0", "0 5 0 0 0"]
    for k, positions in enumerate(TARGETS.positions):
        last = least - 1
        for o in positions[0]:
            arcs.append("5 %d %d 0 %d" % (ids[(k, 0, 0)], o + 1, -thresholds[k]))
        for j, outs in enumerate(positions):
            for o in outs:
                for i in range(1, least):
                    label = k + 1 if (j == len(positions) - 1 and i == last) else 0
                    arcs.append("%d %d %d %d 0" % (ids[(k, j, i - 1)], ids[(k, j, i)], o + 1, label))
                arcs.append("%d %d %d 0 0" % (ids[(k, j, last)], ids[(k, j, last)], o + 1))
            if j + 1 < len(positions):
                for o in positions[j + 1]:
                    arcs.append("%d %d %d 0 0" % (ids[(k, j, last)], ids[(k, j + 1, 0)], o + 1))
        arcs.append("%d 7 0 0 0" % ids[(k, len(positions) - 1, last)])
    insyms = ["<eps> 0"] + ["%s|0|%d %d" % (name, o, o + 1) for o, name in enumerate(TARGETS.names)]
    outsyms = ["<eps> 0"] + ["%s %d" % (w.upper(), k + 1) for k, w in enumerate(mat.KEYWORDS)]
    return "1\n" + "\n".join(arcs) + "\n<WfstInsyms>\n" + "\n".join(insyms) + "\n<WfstOutsyms>\n" + \
        "\n".join(outsyms) + "\n<WfstGraph>\n"


def margins(scores, penalty_nats):
    """The WFST search over one utterance's scores (nats) with no thresholds: per keyword, the most
    its labelled state rose above the filler while leading its keyword's states. A keyword is found
    at threshold T (nats) where its margin exceeds T (the threshold lowers every path through the
    keyword alike)."""
    neg = -1e30
    least = TARGETS.min_frames
    last = least - 1
    best_filler = (scores - penalty_nats * TARGETS.penalised[None, :]).max(1)
    # Per keyword and position, the best of its outputs there.
    emit = [np.stack([scores[:, outs].max(1) for outs in positions], 1) for positions in TARGETS.positions]
    K = len(emit)
    out = np.full(K, neg)
    filler = 0.0
    tok = [np.full((e.shape[1], least), neg) for e in emit]
    for t in range(len(scores)):
        top = filler
        for k in range(K):
            e = emit[k][t]
            old = tok[k]
            new = np.full_like(old, neg)
            new[:, 1:] = old[:, :-1] + e[:, None]
            new[:, last] = np.maximum(new[:, last], old[:, last] + e)
            new[1:, 0] = old[:-1, last] + e[1:]
            new[0, 0] = max(new[0, 0], filler + e[0])
            tok[k] = new
        filler += best_filler[t]
        for k in range(K):
            labelled = tok[k][-1, last]
            if labelled >= tok[k].max() - 1e-9:
                out[k] = max(out[k], labelled - filler)
            top = max(top, float(tok[k].max()))
        top = max(top, filler)
        filler -= top
        for k in range(K):
            tok[k] -= top
    return out


def margins_job(job):
    return margins(*job)


def spend(positives, negatives, allowed):
    """The false alarms each keyword may give (at most `allowed` in all) that find the most of its
    positives: (hits, [thresholds]). negatives: per keyword, its false alarms' margins from the
    highest; a keyword given a false alarms has its threshold just over its (a+1)-th negative."""
    K = len(positives)
    options = []
    for pos, neg in zip(positives, negatives):
        row = []
        for a in range(allowed + 1):
            th = max(5.0, float(neg[a]) + 1.0) if a < len(neg) else 5.0
            row.append((int((pos > th).sum()), th))
        options.append(row)
    # best[k][a]: the most hits of keywords k.. with a false alarms left (on a tie, keyword k spends
    # the fewest).
    best = [[(0, [])] * (allowed + 1) for _ in range(K + 1)]
    for k in range(K - 1, -1, -1):
        for left in range(allowed + 1):
            top = None
            for a in range(left + 1):
                hits, th = options[k][a]
                rest = best[k + 1][left - a]
                if top is None or hits + rest[0] > top[0]:
                    top = (hits + rest[0], [th] + rest[1])
            best[k][left] = top
    return best[0][allowed]


def calibrate(dev_posteriors, priors, dev_keys, speech_hours, target_per_hour, jobs):
    """The thresholds (nats) that keep the keywords' false alarms on the development speech (its
    sentences without a keyword, and the other keywords' utterances) at most target_per_hour in all,
    spent on the keywords where they find the most development keywords, and the share of the log
    priors taken off the log posteriors and the filler's penalty for keyword outputs that find the
    most so. Without the priors a keyword's score grows less with its length."""
    K = len(mat.KEYWORDS)
    keys = np.array(dev_keys)
    allowed = int(math.floor(target_per_hour * speech_hours))
    best = None
    with multiprocessing.Pool(jobs) as pool:
        for scale in PRIOR_SCALES:
            dev_scores = [z - scale * priors[None, :] for z in dev_posteriors]
            for penalty in (PHONE_PENALTIES if TARGETS.name == "phone" else STATE_PENALTIES):
                m = np.array(pool.map(margins_job, [(s, penalty) for s in dev_scores], chunksize=16))
                hits, thresholds = spend([m[keys == k, k] for k in range(K)],
                                         [np.sort(m[keys != k, k])[::-1] for k in range(K)], allowed)
                log("prior scale %.1f, penalty %.1f: thresholds %s nats, development keywords found %d of %d" %
                    (scale, penalty, " ".join("%.0f" % t for t in thresholds), hits, int((keys >= 0).sum())))
                if best is None or hits > best[0]:
                    best = (hits, thresholds, penalty, scale)
    return best[1], best[2], best[3]


# ---------------------------------------------------------------------------------------------
# Export in the model writer's float text form.

def export(args, net, priors, means, variances, thresholds, penalty):
    out_dir = os.path.join(args.work, "model")
    os.makedirs(out_dir, exist_ok=True)
    lines = ["feat_dim %d" % DIM, "priors " + " ".join("%.7g" % p for p in priors)]

    def layer(w, b):
        lines.append("layer %d %d" % w.shape)
        for row in w:
            lines.append(" ".join("%.7g" % v for v in row))
        lines.append(" ".join("%.7g" % v for v in b))

    def flat(conv):
        w = conv.weight.detach().numpy()            # rows, inputs, taps
        return w.transpose(0, 2, 1).reshape(w.shape[0], -1), conv.bias.detach().numpy()

    for conv in (net.l0, net.l1, net.l2, net.out):
        layer(*flat(conv))
    with open(os.path.join(out_dir, "dnn.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    write_cms(os.path.join(out_dir, "cms.txt"), means, variances)
    config = ("# keywords %s, made by tools/kws_train/kws_train.py\n_BIN_VERSION_ 1\n_DECODE_BY_WFST_ 1\n"
              "_FINISH_SOON_ 1\nfeature_name %s\nfeature_remove_zero 0\n_REPEAT_PRUN_ 1\nprunThres 7000\n"
              "nBeamNum 3000\n") % (" ".join(mat.KEYWORDS), FEATURE)
    with open(os.path.join(out_dir, "config.txt"), "w") as f:
        f.write(config)
    units = [int(round(t * UNITS_PER_NAT)) for t in thresholds]
    with open(os.path.join(out_dir, "wfst.txt"), "w") as f:
        f.write(wfst_text(units, int(round(penalty * UNITS_PER_NAT))))
    with open(os.path.join(out_dir, "description.txt"), "w") as f:
        f.write("config config.txt\nwfst wfst.txt\ndnn dnn.txt\ncms cms.txt\n")
    subprocess.run([args.kws_model, "write", os.path.join(out_dir, "description.txt"), args.out], check=True)


def command_train(args):
    global HIDDEN, TARGETS, DROPOUT, TIME_MASK_SHARE
    HIDDEN = args.hidden
    DROPOUT = args.dropout
    TIME_MASK_SHARE = args.time_masks
    TARGETS = Targets(args.targets)
    args.material = args.material or os.path.join(args.work, "material")
    args.accent_material = args.accent_material or args.material
    args.treated_material = args.treated_material or args.material
    if args.accent_utterances is None:
        args.accent_utterances = args.utterances // 4
    args.without = set(args.without or [])
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.material, exist_ok=True)
    os.makedirs(args.accent_material, exist_ok=True)
    os.makedirs(args.treated_material, exist_ok=True)
    t0 = time.time()
    if args.made_voices:
        mat.make_voices(os.path.join(args.work, "espeak"), args.seed + 900, args.made_voices)
        log("%d made voices" % args.made_voices)
    # Running-mean statistics: the front end's features before normalisation, from a few utterances
    # of the families every model is trained with (so every model shares the material).
    probe = os.path.join(args.material, "cms_probe.txt")
    write_cms(probe, [0.0] * DIM, [1e10] * DIM)
    probe_set = [r for r in stored_set(args, probe, args.seed + 500, 60, 60, mat.TRAIN_WORDS + mat.TRAIN_ONLY_WORDS,
                                       "probe") if r[2] in ("espeak", "human")]
    raw = [r for r in (raw_features(f[:150]) for f, _, _, _ in unpadded(probe_set)) if r is not None]
    means, variances = running_stats(raw)
    cms = os.path.join(args.material, "cms.txt")
    write_cms(cms, means, variances)
    log("running-mean statistics from %d utterances" % len(raw))
    if args.spliced_utterances:
        mat.SPLICE_BANK = splice_bank(args)
    n = args.utterances
    # A network trained before in DIR by the same recipe is taken as it is (setting the thresholds
    # again costs minutes, training most of an hour).
    import torch
    torch.set_num_threads(args.threads)
    net_path = os.path.join(args.work, "net.pt")
    recipe = {"seed": args.seed, "utterances": n, "parts": args.parts, "epochs": args.epochs, "hidden": HIDDEN,
              "made_voices": args.made_voices, "states": STATES, "realign": list(REALIGN_AFTER),
              "turns": list(mat.KEYWORD_TURNS), "mask": [MASK_SHARE, MASK_WIDTH],
              "average": AVERAGE_DECAY, "material": material_recipe(args), "without": sorted(args.without),
              "targets": TARGETS.name}
    if args.accent_utterances:
        recipe["accent"] = dict(accent_recipe(), utterances=args.accent_utterances)
    if args.shifted_utterances:
        recipe["shifted"] = [TREATMENT_VERSION, args.shifted_utterances]
    if args.spliced_utterances:
        recipe["spliced"] = [TREATMENT_VERSION, args.spliced_utterances, SPLICE_RECIPE]
    if DROPOUT > 0.0:
        recipe["dropout"] = DROPOUT
    if TIME_MASK_SHARE > 0.0:
        recipe["time_mask"] = [TIME_MASK_SHARE, TIME_MASK_WIDTH]
    if args.vtln > 0.0:
        recipe["vtln"] = [list(VTLN_WARPS), args.vtln]
    saved = torch.load(net_path) if os.path.exists(net_path) else None
    dev = stored_set(args, cms, args.seed + 1, 300, n, mat.TRAIN_WORDS, "dev")
    # The thresholds are also set on sentences with near misses (after training: the network's
    # watch set is the development set above).
    near = stored_set(args, cms, args.seed + 2, 0, 0, mat.TRAIN_WORDS, "near", args.near_misses)
    if args.accent_utterances:
        # The accent family's development utterances, a quarter of the others as its parts are.
        dev = dev + stored_set(args, cms, args.seed + 3, 75, n // 4, mat.TRAIN_WORDS, "accent_dev", family="accent")
        near = near + stored_set(args, cms, args.seed + 4, 0, 0, mat.TRAIN_WORDS, "accent_near",
                                 args.near_misses // 4, family="accent")
    if args.material_only:
        for part in range(args.parts):
            store_part(args, cms, part, n)
            log("part %d made; %.0f s" % (part, time.time() - t0))
        return
    dev_data = unpadded(kept(dev, args.without))
    near_data = unpadded(kept(near, args.without))
    if saved is not None and saved.get("recipe") == recipe:
        net = build_net(torch)
        net.load_state_dict(saved["net"])
        net.quantise = True
        net.eval()
        priors = saved["priors"]
        log("network of %s taken from %s" % (recipe, net_path))
    else:
        parts = []
        for part in range(args.parts):
            parts.append(store_part(args, cms, part, n))
            log("part %d: %d utterances; %.0f s" % (part, len(parts[-1]), time.time() - t0))
        frames = sum(len(r[7]) for part in parts for r in part)
        log("material: %d training utterances (%.2f h) in %d parts, %d development; %.0f s" %
            (sum(len(part) for part in parts), frames / 360000.0, len(parts), len(dev_data), time.time() - t0))
        net, torch, priors = train(args, parts, dev_data)
        log("trained; %.0f s" % (time.time() - t0))
        torch.save({"net": net.state_dict(), "priors": priors, "recipe": recipe}, net_path)
    scores, kinds, keys = [], [], []
    speech_frames = 0
    for f, t, lab, kind in dev_data + near_data:
        scores.append(log_posteriors(net, torch, f))
        kinds.append(kind)
        keys.append(lab["keyword"][0] if lab["keyword"] is not None else -1)
        if kind != "keyword":
            speech_frames += len(t)
    thresholds, penalty, scale = calibrate(scores, priors, keys, speech_frames / 360000.0, args.false_alarms, args.jobs)
    export(args, net, scale * priors, means, variances, thresholds, penalty)
    log("done; %.0f s" % (time.time() - t0))


def material_job(job):
    """One held-out utterance or stream in every condition: its manifest rows."""
    family, kind, index, seed, minutes_each, out = job
    rows = []
    if kind == "keyword":
        k, text, v, x, rng, nprng = mat.heldout_keyword(family, index, seed)
        name = "espeak:" + v.name if v.family == "espeak" else v.name
        # The shifted families' voices are the natural ones made higher: counted apart from them.
        what = (mat.KEYWORDS[k], family + " " + name if family in mat.SHIFTED_HELDOUT else name, text)
    else:
        x, rng, nprng = mat.heldout_stream(family, index, seed, 60 * minutes_each)
        what = ("-", "-", "-")
    for cond, y in mat.heldout_conditions(x, rng, nprng, material_job.babble).items():
        name = "%s_%s_%s_%04d.wav" % (family, "kw" if kind == "keyword" else "speech", cond, index)
        mat.write_wav(os.path.join(out, name), y)
        rows.append("%s\t%s\t%s\t%s\t%.2f\t%s\t%s\t%s" % (name, cond, kind, what[0], len(y) / 16000.0, family,
                                                         what[1], what[2]))
    return rows


def material_init(seed):
    material_job.babble = mat.Babble(seed + 1, mat.HELDOUT_ACCENTS, mat.HELDOUT_VARIANTS, mat.HELDOUT_PITCHES,
                                     mat.HELDOUT_WORDS)


def material_shard(jobs):
    out = [material_job(job) for job in jobs]
    voices.cleanup()
    return out


def command_material(args):
    os.makedirs(args.out, exist_ok=True)
    jobs = []
    for family in args.families.split(","):
        if family != "human":
            jobs += [(family, "keyword", i, args.seed, 1, args.out) for i in range(args.keyword_utterances)]
            jobs += [(family, "speech", i, args.seed, 1, args.out) for i in range(args.stream_minutes)]
        else:
            jobs += [(family, "speech", i, args.seed, 1, args.out) for i in range(len(mat.human_streams(60)))]
    shards = [jobs[w::args.jobs] for w in range(args.jobs)]
    with multiprocessing.Pool(args.jobs, initializer=material_init, initargs=(args.seed,), maxtasksperchild=1) as pool:
        done = pool.map(material_shard, shards, chunksize=1)
    rows = [None] * len(jobs)
    for w, shard in enumerate(done):
        for i, r in enumerate(shard):
            rows[w + i * args.jobs] = r
    # The manifest keeps the rows of the families not made now (material made before, added to).
    manifest = os.path.join(args.out, "manifest.tsv")
    made = set(args.families.split(","))
    kept_rows = []
    if os.path.exists(manifest):
        with open(manifest) as f:
            kept_rows = [line.rstrip("\n") for line in f if line.strip() and line.split("\t")[5] not in made]
    with open(manifest + ".new", "w") as f:
        f.write("\n".join(kept_rows + [r for job_rows in rows for r in job_rows]) + "\n")
    os.replace(manifest + ".new", manifest)
    print("%s: %d files" % (args.out, sum(len(r) for r in rows)))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    t = sub.add_parser("train")
    t.add_argument("--kws-model", required=True)
    t.add_argument("--work", required=True)
    t.add_argument("--out", required=True)
    t.add_argument("--seed", type=int, default=37)
    t.add_argument("--utterances", type=int, default=6000)
    t.add_argument("--parts", type=int, default=8,
                   help="sets of --utterances training utterances each, one an epoch in turn")
    t.add_argument("--epochs", type=int, default=48)
    t.add_argument("--hidden", type=int, default=HIDDEN)
    t.add_argument("--dropout", type=float, default=DROPOUT, help="share of hidden units dropped in training")
    t.add_argument("--time-masks", type=float, default=TIME_MASK_SHARE,
                   help="share of training crops with a run of up to %d frames masked" % TIME_MASK_WIDTH)
    t.add_argument("--made-voices", type=int, default=250,
                   help="espeak-ng variants made from the training ones (half the training speech)")
    t.add_argument("--jobs", type=int, default=4, help="processes making the material")
    t.add_argument("--threads", type=int, default=4, help="torch's threads")
    t.add_argument("--material", help="the folder of the training material (default DIR/material): models "
                   "trained with the same material recipe share it")
    t.add_argument("--accent-material", help="the folder of the accent family's training material (default "
                   "MDIR)")
    t.add_argument("--accent-utterances", type=int,
                   help="keyword utterances (and as many without) of the accent family beside each part (default "
                   "a quarter of --utterances; 0: none)")
    t.add_argument("--shifted-utterances", type=int, default=0,
                   help="keyword utterances (and as many without) in higher voices beside each part: flite's and "
                        "festival's (pitch up 4-14 semitones, formants 1.1-1.35 times the voice's own), espeak-ng's "
                        "women's variants")
    t.add_argument("--spliced-utterances", type=int, default=0,
                   help="N keyword utterances and N without per part in the recorded prompts' speaker's voice, "
                        "her words joined from her recordings (splice.py)")
    t.add_argument("--prompt-phones", default=PROMPT_PHONES,
                   help="the training prompts' phones (align-prompts) the spliced sets are joined from")
    t.add_argument("--treated-material", help="the folder of the shifted sets (default MDIR)")
    t.add_argument("--vtln", type=float, default=0.0,
                   help="share of the parts' utterances heard through a filter bank warped per utterance by "
                        "%.2f-%.2f (the parts' features are made through warped filter banks too)" % VTLN_WARPS)
    t.add_argument("--material-only", action="store_true", help="makes the training material and stops")
    t.add_argument("--without", action="append", choices=["flite", "festival"],
                   help="a family left out of training and the thresholds (a held-out check); without festival "
                   "also without the accent family, which festival's engine speaks")
    t.add_argument("--targets", choices=["phone", "word", "hybrid"], default="phone",
                   help="what the network's outputs stand for: phones, or parts of each keyword (beside silence "
                   "and other speech, or beside the phones)")
    t.add_argument("--near-misses", type=int, default=3000,
                   help="development sentences with a word that shares sounds with a keyword")
    t.add_argument("--false-alarms", type=float, default=1.8,
                   help="false alarms per hour of development speech the keywords may give in all")
    m = sub.add_parser("material")
    m.add_argument("--out", required=True)
    m.add_argument("--seed", type=int, default=1037)
    m.add_argument("--keyword-utterances", type=int, default=300, help="per family")
    m.add_argument("--stream-minutes", type=int, default=60, help="of sentences without a keyword, per family")
    m.add_argument("--families", default=",".join(mat.HELDOUT_FAMILIES))
    m.add_argument("--jobs", type=int, default=4)
    a = sub.add_parser("align-prompts")
    a.add_argument("--net", required=True, help="a net.pt of this tool's")
    a.add_argument("--kws-model", required=True)
    a.add_argument("--cms", required=True, help="the running-mean statistics the network was trained with "
                                               "(MDIR/cms.txt)")
    a.add_argument("--work", required=True)
    a.add_argument("--out", default=PROMPT_PHONES)
    args = p.parse_args()
    if args.command == "train":
        command_train(args)
    elif args.command == "align-prompts":
        command_align_prompts(args)
    else:
        command_material(args)


if __name__ == "__main__":
    main()
