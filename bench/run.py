"""tamsel against the JSON codecs a user would pick instead.

Usage (normally through tools/bench, which builds the module first):
  python bench/run.py [--smoke] [--data DIR] [--label NAME] [--out DIR]

Documents: the generated ones (bench/docs.py), or every *.json file of DIR.
For each document and direction (decode from bytes and from str, encode to
bytes and to str, and decoding from str and the two encodes again cold: each
call on a str or value of its own, fresh from bytes.decode or json.loads)
the codecs run round by round, interleaved, each
round a batch of calls per codec in an order of its own (shuffled), so that
drift of the machine, and what one batch leaves in the caches for the next,
hit all of them alike.  Reported: the median time per call over the
rounds, MB/s, and the ratio of tamsel's time to the fastest peer's.  Decoding
from bytes runs beside the fresh-object floor: marshal.loads of a version-2
marshal dump of the same value, the cheapest way the interpreter itself has
to make those objects anew (every key a new str).  Then the peak memory of
one decode (RSS growth in a fresh process, and tracemalloc's peak), Fragment
validation throughput, and on a free-threaded interpreter decode and encode
throughput with 2 threads against 1 (in a child with PYTHON_GIL=0).

A full run writes LABEL.md (the tables), LABEL.json (all figures) and
LABEL.png (the chart of ratios) into --out (default: build/bench/ of the
checkout, which git does not track).  --smoke runs everything on tiny
documents for a few rounds, checks it, and writes nothing there.
"""

import argparse
import datetime
import gc
import json
import marshal
import os
import pathlib
import platform
import random
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time
import tracemalloc
import warnings

HERE = pathlib.Path(__file__).resolve().parent
DEFAULT_OUT = HERE.parent / "build" / "bench"
sys.path.insert(0, str(HERE))

# On a free-threaded interpreter, importing a module that needs the GIL turns
# it on and warns; for single-threaded timings that is what a user gets.
warnings.filterwarnings("ignore", message=".*global interpreter lock.*", category=RuntimeWarning)

import docs  # noqa: E402
import peers  # noqa: E402

FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
perf_counter = time.perf_counter
# The key of the fresh-object floor among the decoders' timings.
FLOOR = "marshal floor"


# --- documents ----------------------------------------------------------------

def load_documents(data_dir, scale, workdir):
    """[(name, path, bytes)]; generated documents are written to workdir so that
    the child processes read the very same bytes."""
    out = []
    if data_dir:
        paths = sorted(pathlib.Path(data_dir).glob("*.json"))
        if not paths:
            sys.exit("bench: no *.json files in %s" % data_dir)
        for p in paths:
            out.append((p.stem, str(p), p.read_bytes()))
    else:
        for name, data in docs.generate(scale):
            p = pathlib.Path(workdir) / (name + ".json")
            p.write_bytes(data)
            out.append((name, str(p), data))
    return out


# --- checking -------------------------------------------------------------------

def check(codec, op, data, text, ref):
    """None if the codec gives the reference result for this document, else why not."""
    fn = codec.ops[op]
    try:
        if op == "decode bytes":
            ok = fn(data) == ref
        elif op == "decode str":
            ok = fn(text) == ref
        else:
            out = fn(ref)
            want = bytes if op == "encode bytes" else str
            if type(out) is not want:
                return "returned %s" % type(out).__name__
            ok = json.loads(out) == ref
    except Exception as e:  # noqa: BLE001 - a peer may reject a document
        return "%s: %s" % (type(e).__name__, str(e)[:80])
    return None if ok else "result differs from json's"


def key_reuse(codec):
    """How a decoder makes dict keys, seen through identity: "across calls" (a
    cache outlives the call), "within a call" (a memo per document), or "none"
    (every key a new str).  None for an encode-only codec."""
    fn = codec.ops.get("decode bytes")
    if fn is None:
        return None
    first = fn(b'[{"key_a":1},{"key_a":2}]')
    again = fn(b'[{"key_a":3}]')
    k1, k2, k3 = next(iter(first[0])), next(iter(first[1])), next(iter(again[0]))
    if k3 is k1:
        return "across calls"
    return "within a call" if k2 is k1 else "none"


# --- timing -------------------------------------------------------------------

