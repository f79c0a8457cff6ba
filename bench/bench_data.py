"""Deterministic application trees for the benchmark, shaped like a real
application: a few large files, a few hundred medium ones, thousands of
small ones, spread over a few hundred directories. Content is a seeded mix
of code-like text (about 5-6x with zstd), binary-code-like bytes (about
3x) and random bytes (incompressible). Same shape and seed, same bytes.

generate_tree(directory, shape, module_bytes) writes the tree, unless the
same shape was generated there before, puts the module at the top as
bench_app.dll, and returns the tree's description."""

import hashlib
import itertools
import json
import math
import multiprocessing
import os
import random
import shutil

GENERATOR_VERSION = 4
MB = 1 << 20
KIB = 1 << 10

SHAPES = {
    # about 250 MB in about 6,500 files below about 300 directories
    "full": dict(seed=20240611, files=6500, dirs=300, total=250 * MB,
                 large=(5, 10 * MB, 40 * MB), medium=(260, 200 * KIB, 8 * MB), small=(64, 64 * KIB)),
    # four times the full tree: about 1 GB in about 26,000 files
    "huge": dict(seed=20261231, files=26000, dirs=1200, total=1000 * MB,
                 large=(20, 10 * MB, 40 * MB), medium=(1040, 200 * KIB, 8 * MB), small=(64, 64 * KIB)),
    # the cache benchmark's smaller trees (bench_cache.py): about 1 MB and 64 MB
    "cache_1mb": dict(seed=24, files=40, dirs=6, total=1 * MB,
                      large=(1, 200 * KIB, 300 * KIB), medium=(4, 50 * KIB, 100 * KIB), small=(64, 16 * KIB)),
    "cache_64mb": dict(seed=2464, files=1600, dirs=80, total=64 * MB,
                       large=(2, 5 * MB, 10 * MB), medium=(60, 200 * KIB, 2 * MB), small=(64, 64 * KIB)),
    # one 64 MB file beside the module: a big program or runtime
    "cache_64mb_one": dict(seed=641, files=2, dirs=2, total=64 * MB,
                           large=(1, 64 * MB, 64 * MB), medium=(0, 200 * KIB, 2 * MB), small=(64, 64 * KIB)),
    # the same shape, small enough for a smoke run
    "quick": dict(seed=7, files=150, dirs=14, total=4 * MB,
                  large=(1, 1 * MB, 2 * MB), medium=(6, 50 * KIB, 300 * KIB), small=(64, 16 * KIB)),
}

# Content mixes per size class: probabilities of text, code and random.
MIXES = {"large": (0.55, 0.38, 0.07), "medium": (0.58, 0.35, 0.07), "small": (0.72, 0.21, 0.07)}
EXTENSIONS = {"text": ["py", "txt", "json", "xml", "js", "html", "css", "h", "cfg", "md"],
              "code": ["dll", "pyd", "exe", "so", "bin"],
              "random": ["png", "jpg", "zip", "ogg", "gz"]}

_words = None
_word_weights = None
_skew = None
SEPARATORS = [" "] * 12 + ["\n", "\n    ", "\n        ", ", ", ".", "_", "_", "_"]
KEYWORDS = ["def", "return", "self", "import", "if", "else", "for", "in", "class", "None", "True", "False",
            "while", "not", "and", "or", "from", "with", "as", "try", "except", "(", ")", ":", "=", "==",
            "+", "-", ",", ".", "[", "]", "{", "}", "\"", "'", "0", "1", "2"]


