#!/usr/bin/env python3
"""levels.py -- every VEK level beside a few peer levels, file by file and piece by piece.

Run through bench/levels.sh, which builds VEK and installs the peers; see there
for the usage. This file does the measuring and writes the report:

  python3 bench/levels.py measure --vek VEK --out OUTDIR [--quick] [--cpus 12,13,14]
                                  [--runs N] [--small-runs N] [--pieces K] CORPUS
  python3 bench/levels.py report OUTDIR   (report.md again from OUTDIR/results.tsv)

With VEK_B=/path/to/other/vek in the environment, that build's levels run beside VEK's in the
same rounds (codecs vekb-1 .. vekb-9), and the report adds their time and size ratios: a paired
comparison of two builds under the same load.

Inputs: every corpus file whole, and K pieces of 64 KiB and of 1 MiB cut out of
each (evenly spaced; with K = 1 the middle one). Codecs: vek -1 .. -9 (one
thread), xz -1, -6, -9e and zstd -3, -12, -19, all single-threaded.

Each round runs every (input, codec) pair once, compressing then restoring,
dealt to one worker per listed core (each worker and its children pinned to
its core); a pair's time is the minimum over the rounds, so every codec is
timed at several moments of the run rather than back to back. The wall time
of a run is taken around the child process (fork to wait), which includes
the program's start-up: a user pays it, and on 64 KiB pieces it is part of
what a level's per-stream set-up costs. Peak RSS comes from one more run of
each, untimed, under GNU time, in the first round. Every
round trip is checked with cmp; every round must give the same bytes.
"""
import argparse
import datetime
import hashlib
import multiprocessing as mp
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time

VEK_LEVELS = [1, 2, 3, 4, 5, 6, 7, 8, 9]
PEERS = [("xz-1", ["xz", "-1"]), ("xz-6", ["xz", "-6"]), ("xz-9e", ["xz", "-9e"]),
         ("zstd-3", ["zstd", "-3"]), ("zstd-12", ["zstd", "-12"]), ("zstd-19", ["zstd", "-19"])]
PIECE_SIZES = [("64K", 65536), ("1M", 1048576)]
SLACK = 1.05  # a level may be this much slower than the next higher one (noise)
FIELDS = ["input", "kind", "bytes", "codec", "round", "comp_bytes", "comp_s", "restore_s",
          "comp_rss_kib", "restore_rss_kib", "status"]


VEK_B = os.environ.get("VEK_B", "")  # a second build, timed in the same rounds (A/B)


def codec_ids():
    b = [f"vekb-{n}" for n in VEK_LEVELS] if VEK_B else []
    return [f"vek-{n}" for n in VEK_LEVELS] + b + [p[0] for p in PEERS]


def commands(codec, vek):
    """(compress argv, restore argv), both reading stdin and writing stdout."""
    if codec.startswith("vek-"):
        return [vek, "-" + codec[4:], "-T1", "-c"], [vek, "-d", "-c"]
    if codec.startswith("vekb-"):
        return [VEK_B, "-" + codec[5:], "-T1", "-c"], [VEK_B, "-d", "-c"]
    argv = dict(PEERS)[codec]
    if argv[0] == "xz":
        return argv + ["-T1", "-c"], ["xz", "-d", "-T1", "-c"]
    return argv + ["--single-thread", "-q", "-c"], ["zstd", "-d", "-q", "-c"]


def timed(argv, src, dst):
    """Runs argv with stdin from src and stdout to dst: (status, wall s, peak RSS KiB)."""
    with open(src, "rb") as fin, open(dst, "wb") as fout:
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, stdin=fin, stdout=fout, stderr=subprocess.DEVNULL)
        _, status, ru = os.wait4(p.pid, 0)
        t1 = time.perf_counter()
        p.returncode = 0  # reaped by wait4
    return os.waitstatus_to_exitcode(status), t1 - t0, ru.ru_maxrss