def time_batch(fn, arg, n):
    t0 = perf_counter()
    for _ in range(n):
        fn(arg)
    return (perf_counter() - t0) / n


class Fresh:
    """The argument of a cold direction: a new one for every call, made by
    `make` (json.loads, or bytes.decode for a str) from the document before
    the clock starts.  At most `pool` exist at a time (a batch longer than
    that is timed in parts), so memory stays bounded whatever the document
    and the batch."""

    POOL_BYTES = 8 << 20  # of JSON text made ahead; the objects take several times that

    def __init__(self, data, make=json.loads):
        self.data = data
        self.make = make
        self.pool = max(1, self.POOL_BYTES // max(1, len(data)))


def time_fresh(fn, fresh, n):
    make, data, total, left = fresh.make, fresh.data, 0.0, n
    while left:
        k = min(left, fresh.pool)
        values = [make(data) for _ in range(k)]
        t0 = perf_counter()
        for v in values:
            fn(v)
        total += perf_counter() - t0
        left -= k
        del values
    return total / n


def timed(fn, arg, n):
    """Seconds per call of fn(arg) over n calls; arg is a value or a Fresh."""
    return time_fresh(fn, arg, n) if isinstance(arg, Fresh) else time_batch(fn, arg, n)


def calibrate(fn, arg, batch_s):
    timed(fn, arg, 1)  # warm-up
    t = timed(fn, arg, 1)
    if t < batch_s / 20:  # too quick for one call to tell: time a few
        t = timed(fn, arg, max(1, int(batch_s / 20 / max(t, 1e-9))))
    return max(1, int(batch_s / max(t, 1e-9)))


def interleaved(entries, rounds, batch_s):
    """entries: [(key, fn, arg)], arg a value or a Fresh.  Each round runs one
    batch of every entry, in an order of its own (a shuffle with a fixed
    seed).  A batch leaves the caches and the allocator as it used them, and
    the next one pays for that: json's encode of a large value, say, pushes
    the warm value out of the caches.  An order that only rotates keeps every
    entry behind the same one in every round (tamsel always after json); a
    shuffle gives each entry other neighbours from round to round, which the
    median then evens out.  Returns {key: [seconds per call, per round]}."""
    counts = [calibrate(fn, arg, batch_s) for _, fn, arg in entries]
    samples = {key: [] for key, _, _ in entries}
    order = list(range(len(entries)))
    shuffle = random.Random(15).shuffle
    for r in range(rounds):
        shuffle(order)
        for i in order:
            key, fn, arg = entries[i]
            samples[key].append(timed(fn, arg, counts[i]))
    return samples


# --- memory -------------------------------------------------------------------

def rss_worker(codec_name, path):
    """Child: peak RSS growth of one decode of the file, in KiB.  The kernel's
    high-water mark of the resident set (VmHWM) is reset to the current size
    just before the decode (by writing 5 to /proc/self/clear_refs)."""
    def status(field):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise RuntimeError("no %s in /proc/self/status" % field)

    data = pathlib.Path(path).read_bytes()
    fn = peers.get(codec_name).ops["decode bytes"]
    fn(b'{"warm":["up",1,2.5,null]}')
    gc.collect()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status("VmRSS")
    exact = status("VmHWM") <= before + 64  # the reset worked
    value = fn(data)
    peak = status("VmHWM")
    del value
    print(json.dumps({"kib": peak - before, "exact": exact}))


def rss_peak(codec_name, path):
    try:
        out = subprocess.run([sys.executable, str(HERE / "run.py"), "--rss-worker", codec_name, path],
                             capture_output=True, text=True, timeout=300)
        if out.returncode:
            return None
        return json.loads(out.stdout.strip().splitlines()[-1])
    except (subprocess.TimeoutExpired, ValueError, IndexError):
        return None


def tracemalloc_peak(fn, data):
    gc.collect()
    tracemalloc.start()
    try:
        base = tracemalloc.get_traced_memory()[0]
        tracemalloc.reset_peak()
        value = fn(data)
        peak = tracemalloc.get_traced_memory()[1] - base
        del value
    finally:
        tracemalloc.stop()
    return peak


# --- threads (free-threaded interpreters) -----------------------------------------

def threads_worker(paths, rounds, target_s):
    """Child, run with PYTHON_GIL=0: calls per second with 1 and 2 threads."""
    import threading
    import tamsel

    assert not sys._is_gil_enabled(), "the GIL is on"

    def json_dumps(v):
        return json.dumps(v, ensure_ascii=False, separators=(",", ":"))
    ops = {
        ("tamsel", "decode"): (tamsel.loadb, "bytes"),
        ("tamsel", "encode"): (tamsel.dumpb, "value"),
        ("tamsel", "encode shared"): (tamsel.dumpb, "shared"),
        ("tamsel", "decode gc off"): (tamsel.loadb, "bytes"),
        ("json", "decode"): (json.loads, "bytes"),
        ("json", "encode"): (json_dumps, "value"),
        ("json", "encode shared"): (json_dumps, "shared"),
    }
    result = []
    for path in paths:
        data = pathlib.Path(path).read_bytes()
        shared = json.loads(data)
        for (codec, op), (fn, kind) in ops.items():
            def run(n_threads, calls):
                starts, ends = [], []
                barrier = threading.Barrier(n_threads)

                def body():
                    # Each thread makes its own input, so that it owns the objects
                    # (free-threaded reference counting is cheaper for the owner).
                    if kind == "bytes":
                        arg = bytes(bytearray(data))
                    elif kind == "value":
                        arg = json.loads(data)
                    else:
                        arg = shared
                    fn(arg)
                    barrier.wait()
                    starts.append(perf_counter())
                    for _ in range(calls):
                        fn(arg)
                    ends.append(perf_counter())

                ts = [threading.Thread(target=body) for _ in range(n_threads)]
                if op.endswith("gc off"):
                    gc.disable()
                for t in ts:
                    t.start()
                for t in ts:
                    t.join()
                gc.enable()
                return n_threads * calls / (max(ends) - min(starts))

            arg0 = data if kind == "bytes" else shared
            calls = max(1, int(target_s / max(time_batch(fn, arg0, 1), 1e-9)))
            one, two = [], []
            for _ in range(rounds):
                one.append(run(1, calls))
                two.append(run(2, calls))
            result.append({"document": pathlib.Path(path).stem, "codec": codec, "op": op,
                           "one": statistics.median(one), "two": statistics.median(two)})
    print(json.dumps(result))


def threads(paths, rounds, target_s):
    env = dict(os.environ, PYTHON_GIL="0")
    cmd = [sys.executable, str(HERE / "run.py"), "--threads-worker", "--rounds", str(rounds),
           "--thread-seconds", str(target_s)] + paths
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=1800)
    if out.returncode:
        sys.stderr.write(out.stderr)
        raise RuntimeError("thread measurement failed")
    return json.loads(out.stdout.strip().splitlines()[-1])