def _setup():
    """The vocabulary and byte table every worker derives from one seed."""
    global _words, _word_weights, _skew
    if _words is not None:
        return
    rng = random.Random(1)
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    letter_weights = list(itertools.accumulate(1 / (i + 1) for i in range(26)))
    vocabulary = set()
    while len(vocabulary) < 6000:
        vocabulary.add("".join(rng.choices(letters, cum_weights=letter_weights, k=rng.randint(2, 11))))
    vocabulary = sorted(vocabulary)
    rng.shuffle(vocabulary)
    _words = KEYWORDS + vocabulary
    _word_weights = list(itertools.accumulate(1 / (i + 1) ** 1.2 for i in range(len(_words))))
    # Uniform bytes mapped onto a machine-code-like spread: many zeros and
    # 0xFF, a handful of common opcodes, every value possible.
    common = ([0x00] * 90 + [0xFF] * 20 +
              [0x48, 0x89, 0x8B, 0x4C, 0x24, 0xE8, 0x0F, 0x85, 0x74, 0xC3, 0x83, 0xEC, 0x41, 0x5D, 0x01, 0x10] * 6 +
              list(range(256)))
    _skew = bytes(common[(i * len(common)) // 256] for i in range(256))


def text_bytes(rng, n):
    """Code-like lines; about 45 % of them repeat one of the last 300."""
    _setup()
    out, size, recent = [], 0, []
    while size < n:
        words = rng.choices(_words, cum_weights=_word_weights, k=2048)
        seps = rng.choices(SEPARATORS, k=2048)
        lines = []
        for line in "".join(w + s for w, s in zip(words, seps)).split("\n"):
            if recent and rng.random() < 0.45:
                line = rng.choice(recent)
            else:
                recent.append(line)
                if len(recent) > 300:
                    recent.pop(0)
            lines.append(line)
        block = "\n".join(lines) + "\n"
        out.append(block)
        size += len(block)
    return "".join(out).encode("ascii")[:n]


def code_bytes(rng, n):
    """Skewed bytes, zero runs, and copies of recent stretches."""
    _setup()
    out = bytearray()
    while len(out) < n:
        length = rng.randint(8, 200)
        r = rng.random()
        if r < 0.5 and len(out) > 4096:
            start = len(out) - rng.randint(length, min(len(out), 65536))
            out += out[start:start + length]
        elif r < 0.58:
            out += bytes(length)
        else:
            out += rng.randbytes(length).translate(_skew)
    return bytes(out[:n])


def random_bytes(rng, n):
    return rng.randbytes(n)


KINDS = {"text": text_bytes, "code": code_bytes, "random": random_bytes}


def _content(kind, seed, size):
    rng = random.Random(seed)
    if kind != "mixed":
        return KINDS[kind](rng, size)
    # Large files: 1 MiB segments of the three kinds.
    parts = []
    left = size
    while left > 0:
        n = min(left, MB)
        parts.append(KINDS[rng.choices(list(KINDS), weights=MIXES["large"])[0]](rng, n))
        left -= n
    return b"".join(parts)


def _write_file(job):
    path, kind, seed, size = job
    with open(path, "wb") as f:
        f.write(_content(kind, seed, size))
    return size


def _medium_sizes(rng, count, low, high, budget):
    """Sizes in [low, high], log-skewed towards low, summing to about budget."""
    draws = [rng.random() for _ in range(count)]

    def total(k):
        return sum(low * (high / low) ** (u ** k) for u in draws)

    k_low, k_high = 0.01, 60.0
    for _ in range(60):
        k = math.sqrt(k_low * k_high)
        if total(k) > budget:
            k_low = k
        else:
            k_high = k
    return [int(low * (high / low) ** (u ** k_high)) for u in draws]


def plan(shape_name):
    """The tree as [(relative path with '/', kind, seed, size)], module not included."""
    shape = SHAPES[shape_name]
    rng = random.Random(shape["seed"])
    _setup()
    names = [w for w in _words[len(KEYWORDS):] if len(w) >= 3]

    # Directories: a few top-level ones, then children of random earlier
    # ones, no deeper than 6 levels.
    tops = ["bin", "lib", "share", "plugins", "resources", "locale", "data", "docs"]
    dirs = [(t, 1) for t in tops[:max(2, min(len(tops), shape["dirs"] // 10))]]
    used = set(d for d, _ in dirs)
    while len(dirs) < shape["dirs"]:
        parent, depth = rng.choice(dirs)
        if depth >= 6:
            continue
        child = parent + "/" + rng.choice(names)
        if child not in used:
            used.add(child)
            dirs.append((child, depth + 1))
    dir_names = [d for d, _ in dirs]
    dir_weights = [rng.paretovariate(1.2) for _ in dir_names]

    count_large, large_low, large_high = shape["large"]
    count_medium, medium_low, medium_high = shape["medium"]
    small_low, small_high = shape["small"]
    count_small = shape["files"] - 1 - count_large - count_medium
    large = [rng.randint(large_low, large_high) for _ in range(count_large)]
    small = [int(small_low * (small_high / small_low) ** (rng.random() ** 1.6)) for _ in range(count_small)]
    budget = shape["total"] - sum(large) - sum(small)
    medium = _medium_sizes(rng, count_medium, medium_low, medium_high, max(budget, count_medium * medium_low))

    files, taken = [], set()
    for size_class, sizes in (("large", large), ("medium", medium), ("small", small)):
        for size in sizes:
            if size_class == "large":
                kind = "mixed"
                ext = rng.choice(["dll", "dat", "pak", "bin"])
            else:
                kind = rng.choices(list(KINDS), weights=MIXES[size_class])[0]
                ext = rng.choice(EXTENSIONS[kind])
            while True:
                directory = rng.choices(dir_names, weights=dir_weights)[0]
                path = "%s/%s.%s" % (directory, rng.choice(names), ext)
                if path not in taken and path not in used:
                    break
            taken.add(path)
            files.append((path, kind, rng.getrandbits(64), size))
    rng.shuffle(files)
    return files


def description_key(shape_name, module_bytes):
    """Identifies the tree's content: the generated files and the module."""
    return json.dumps({"version": GENERATOR_VERSION, "shape": SHAPES[shape_name], "mixes": MIXES,
                       "module": hashlib.sha256(module_bytes).hexdigest()}, sort_keys=True)


def generate_tree(directory, shape_name, module_bytes, module_name="bench_app.dll", workers=None):
    """Returns {"files", "dirs", "bytes", "key"}; "key" changes with the
    generated content and with the module."""
    generated_key = description_key(shape_name, b"")
    marker = directory + ".json"
    described = None
    if os.path.exists(marker) and os.path.isdir(directory):
        with open(marker) as f:
            described = json.load(f)
        if described.get("generated_key") != generated_key:
            described = None
    if described is None:
        shutil.rmtree(directory, ignore_errors=True)
        files = plan(shape_name)
        for d in sorted(set(os.path.dirname(p) for p, _, _, _ in files)):
            os.makedirs(os.path.join(directory, d), exist_ok=True)
        jobs = [(os.path.join(directory, p), kind, seed, size) for p, kind, seed, size in files]
        # Largest first, so that the pool does not end waiting for one big file.
        jobs.sort(key=lambda j: -j[3])
        with multiprocessing.Pool(workers or min(12, os.cpu_count() or 1)) as pool:
            written = sum(pool.imap_unordered(_write_file, jobs, chunksize=8))
        dirs = set()
        for p, _, _, _ in files:
            d = os.path.dirname(p)
            while d:
                dirs.add(d)
                d = os.path.dirname(d)
        described = {"generated_key": generated_key, "files": len(files), "dirs": len(dirs), "bytes": written}
        with open(marker, "w") as f:
            json.dump(described, f)
    module_path = os.path.join(directory, module_name)
    if not os.path.exists(module_path) or open(module_path, "rb").read() != module_bytes:
        with open(module_path, "wb") as f:
            f.write(module_bytes)
    return {"files": described["files"] + 1, "dirs": described["dirs"],
            "bytes": described["bytes"] + len(module_bytes), "key": description_key(shape_name, module_bytes)}