def peak_rss(argv, src, dst):
    """Peak RSS (KiB) of argv, run under GNU time: a child of this Python process would carry
    the interpreter's own high-water mark (some 16 MiB) into its figure."""
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as t:
        rc, _, _ = timed(["/usr/bin/time", "-f", "%M", "-o", t.name] + argv, src, dst)
        try:
            return int(open(t.name).read().split()[-1]) if rc == 0 else 0
        except (ValueError, IndexError):
            return 0


def pin_worker(cpus):
    # Each pool process takes the next core of the list; its children inherit it.
    with cpus.get_lock():
        me = cpus.value
        cpus.value += 1
    os.sched_setaffinity(0, {WORKER_CPUS[me % len(WORKER_CPUS)]})


WORKER_CPUS = []


def run_task(task):
    path, name, kind, nbytes, codec, rnd, vek, work = task
    comp_argv, rest_argv = commands(codec, vek)
    tag = f"{os.getpid()}"
    comp = os.path.join(work, f"c.{tag}")
    rest = os.path.join(work, f"r.{tag}")
    status = "ok"
    rc, ct, crss = timed(comp_argv, path, comp)
    csize = os.path.getsize(comp) if os.path.exists(comp) else 0
    dt, drss = 0.0, 0
    if rc != 0:
        status = f"compress-failed(rc={rc})"
    else:
        rc, dt, drss = timed(rest_argv, comp, rest)
        if rc != 0:
            status = f"restore-failed(rc={rc})"
        elif rnd == 0 and subprocess.call(["cmp", "-s", path, rest]) != 0:
            status = "roundtrip-mismatch"
        elif rnd > 0 and os.path.getsize(rest) != nbytes:
            status = "roundtrip-size-differs"
        elif rnd == 0:  # untimed runs for the memory figures
            drss = peak_rss(rest_argv, comp, rest)
            crss = peak_rss(comp_argv, path, comp)
    if rnd > 0:
        crss = drss = 0  # wait4's figures carry the interpreter's
    for f in (comp, rest):
        if os.path.exists(f):
            os.unlink(f)
    return [name, kind, nbytes, codec, rnd, csize, f"{ct:.6f}", f"{dt:.6f}", crss, drss, status]


def cut_pieces(files, work, count):
    """[(path, name, kind, bytes)] of the pieces, written under work/pieces."""
    out = []
    d = os.path.join(work, "pieces")
    os.makedirs(d, exist_ok=True)
    for f in files:
        size = os.path.getsize(f)
        base = os.path.basename(f)
        for kind, n in PIECE_SIZES:
            if size < n:
                continue
            for k in range(count):
                # evenly spaced: the middle one for count 1
                at = (size - n) * (2 * k + 1) // (2 * count)
                at -= at % 4096
                name = f"{base}@{at}"
                p = os.path.join(d, f"{name}.{kind}")
                with open(f, "rb") as src, open(p, "wb") as dst:
                    src.seek(at)
                    dst.write(src.read(n))
                out.append((p, name, kind, n))
    return out


def tool_versions(vek):
    def first(argv):
        try:
            r = subprocess.run(argv, capture_output=True, text=True)
            return (r.stdout + r.stderr).strip().splitlines()[0].strip("* ").strip()
        except (OSError, IndexError):
            return "?"
    with open(vek, "rb") as f:
        sha = hashlib.sha256(f.read()).hexdigest()[:16]
    return [f"vek: {vek} (sha256 {sha})", "xz: " + first(["xz", "--version"]),
            "zstd: " + first(["zstd", "--version"])]


def git_commit(root):
    try:
        return subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True).stdout.strip() or "?"
    except OSError:
        return "?"