# --- formatting ---------------------------------------------------------------

def fmt_time(s):
    if s is None:
        return "–"
    if s >= 1:
        return "%.2f s" % s
    if s >= 1e-3:
        return "%.3g ms" % (s * 1e3)
    return "%.3g µs" % (s * 1e6)


def fmt_size(n):
    return "%.1f MB" % (n / 1e6) if n >= 1e5 else "%.1f kB" % (n / 1e3)


def md_table(header, rows):
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---" if i == 0 else "--:" for i in range(len(header))) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


# The processor's vector extensions that decide which forms a codec picks at
# run time (tamsel's AVX2 forms; ssrjson's up to AVX-512), in /proc/cpuinfo's names.
CPU_FLAGS = ("sse4_2", "avx2", "bmi2", "avx512f", "avx512bw", "avx512vl", "avx512vbmi", "avx512vbmi2", "asimd", "sve")


def machine():
    """The processor: its model name (with family and model number, since a
    virtual machine may name only the vendor), the vector extensions of
    CPU_FLAGS it has, and the number of CPUs."""
    info = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if not line.strip():
                    break  # the first processor is enough
                k, _, v = line.partition(":")
                info.setdefault(k.strip(), v.strip())
    except OSError:
        pass
    cpu = info.get("model name") or platform.processor() or platform.machine() or "?"
    if "cpu family" in info and "model" in info:
        cpu += " (family %s, model %s)" % (info["cpu family"], info["model"])
    have = set((info.get("flags") or info.get("Features") or "").split())
    flags = [f for f in CPU_FLAGS if f in have]
    return "%s, %s, %d CPUs" % (cpu, " ".join(flags) if flags else "no vector extensions listed",
                                os.cpu_count() or 0)