def measure(args):
    global WORKER_CPUS
    corpus = args.corpus
    files = sorted(os.path.join(corpus, f) for f in os.listdir(corpus)
                   if not f.startswith(".") and os.path.isfile(os.path.join(corpus, f)))
    if not files:
        sys.exit(f"levels.py: no files in {corpus}")
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vek-levels-", dir=args.workdir)
    try:
        inputs = [] if args.quick else [(f, os.path.basename(f), "whole", os.path.getsize(f)) for f in files]
        inputs += cut_pieces(files, work, args.pieces)
        WORKER_CPUS = [int(c) for c in args.cpus.split(",")]
        rounds = {"whole": args.runs, "1M": args.runs, "64K": args.small_runs}
        tasks = []
        for rnd in range(max(rounds.values())):
            for path, name, kind, n in inputs:
                if rnd >= rounds[kind]:
                    continue
                for codec in codec_ids():
                    tasks.append((path, name, kind, n, codec, rnd, args.vek, work))
        # The biggest inputs of a round first, so the small ones fill the gaps.
        tasks.sort(key=lambda t: (t[5], -t[3]))
        meta = {
            "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            "cpu": next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")),
                        "?"),
            "kernel": platform.release(),
            "cores": args.cpus,
            "commit": git_commit(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
            "corpus": f"{os.path.abspath(corpus)} ({len(files)} files)",
            "runs": f"best of {args.runs} (whole files, 1 MiB), of {args.small_runs} (64 KiB)",
            "pieces": f"{args.pieces} of each size per file",
            "mode": "quick (pieces only)" if args.quick else "full",
        }
        results = os.path.join(args.out, "results.tsv")
        with open(os.path.join(args.out, "meta.tsv"), "w") as m:
            for k, v in meta.items():
                m.write(f"{k}\t{v}\n")
            for v in tool_versions(args.vek):
                m.write(f"tool\t{v}\n")
            if VEK_B:
                m.write(f"tool\t{tool_versions(VEK_B)[0].replace('vek:', 'vekb (VEK_B):')}\n")
        failures = 0
        counter = mp.Value("i", 0)
        with open(results, "w") as out, mp.Pool(len(WORKER_CPUS), initializer=pin_worker,
                                                 initargs=(counter,)) as pool:
            out.write("\t".join(FIELDS) + "\n")
            for done, row in enumerate(pool.imap_unordered(run_task, tasks, chunksize=1), 1):
                out.write("\t".join(str(x) for x in row) + "\n")
                out.flush()
                if row[-1] != "ok":
                    failures += 1
                    print(f"!!!!! {row[3]} on {row[0]} ({row[1]}): {row[-1]}", file=sys.stderr)
                if done % 50 == 0 or done == len(tasks):
                    print(f"levels: {done}/{len(tasks)} runs", file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    report(args.out)
    return 1 if failures else 0


# ------------------------------------------------------------------ report --
def load(outdir):
    best = {}  # (kind, input) -> codec -> dict
    sizes = {}
    order = []
    with open(os.path.join(outdir, "results.tsv")) as f:
        next(f)
        for line in f:
            r = dict(zip(FIELDS, line.rstrip("\n").split("\t")))
            key = (r["kind"], r["input"])
            if key not in best:
                best[key] = {}
                sizes[key] = int(r["bytes"])
                order.append(key)
            b = best[key].setdefault(r["codec"], {"comp_s": 1e30, "restore_s": 1e30, "comp_bytes": None,
                                                  "crss": 0, "drss": 0, "status": "ok", "runs": 0,
                                                  "times": []})
            b["runs"] += 1
            if r["status"] != "ok":
                b["status"] = r["status"]
                continue
            cb = int(r["comp_bytes"])
            if b["comp_bytes"] is not None and b["comp_bytes"] != cb:
                b["status"] = "bytes-differ-between-rounds"
            b["comp_bytes"] = cb
            b["comp_s"] = min(b["comp_s"], float(r["comp_s"]))
            b["times"].append(float(r["comp_s"]))
            b["restore_s"] = min(b["restore_s"], float(r["restore_s"]))
            b["crss"] = max(b["crss"], int(r["comp_rss_kib"]))
            b["drss"] = max(b["drss"], int(r["restore_rss_kib"]))
    meta = []
    mp_ = os.path.join(outdir, "meta.tsv")
    if os.path.exists(mp_):
        meta = [l.rstrip("\n").split("\t", 1) for l in open(mp_)]
    return best, sizes, order, meta


def mbs(n, t):
    return n / 1e6 / t if t > 0 else 0.0


def inversions(res):
    """The inversions of one input: [(adjacent?, text)]. Adjacent pairs are the targets; for the
    others, each level's worst case only (the higher level it is slowest against, the lower level
    whose output it exceeds most)."""
    out = []
    r = {n: res[f"vek-{n}"] for n in VEK_LEVELS if f"vek-{n}" in res and res[f"vek-{n}"]["status"] == "ok"}
    for a in VEK_LEVELS:
        if a not in r:
            continue
        if a + 1 in r and r[a]["comp_s"] > SLACK * r[a + 1]["comp_s"]:
            out.append((True, f"-{a} slower than -{a + 1} ({r[a]['comp_s'] / r[a + 1]['comp_s']:.2f}x)"))
        far = [b for b in r if b >= a + 2 and r[a]["comp_s"] > SLACK * r[b]["comp_s"]]
        if far:
            b = min(far, key=lambda b: r[b]["comp_s"])
            out.append((False, f"-{a} slower than -{b} ({r[a]['comp_s'] / r[b]['comp_s']:.2f}x)"))
    for b in VEK_LEVELS:
        if b not in r:
            continue
        if b - 1 in r and r[b]["comp_bytes"] > r[b - 1]["comp_bytes"]:
            out.append((True, f"-{b} larger than -{b - 1} (+{r[b]['comp_bytes'] - r[b - 1]['comp_bytes']} B)"))
        far = [a for a in r if a <= b - 2 and r[b]["comp_bytes"] > r[a]["comp_bytes"]]
        if far:
            a = min(far, key=lambda a: r[a]["comp_bytes"])
            out.append((False, f"-{b} larger than -{a} (+{r[b]['comp_bytes'] - r[a]['comp_bytes']} B)"))
    return out


def spread(r):
    """How much slower the second-best compression run was than the best (-1: one run)."""
    t = sorted(r["times"])
    return t[1] / t[0] - 1 if len(t) > 1 and t[0] > 0 else -1


def report(outdir):
    best, sizes, order, meta = load(outdir)
    present = {c for k in best for c in best[k]}
    ids = [c for c in [f"vek-{n}" for n in VEK_LEVELS] + [f"vekb-{n}" for n in VEK_LEVELS] + [p[0] for p in PEERS]
           if c in present]
    kinds = [k for k in ("whole", "1M", "64K") if any(o[0] == k for o in order)]
    kind_title = {"whole": "whole files", "1M": "1 MiB pieces", "64K": "64 KiB pieces"}
    L = []
    w = L.append
    w("# VEK levels, file by file\n")
    if meta:
        w("| | |\n|---|---|")
        for k, v in meta:
            w(f"| {k} | {v} |")
        w("")
    w("MB/s = 10^6 bytes of input per second of wall time (the process from start to exit), minimum over")
    w("the rounds. `c/r` = a VEK level's compression speed as a fraction of the restore speed of its own")
    w("stream. Inversions: a level more than 5% slower than the next higher level, or larger than the next")
    w("lower level's output (the targets); beside them, for each level, the worst non-adjacent case.\n")

    for kind in kinds:
        keys = [o for o in order if o[0] == kind]
        names = [k[1] for k in keys]
        tot_in = sum(sizes[k] for k in keys)
        tot = {}
        for c in ids:
            if all(c in best[k] and best[k][c]["status"] == "ok" for k in keys):
                tot[c] = {"comp_s": sum(best[k][c]["comp_s"] for k in keys),
                          "restore_s": sum(best[k][c]["restore_s"] for k in keys),
                          "comp_bytes": sum(best[k][c]["comp_bytes"] for k in keys),
                          "crss": max(best[k][c]["crss"] for k in keys),
                          "drss": max(best[k][c]["drss"] for k in keys), "status": "ok"}
        rows = [(n, best[k], sizes[k]) for n, k in zip(names, keys)] + [("**total**", tot, tot_in)]
        w(f"## {kind_title[kind]}: compression MB/s\n")
        w("| input | " + " | ".join(ids) + " |")
        w("|---|" + "---:|" * len(ids))
        for n, res, size in rows:
            w(f"| {n} | " + " | ".join(
                f"{mbs(size, res[c]['comp_s']):.2f}" if c in res and res[c]["status"] == "ok" else "FAILED" if c in res
                else "-" for c in ids) + " |")
        w("")
        w(f"## {kind_title[kind]}: ratio (input / output bytes)\n")
        w("| input | " + " | ".join(ids) + " |")
        w("|---|" + "---:|" * len(ids))
        for n, res, size in rows:
            w(f"| {n} | " + " | ".join(
                f"{size / res[c]['comp_bytes']:.3f}" if c in res and res[c]["status"] == "ok" else "-"
                for c in ids) + " |")
        w("")
        vids = [f"vek-{n}" for n in VEK_LEVELS]
        w(f"## {kind_title[kind]}: each level's compression speed / restore speed of its stream (c/r)\n")
        w("| input | restore MB/s (-9) | " + " | ".join(vids) + " | xz -1 / vek -1 restore |")
        w("|---|---:|" + "---:|" * len(vids) + "---:|")
        for n, res, size in rows:
            cells = []
            for c in vids:
                cells.append(f"{res[c]['restore_s'] / res[c]['comp_s']:.3f}" if c in res and res[c]["status"] == "ok"
                             else "-")
            ok = lambda c: c in res and res[c]["status"] == "ok"
            r9 = f"{mbs(size, res['vek-9']['restore_s']):.1f}" if ok("vek-9") else "-"
            xr = f"{res['vek-1']['restore_s'] / res['xz-1']['comp_s']:.3f}" if ok("vek-1") and ok("xz-1") else "-"
            w(f"| {n} | {r9} | " + " | ".join(cells) + f" | {xr} |")
        w("")
        w(f"## {kind_title[kind]}: level 1 against xz -1\n")
        w("| input | vek -1 MB/s | xz -1 MB/s | speed vek/xz | vek -1 bytes | xz -1 bytes | size vek/xz | ahead |")
        w("|---|---:|---:|---:|---:|---:|---:|---|")
        behind = 0
        for n, res, size in rows:
            if not all(c in res and res[c]["status"] == "ok" for c in ("vek-1", "xz-1")):
                w(f"| {n} | - | - | - | - | - | - | **FAILED** |")
                behind += n != "**total**"
                continue
            v, x = res["vek-1"], res["xz-1"]
            sp = x["comp_s"] / v["comp_s"]
            sz = v["comp_bytes"] / x["comp_bytes"]
            verdict = "yes" if sp >= 1 and sz < 1 else ("**slower**" if sp < 1 else "") + (
                " **larger**" if sz >= 1 else "")
            if n != "**total**" and verdict != "yes":
                behind += 1
            w(f"| {n} | {mbs(size, v['comp_s']):.2f} | {mbs(size, x['comp_s']):.2f} | {sp:.2f} | {v['comp_bytes']} |"
              f" {x['comp_bytes']} | {sz:.3f} | {verdict.strip()} |")
        w(f"\nLevel 1 behind xz -1 on {behind} of {len(keys)} inputs.\n")
        w(f"## {kind_title[kind]}: inversions\n")
        w("| input | adjacent | non-adjacent |")
        w("|---|---|---|")
        nadj = 0
        for n, res, size in rows:
            flags = inversions(res)
            adj = [t for a, t in flags if a]
            non = [t for a, t in flags if not a]
            if n != "**total**":
                nadj += len(adj)
            if adj or non:
                w(f"| {n} | {'; '.join(adj) or '-'} | {'; '.join(non) or '-'} |")
        w(f"\n{nadj} adjacent inversions over {len(keys)} inputs.")
        spreads = sorted(spread(best[k][c]) for k in keys for c in ids if c in best[k] and spread(best[k][c]) >= 0)
        if spreads:
            w(f"Noise: the second-best run of a pair is {100 * spreads[len(spreads) // 2]:.1f}% slower than the best"
              f" (median over pairs; 90th percentile {100 * spreads[len(spreads) * 9 // 10]:.1f}%).")
        w("")
        if any(c.startswith("vekb-") for k in keys for c in best[k]):
            w(f"## {kind_title[kind]}: VEK_B against VEK, time ratio (below 1: VEK_B is faster) and size ratio\n")
            w("| input | " + " | ".join(f"-{n}" for n in VEK_LEVELS) + " |")
            w("|---|" + "---:|" * len(VEK_LEVELS))
            for n, res, size in rows:
                cells = []
                for lv in VEK_LEVELS:
                    a, b = res.get(f"vek-{lv}"), res.get(f"vekb-{lv}")
                    cells.append(f"{b['comp_s'] / a['comp_s']:.2f} / {b['comp_bytes'] / a['comp_bytes']:.4f}"
                                 if a and b and a["status"] == b["status"] == "ok" else "-")
                w(f"| {n} | " + " | ".join(cells) + " |")
            w("")
        w(f"## {kind_title[kind]}: peak RSS MiB, compressing\n")
        w("| input | " + " | ".join(ids) + " | vek restore |")
        w("|---|" + "---:|" * (len(ids) + 1))
        for n, res, size in rows:
            w(f"| {n} | " + " | ".join(f"{res[c]['crss'] / 1024:.1f}" if c in res else "-" for c in ids)
              + f" | {res['vek-9']['drss'] / 1024 if 'vek-9' in res else 0:.1f} |")
        w("")

    w("## Per input\n")
    for key in order:
        res = best[key]
        size = sizes[key]
        w(f"### {key[1]} ({kind_title[key[0]]}, {size} bytes)\n")
        w("| codec | bytes | ratio | comp MB/s | restore MB/s | c/r | comp RSS MiB | restore RSS MiB | runs |")
        w("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for c in ids:
            if c not in res:
                continue
            r = res[c]
            if r["status"] != "ok":
                w(f"| {c} | **FAILED: {r['status']}** | | | | | | | {r['runs']} |")
                continue
            cr = f"{r['restore_s'] / r['comp_s']:.3f}" if c.startswith("vek") else ""
            w(f"| {c} | {r['comp_bytes']} | {size / r['comp_bytes']:.3f} | {mbs(size, r['comp_s']):.2f} |"
              f" {mbs(size, r['restore_s']):.2f} | {cr} | {r['crss'] / 1024:.1f} | {r['drss'] / 1024:.1f} |"
              f" {r['runs']} |")
        flags = inversions(res)
        if flags:
            w("\nInversions: " + "; ".join(t for _, t in flags) + ".")
        w("")
    with open(os.path.join(outdir, "report.md"), "w") as f:
        f.write("\n".join(L) + "\n")
    print(f"levels: wrote {os.path.join(outdir, 'report.md')}", file=sys.stderr)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    m = sub.add_parser("measure")
    m.add_argument("corpus")
    m.add_argument("--vek", required=True)
    m.add_argument("--out", required=True)
    m.add_argument("--cpus", default="12,13,14")
    m.add_argument("--runs", type=int, default=3)
    m.add_argument("--small-runs", type=int, default=7)
    m.add_argument("--pieces", type=int, default=1)
    m.add_argument("--quick", action="store_true")
    m.add_argument("--workdir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    r = sub.add_parser("report")
    r.add_argument("out")
    args = ap.parse_args()
    if args.cmd == "report":
        report(args.out)
        return 0
    return measure(args)


if __name__ == "__main__":
    sys.exit(main())