# --- chart --------------------------------------------------------------------

def chart(res, path, title):
    try:
        import matplotlib
    except ImportError:
        print("bench: matplotlib is not installed: no chart written")
        return False
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names = [d["name"] for d in res["documents"]]
    fig, axes = plt.subplots(2, 1, figsize=(max(9, 1.3 * len(names) + 2), 9.5))
    n_dir = len(peers.DIRECTIONS)
    width = 0.84 / n_dir
    # Decoding blue (from a fresh str purple), encoding warm red, cold green;
    # the darker of a pair is bytes.
    colours = ["#1f77b4", "#aec7e8", "#d62728", "#ff9896", "#9467bd", "#2ca02c", "#98df8a"]
    light = {"#aec7e8", "#ff9896", "#98df8a"}  # names on these bars are written in black
    for ax, key, label, line in (
            (axes[0], "ratio", "tamsel time / fastest peer's time\n(below 1: tamsel is faster)", 1.0),
            (axes[1], "vs_json", "json time / tamsel time\n(how many times faster than json)", 1.0)):
        for k, direction in enumerate(peers.DIRECTIONS):
            vals = [res["timings"][n].get(direction, {}).get(key) or 0 for n in names]
            xs = [i + (k - (n_dir - 1) / 2) * width for i in range(len(names))]
            bars = ax.bar(xs, vals, width, label=direction, color=colours[k])
            for b, v, n in zip(bars, vals, names):
                if not v:
                    continue
                x = b.get_x() + b.get_width() / 2
                ax.annotate("%.2f" % v if v < 10 else "%.0f" % v, (x, v), ha="center", va="bottom", fontsize=5,
                            xytext=(0, 1), textcoords="offset points")
                if key == "ratio":  # the fastest peer's name, upright inside the bar
                    ax.annotate(res["timings"][n][direction].get("fastest") or "", (x, 0), ha="center",
                                va="bottom", rotation=90, fontsize=6, xytext=(0, 3), textcoords="offset points",
                                color="black" if colours[k] in light else "white")
        ax.axhline(line, color="black", linewidth=0.8)
        if key == "vs_json":  # the targets of the project
            for y, what in ((3, "decode target 3x"), (10, "encode target 10x")):
                ax.axhline(y, color="grey", linewidth=0.8, linestyle="--")
                ax.annotate(what, (len(names) - 0.5, y), ha="right", va="bottom", fontsize=7, color="grey")
        ax.set_xticks(range(len(names)))
        ax.set_xticklabels(names, fontsize=8)
        ax.set_xlim(-0.5, len(names) - 0.5)
        ax.set_ylabel(label, fontsize=9)
        ax.margins(y=0.2)
    axes[0].set_title("against the fastest peer (median time per call)", fontsize=10)
    axes[1].set_title("against the standard library's json", fontsize=10)
    axes[0].legend(fontsize=7, loc="upper left", ncol=3)
    fig.suptitle(title, fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


# --- main -----------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--smoke", action="store_true", help="tiny documents, few rounds, nothing written")
    ap.add_argument("--data", help="folder of *.json documents (default: the generated ones)")
    ap.add_argument("--label", help="name of the result files (default: interpreter and data)")
    ap.add_argument("--out", default=str(DEFAULT_OUT),
                    help="folder for the result files (default: build/bench of the checkout)")
    ap.add_argument("--rounds", type=int, help="interleaved rounds per document and direction")
    ap.add_argument("--batch-ms", type=float, help="target length of one batch of calls")
    ap.add_argument("--scale", type=float, help="size of the generated documents (1 = full)")
    ap.add_argument("--sections", default="timings,fragment,memory,threads",
                    help="comma-separated parts to run (default: all); a partial run's files get "
                         "the parts' names in their label")
    ap.add_argument("--no-memory", action="store_true")
    ap.add_argument("--no-threads", action="store_true")
    ap.add_argument("--thread-seconds", type=float)
    ap.add_argument("--rss-worker", nargs=2, metavar=("CODEC", "PATH"), help=argparse.SUPPRESS)
    ap.add_argument("--threads-worker", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("paths", nargs="*", help=argparse.SUPPRESS)
    a = ap.parse_args()

    smoke = a.smoke
    rounds = a.rounds or (3 if smoke else 15)
    batch_s = (a.batch_ms or (2 if smoke else 40)) / 1e3
    thread_s = a.thread_seconds or (0.01 if smoke else 0.2)
    if a.rss_worker:
        return rss_worker(*a.rss_worker)
    if a.threads_worker:
        return threads_worker(a.paths, rounds, thread_s)

    scale = a.scale or (0.02 if smoke else 1.0)
    sections = set(a.sections.split(","))
    if a.no_memory:
        sections.discard("memory")
    if a.no_threads:
        sections.discard("threads")
    workdir = tempfile.mkdtemp(prefix="tamsel-bench-")
    documents = load_documents(a.data, scale, workdir)
    interp = "%s %s%s" % (platform.python_implementation(), platform.python_version(),
                          " free-threaded" if FREE_THREADED else "")
    label = a.label or "%s%s-%s" % (platform.python_version().rsplit(".", 1)[0], "t" if FREE_THREADED else "",
                                    pathlib.Path(a.data).resolve().name if a.data else "generated")
    all_sections = ["timings", "fragment", "memory", "threads"]
    if sections - set(all_sections):
        sys.exit("bench: unknown section(s) %s; known: %s" % (", ".join(sorted(sections - set(all_sections))),
                                                             ", ".join(all_sections)))
    partial = sections != set(all_sections)
    codecs, missing = peers.load()
    print("bench: %s; %s" % (interp, machine()))
    reuse = {c.name: key_reuse(c) for c in codecs}
    for c in codecs:
        print("bench: %-10s %s%s%s" % (c.name, c.version, " (%s)" % c.note if c.note else "",
                                       "; keys reused %s" % reuse[c.name] if reuse[c.name] not in (None, "none") else ""))
    for name, why in missing:
        print("bench: %-10s skipped: %s" % (name, why))
    print("bench: documents: %s; %d rounds, batches of %g ms" % (
        ", ".join("%s %s" % (n, fmt_size(len(d))) for n, _, d in documents), rounds, batch_s * 1e3))

    res = {"interpreter": interp, "machine": machine(), "label": label,
           "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
           "rounds": rounds, "batch_ms": batch_s * 1e3, "smoke": smoke,
           "codecs": {c.name: {"version": c.version, "note": c.note, "ops": list(c.ops), "key_reuse": reuse[c.name]}
                      for c in codecs},
           "missing": dict(missing), "documents": [], "timings": {}, "problems": [],
           "memory": {}, "fragment": {}, "threads": None}
    tamsel_failed = False
    gc.collect()
    t_start = time.time()

    for name, path, data in documents:
        compact = json.dumps(json.loads(data), ensure_ascii=False, separators=(",", ":")).encode()
        res["documents"].append({"name": name, "bytes": len(data), "compact_bytes": len(compact)})
    for name, path, data in documents if "timings" in sections else []:
        text = data.decode()
        ref = json.loads(data)
        encoded_len = next(d["compact_bytes"] for d in res["documents"] if d["name"] == name)
        res["timings"][name] = {}
        gc.freeze()  # the documents and reference values are not garbage to look at
        left_out = set()  # (codec, operation) that failed the check
        for direction in peers.DIRECTIONS:
            op = peers.operation(direction)
            if peers.is_cold(direction):
                arg = Fresh(data, bytes.decode if op == "decode str" else json.loads)
            else:
                arg = {"decode bytes": data, "decode str": text}.get(op, ref)
            entries = []
            for c in codecs:
                if op not in c.ops or (c.name, op) in left_out:
                    continue
                why = None if peers.is_cold(direction) else check(c, op, data, text, ref)
                if why:
                    res["problems"].append({"document": name, "direction": op, "codec": c.name, "why": why})
                    print("bench: %s, %s, %s: left out: %s" % (name, op, c.name, why))
                    tamsel_failed |= c.name == "tamsel"
                    left_out.add((c.name, op))
                    continue
                entries.append((c.name, c.ops[op], arg))
            if direction == "decode bytes":
                entries.append((FLOOR, marshal.loads, marshal.dumps(ref, 2)))
            samples = interleaved(entries, rounds, batch_s)
            med = {k: statistics.median(v) for k, v in samples.items()}
            floor = med.pop(FLOOR, None)
            peer_times = {k: v for k, v in med.items() if k != "tamsel"}
            fastest = min(peer_times, key=peer_times.get) if peer_times else None
            t = med.get("tamsel")
            size = len(data) if op.startswith("decode") else encoded_len
            res["timings"][name][direction] = r = {
                "median_s": med, "samples_s": samples,
                "tamsel_mb_s": size / t / 1e6 if t else None,
                "fastest": fastest,
                "ratio": t / peer_times[fastest] if t and fastest else None,
                "vs_json": med["json"] / t if t and "json" in med else None,
            }
            if floor is not None:
                r["floor_s"] = floor
                r["vs_floor"] = {k: v / floor for k, v in med.items()}
                fresh = {k: v for k, v in peer_times.items() if reuse.get(k) != "across calls"}
                r["fastest_fresh"] = min(fresh, key=fresh.get) if fresh else None
                r["ratio_fresh"] = t / fresh[r["fastest_fresh"]] if t and fresh else None
            print("bench: %-14s %-17s tamsel %9s %8.1f MB/s | fastest peer %-13s %9s | ratio %5s | x json %5s%s" % (
                name, direction, fmt_time(t), r["tamsel_mb_s"] or 0, fastest or "-",
                fmt_time(peer_times.get(fastest)), "%.2f" % r["ratio"] if r["ratio"] else "-",
                "%.1f" % r["vs_json"] if r["vs_json"] else "-",
                " | floor %s, tamsel x%.2f" % (fmt_time(floor), t / floor) if floor and t else ""), flush=True)
        gc.unfreeze()

    # Fragment validation.
    import tamsel
    for name, path, data in documents if "fragment" in sections else []:
        try:
            tamsel.Fragment(data)
        except Exception as e:  # noqa: BLE001
            res["problems"].append({"document": name, "direction": "Fragment", "codec": "tamsel", "why": str(e)})
            tamsel_failed = True
            continue
        s = interleaved([("fragment", tamsel.Fragment, data)], rounds, batch_s)["fragment"]
        t = statistics.median(s)
        res["fragment"][name] = {"median_s": t, "gb_s": len(data) / t / 1e9}
        print("bench: %-12s Fragment validation %9s %6.2f GB/s" % (name, fmt_time(t), len(data) / t / 1e9))

    # Peak memory of a decode from bytes.
    if "memory" in sections:
        for name, path, data in documents[:1] if smoke else documents:
            row = {}
            for c in codecs:
                if any(p["document"] == name and p["codec"] == c.name and p["direction"] == "decode bytes"
                       for p in res["problems"]):
                    continue
                rss = rss_peak(c.name, path)
                row[c.name] = {"rss_kib": rss["kib"] if rss else None, "rss_exact": rss["exact"] if rss else None,
                               "tracemalloc": tracemalloc_peak(c.ops["decode bytes"], data)}
            res["memory"][name] = row
            print("bench: %-12s decode peak RSS growth (MB): %s" % (name, ", ".join(
                "%s %s" % (k, "%.1f" % (v["rss_kib"] / 1024) if v["rss_kib"] is not None else "?")
                for k, v in row.items())))

    # Threads.
    if "threads" in sections:
        if FREE_THREADED:
            res["threads"] = threads([p for _, p, _ in documents][:1 if smoke else None], 3 if smoke else 5, thread_s)
            for r in res["threads"]:
                print("bench: %-12s %-6s %-13s 1 thread %8.1f/s, 2 threads %8.1f/s: x%.2f" % (
                    r["document"], r["codec"], r["op"], r["one"], r["two"], r["two"] / r["one"]))
        else:
            print("bench: threads: skipped, %s is not a free-threaded build" % interp)

    res["elapsed_s"] = time.time() - t_start
    merged_into = pathlib.Path(a.out) / ("%s.json" % label)
    if partial and not smoke:
        # A partial run replaces its parts in the results of the last full run
        # with this label, if there is one, and leaves the others as they were.
        if merged_into.exists():
            old = json.loads(merged_into.read_text())
            keys = {"timings": ["timings", "problems"], "fragment": ["fragment"], "memory": ["memory"],
                    "threads": ["threads"]}
            for sec in sections:
                for k in keys[sec]:
                    old[k] = res[k]
            old.setdefault("updated", []).append("%s: %s" % (res["date"], ", ".join(sorted(sections))))
            res = old
        else:
            label += "-" + "-".join(s for s in all_sections if s in sections)
    md = report(res)
    print()
    print(md)
    for p in pathlib.Path(workdir).iterdir():
        p.unlink()
    os.rmdir(workdir)

    if smoke:
        # Exercise the writers too, into a place that is thrown away.
        with tempfile.TemporaryDirectory() as tmp:
            if res["timings"]:
                chart(res, os.path.join(tmp, "ratios.png"), "smoke")
            json.dumps(res)
        print("bench: smoke run done in %.1f s" % (time.time() - t_start))
        return 1 if tamsel_failed else 0
    out = pathlib.Path(a.out)
    out.mkdir(parents=True, exist_ok=True)
    (out / ("%s.md" % label)).write_text(md + "\n")
    (out / ("%s.json" % label)).write_text(json.dumps(res, indent=1) + "\n")
    written = [out / ("%s.md" % label), out / ("%s.json" % label)]
    if res["timings"] and (not partial or "timings" in sections) and chart(res, out / ("%s.png" % label), "tamsel on %s, %s documents\n%s" % (
            interp, "generated" if not a.data else pathlib.Path(a.data).name, res["machine"])):
        written.append(out / ("%s.png" % label))
    print("bench: wrote %s" % ", ".join(str(p) for p in written))
    return 0


def report(res):
    names = [d["name"] for d in res["documents"]]
    codec_names = list(res["codecs"])
    peer_names = [c for c in codec_names if c != "tamsel"]
    parts = ["# tamsel benchmark: %s" % res["label"], "",
             "Processor: %s." % res["machine"], "",
             "%s; %s.  Median time per call over %d interleaved rounds (batches of about %g ms); "
             "MB/s counts the input for decoding and the compact JSON text for encoding; "
             "ratio = tamsel's time / the fastest peer's (below 1: tamsel is faster); "
             "x json = json's time / tamsel's.  Encoding warm encodes the same value again and again "
             "(once any codec has asked for it, its non-ASCII strs carry their UTF-8 form); cold gives "
             "each call a value of its own, fresh from json.loads, and decoding a str of its own, "
             "fresh from bytes.decode (both made outside the timed loop), which carries no UTF-8 form." % (
                 res["interpreter"], res["date"], res["rounds"], res["batch_ms"]), "",
             "Codecs: " + ", ".join("%s %s%s" % (k, v["version"], " (%s)" % v["note"] if v["note"] else "")
                                    for k, v in res["codecs"].items()) + "."]
    for u in res.get("updated", []):
        parts.append("Measured again on %s." % u)
    if res["missing"]:
        parts.append("Skipped: " + ", ".join("%s (not installed)" % k for k in res["missing"]) + ".")
    parts.append("")
    parts.append(md_table(["document", "size"], [[d["name"], fmt_size(d["bytes"])] for d in res["documents"]]))
    for direction in peers.DIRECTIONS if res["timings"] else []:
        op = peers.operation(direction)
        # A decode-only peer has no column in the encode tables.
        cols = [c for c in codec_names if op in res["codecs"][c].get("ops", peers.OPERATIONS)]
        with_floor = any("floor_s" in res["timings"][n].get(direction, {}) for n in names)
        rows = []
        for n in names:
            r = res["timings"][n].get(direction)
            if r is None:
                continue
            rows.append([n] + [fmt_time(r["median_s"].get(c)) for c in cols] + [
                "%.0f" % r["tamsel_mb_s"] if r["tamsel_mb_s"] else "–",
                r["fastest"] or "–",
                "**%.2f**" % r["ratio"] if r["ratio"] else "–",
                "%.1f" % r["vs_json"] if r["vs_json"] else "–"] + (
                ["%.2f" % r["vs_floor"]["tamsel"] if "tamsel" in r.get("vs_floor", {}) else "–"] if with_floor else []))
        parts += ["", "## %s" % direction, "",
                  md_table(["document"] + cols + ["tamsel MB/s", "fastest peer", "ratio", "x json"]
                           + (["x floor"] if with_floor else []), rows)]
    floors = [(n, res["timings"][n]["decode bytes"]) for n in names
              if "floor_s" in res["timings"].get(n, {}).get("decode bytes", {})]
    if floors:
        cols = [c for c in codec_names if any(c in r["vs_floor"] for _, r in floors)]
        rows = [[n, fmt_time(r["floor_s"])] + ["%.2f" % r["vs_floor"][c] if c in r["vs_floor"] else "–" for c in cols]
                + [r.get("fastest_fresh") or "–", "**%.2f**" % r["ratio_fresh"] if r.get("ratio_fresh") else "–"]
                for n, r in floors]
        by_reuse = {}
        for c in cols:
            by_reuse.setdefault(res["codecs"][c].get("key_reuse") or "?", []).append(c)
        parts += ["", "## decode bytes against the fresh-object floor", "",
                  "The floor: marshal.loads of a version-2 marshal dump of the decoded value, measured beside the "
                  "decoders; it makes the same objects anew, every key a new str, with no parsing.  Each decoder's "
                  "time divided by it: a decoder that makes every key anew is unlikely to go far below 1.00; those "
                  "that reuse cached keys can.  Keys, as identity shows them: reused across calls: %s; within a "
                  "call: %s; never: %s.  The last two columns: the fastest peer that keeps no keys across calls, "
                  "and tamsel's time divided by its." % tuple(", ".join(by_reuse.get(k, [])) or "none" for k in (
                      "across calls", "within a call", "none")), "",
                  md_table(["document", "floor"] + cols + ["fastest fresh-key peer", "ratio"], rows)]
    if res["memory"]:
        rows = []
        for n, row in res["memory"].items():
            def cell(c):
                v = row.get(c)
                if not v:
                    return "–"
                rss = "?" if v["rss_kib"] is None else "%s%.1f" % ("" if v["rss_exact"] else "≤", v["rss_kib"] / 1024)
                return "%s (%.1f)" % (rss, v["tracemalloc"] / 2**20)
            known = {c: v["rss_kib"] for c, v in row.items() if c != "tamsel" and v.get("rss_kib") is not None}
            best = min(known, key=known.get) if known else None
            t = row.get("tamsel", {}).get("rss_kib")
            rows.append([n] + [cell(c) for c in codec_names] + [
                "%.2f (%s)" % (t / known[best], best) if best and t is not None and known[best] else "–"])
        parts += ["", "## decode peak memory", "",
                  "MiB: growth of the peak resident set during one decode from bytes, in a fresh process "
                  "(≤: the kernel's high-water mark could not be reset, so this is a bound); in brackets tracemalloc's peak, which sees "
                  "only the interpreter's allocators (not plain malloc).", "",
                  md_table(["document"] + codec_names + ["tamsel / least peer (RSS)"], rows)]
    if res["fragment"]:
        rows = [[n, fmt_size(next(d["bytes"] for d in res["documents"] if d["name"] == n)),
                 fmt_time(v["median_s"]), "%.2f" % v["gb_s"]] for n, v in res["fragment"].items()]
        parts += ["", "## Fragment validation", "", md_table(["document", "size", "time", "GB/s"], rows)]
    if res["threads"]:
        rows = [[r["document"], r["codec"], r["op"], "%.1f" % r["one"], "%.1f" % r["two"],
                 "**%.2f**" % (r["two"] / r["one"])] for r in res["threads"]]
        parts += ["", "## threads (PYTHON_GIL=0)", "",
                  "Calls per second, all threads together; each thread makes its own input "
                  "(\"encode shared\": every thread encodes one value, made by the main thread; \"gc off\": "
                  "with the cyclic garbage collector disabled).", "",
                  md_table(["document", "codec", "op", "1 thread", "2 threads", "2 / 1"], rows)]
    if res["problems"]:
        parts += ["", "## left out", ""] + ["- %s, %s, %s: %s" % (p["document"], p["direction"], p["codec"], p["why"])
                                           for p in res["problems"]]
    return "\n".join(parts)


if __name__ == "__main__":
    sys.exit(main())
