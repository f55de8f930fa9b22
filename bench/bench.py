#!/usr/bin/env python3
"""Whole runs of chime against the players a script would otherwise call.

bench/run drives this in parts, each inside the output it measures:
    bench.py measure PART OUT.json   (inside scripts/with-pulse or with-pipewire)
    bench.py report OUT.json...      (prints the tables and the goals)

Each run goes through bench/measure (wall time from just before exec to the
exit; CPU time, user + system, and peak RSS from the kernel's accounting of
the child, the figures /usr/bin/time shows) with bench/first-write.so
preloaded, which tells when the first audio went to the output and how many
underruns the output reported. Context switches show how often a player
wakes up; wakeups (the voluntary ones alone) per second of audio, and the
CPU each further second of audio costs, are the slopes of a line through
the runs of 1, 5 and 30 s files (the slope parts). "Over" is the wall time
minus the audio's length: how much later than the sound the player ends. The runs of the
players are interleaved (one run of every case, then the next round), and
each figure is the median over the rounds.
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
WORK = os.environ.get("BENCH_DIR", "/tmp")
CHIME = os.path.join(TOP, "build-bench", "chime")
SHIM = os.path.join(TOP, "build-bench", "first-write.so")
MEASURE = os.path.join(TOP, "build-bench", "measure")
RUNS = int(os.environ.get("RUNS", "5"))
STRESS_RUNS = int(os.environ.get("STRESS_RUNS", "5"))
STRESS_SECONDS = int(os.environ.get("STRESS_SECONDS", "60"))


# --- test audio ---------------------------------------------------------------

def sound(name, seconds, mp3=False):
    """A 44.1 kHz stereo tone sweep of the given length, as WAVE or MP3."""
    wav = os.path.join(WORK, f"{name}.wav")
    if not os.path.exists(wav):
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", str(seconds),
                        "sine", "200-3000", "gain", "-6"], check=True)
    if not mp3:
        return wav
    out = os.path.join(WORK, f"{name}.mp3")
    if not os.path.exists(out):
        subprocess.run(["lame", "--quiet", "-b", "192", wav, out], check=True)
    return out


def encoded(name, seconds, kind):
    """The sweep of sound(), as Ogg Vorbis (oggenc's default quality) or Ogg Opus (opusenc's default rate)."""
    wav = sound(name, seconds)
    out = os.path.join(WORK, f"{name}.{kind}")
    if not os.path.exists(out):
        cmd = ["oggenc", "-Q", "-o", out, wav] if kind == "ogg" else ["opusenc", "--quiet", wav, out]
        subprocess.run(cmd, check=True)
    return out


def length(path):
    """The audio's length in seconds: of the WAVE data, of the MP3 decoded gaplessly, or of the
    WAVE file an Ogg file was encoded from."""
    if path.endswith(".ogg") or path.endswith(".opus"):
        path = path.rsplit(".", 1)[0] + ".wav"
    if path.endswith(".wav"):
        with open(path, "rb") as f:
            data = f.read()
        at = data.find(b"data")
        return int.from_bytes(data[at + 4:at + 8], "little") / 4 / 44100
    pcm = subprocess.run(["mpg123", "-q", "-s", path], check=True, capture_output=True).stdout
    return len(pcm) / 4 / 44100


# --- one run -----------------------------------------------------------------

def run(cmd, env, seconds):
    """One run of cmd: wall, first write and CPU in ms, peak RSS in KB, underruns, exit code."""
    shim = os.path.join(WORK, "shim.out")
    cost = os.path.join(WORK, "cost.out")
    log = os.path.join(WORK, "run.log")
    for p in (shim, cost):
        if os.path.exists(p):
            os.unlink(p)
    full = dict(os.environ, **env, LD_PRELOAD=SHIM, CHIME_BENCH_OUT=shim)
    for k in [k for k, v in full.items() if v is None]:  # None: left out of the environment
        del full[k]
    with open(log, "w") as out:
        subprocess.run([MEASURE, str(int(seconds) + 30), cost] + cmd, env=full, stdout=out, stderr=out, check=True)
    wall, cpu, rss, switches, rc, wakeups = open(cost).read().split()
    first, xruns = None, 0
    if os.path.exists(shim):
        for line in open(shim):
            what, ms = line.split()
            if what == "first" and first is None:
                first = float(ms)
            elif what == "xrun":
                xruns += 1
    res = {"wall": float(wall), "first": first, "cpu": float(cpu), "rss": int(rss), "switches": int(switches),
           "xruns": xruns, "rc": int(rc), "wakeups": int(wakeups)}
    if res["rc"] != 0:
        res["error"] = open(log, errors="replace").read().strip().splitlines()[-1:]
    return res


# --- the parts -----------------------------------------------------------------

def players(route):
    """The commands of the players, for the output that ALSA_TEST_PCM names.

    "chime" is chime as a user runs it: on its own stream to the sound server
    when one answers (PulseAudio, pipewire-pulse), else through ALSA's
    default. "chime-alsa" is chime with the server hidden from it, through
    ALSA's pulse plugin to the same server (the route before chime talked to
    the server itself)."""
    pcm = {"null": "null", "pulse": "paced", "pipewire-alsa": "pipewire", "pipewire-pulse": "paced"}[route]
    # pw-play plays on the PipeWire graph the route's server runs on.
    alsa = {"ALSA_TEST_PCM": pcm}
    empty = os.path.join(WORK, "no-server")
    os.makedirs(empty, exist_ok=True)
    hidden = dict(alsa, PULSE_SERVER=None, PULSE_RUNTIME_PATH=empty,
                  CHIME_TEST_PULSE_SERVER=os.environ.get("PULSE_SERVER"))
    return {
        "chime": lambda f: ([CHIME, f, "-1"], alsa),
        "chime-alsa": lambda f: ([CHIME, f, "-1"], hidden),
        "aplay": lambda f: (["aplay", "-q", f], alsa),
        "paplay": lambda f: (["paplay", f], {}),
        "mpg123": lambda f: (["mpg123", "-q", "-o", "alsa", "-a", "default", f], alsa),
        "mpg123-pulse": lambda f: (["mpg123", "-q", "-o", "pulse", f], {}),
        "play": lambda f: (["play", "-q", f], dict(alsa, AUDIODRIVER="alsa", AUDIODEV="default")),
        "pw-play": lambda f: (["pw-play", f], {}),
    }


def cases(part):
    """(player, file label, path) of every case of a part."""
    wav5, mp35, clip = sound("a5", 5), sound("a5", 5, mp3=True), sound("clip", 0.05)
    if part == "pulse":
        ogg5, opus5 = encoded("a5", 5, "ogg"), encoded("a5", 5, "opus")
        return [("paplay", "WAV 5 s", wav5), ("aplay", "WAV 5 s", wav5), ("chime", "WAV 5 s", wav5),
                ("chime-alsa", "WAV 5 s", wav5),
                ("mpg123", "MP3 5 s", mp35), ("mpg123-pulse", "MP3 5 s", mp35), ("chime", "MP3 5 s", mp35),
                ("chime-alsa", "MP3 5 s", mp35),
                ("paplay", "WAV 50 ms", clip), ("aplay", "WAV 50 ms", clip), ("chime", "WAV 50 ms", clip),
                ("paplay", "Vorbis 5 s", ogg5), ("chime", "Vorbis 5 s", ogg5),
                ("paplay", "Opus 5 s", opus5), ("chime", "Opus 5 s", opus5)]
    if part == "null":
        wav, mp3 = sound("a30", 30), sound("a30", 30, mp3=True)
        ima = os.path.join(WORK, "a30-ima.wav")
        if not os.path.exists(ima):
            subprocess.run(["sox", wav, "-e", "ima-adpcm", ima], check=True)
        return [("chime", "WAV 30 s", wav), ("chime", "MP3 30 s", mp3), ("chime", "IMA ADPCM 30 s", ima)]
    if part == "stress":
        wav, mp3 = sound("long", STRESS_SECONDS), sound("long", STRESS_SECONDS, mp3=True)
        label = f"{STRESS_SECONDS} s"
        return [("paplay", "WAV " + label, wav), ("chime", "WAV " + label, wav), ("chime", "MP3 " + label, mp3)]
    if part == "stock":
        ogg5 = encoded("a5", 5, "ogg")
        return [("paplay", "WAV 5 s", wav5), ("chime", "WAV 5 s", wav5), ("chime-alsa", "WAV 5 s", wav5),
                ("mpg123-pulse", "MP3 5 s", mp35), ("chime", "MP3 5 s", mp35),
                ("paplay", "Vorbis 5 s", ogg5), ("chime", "Vorbis 5 s", ogg5)]
    if part.startswith("slope"):
        files = [(f"WAV {n} s", sound(f"a{n}", n)) for n in SLOPE_SECONDS]
        peers = ["paplay", "chime"] + (["pw-play"] if part == "slope-pipewire" else [])
        return [(p, label, f) for p in peers for label, f in files]
    if part.startswith("burst"):
        half = sound("half", 0.5)
        return [("paplay", "WAV 0.5 s", half), ("chime", "WAV 0.5 s", half)]
    if part == "pipewire-alsa":
        wav2, mp32 = sound("a2", 2), sound("a2", 2, mp3=True)
        return [("pw-play", "WAV 5 s", wav5), ("chime", "WAV 5 s", wav5), ("chime", "MP3 5 s", mp35),
                ("pw-play", "WAV 50 ms", clip), ("chime", "WAV 50 ms", clip),
                ("chime", "WAV 2 s", wav2), ("chime", "MP3 2 s", mp32)]
    return [("paplay", "WAV 5 s", wav5), ("pw-play", "WAV 5 s", wav5), ("chime", "WAV 5 s", wav5),
            ("chime-alsa", "WAV 5 s", wav5), ("chime", "MP3 5 s", mp35), ("paplay", "WAV 50 ms", clip),
            ("chime", "WAV 50 ms", clip)]


BURST = int(os.environ.get("BURST", "100"))
SLOPE_SECONDS = (1, 5, 30)
QUANTA = [0, 2048, 8192]


def load_stock_sink():
    """A stock null sink (rewinds on, as pactl load-module gives it) as the server's default: it
    renders ahead and rewinds as a desktop's card sink does. Its module's number."""
    module = subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=stock"], check=True,
                            capture_output=True, text=True).stdout.strip()
    subprocess.run(["pactl", "set-default-sink", "stock"], check=True)
    return module


def unload_stock_sink(module):
    subprocess.run(["pactl", "set-default-sink", "nrsink"], check=True)
    subprocess.run(["pactl", "unload-module", module], check=True)


def burst(cmd, env, count):
    """count runs of cmd started at once; how many ended with exit 0, and the first other message."""
    full = dict(os.environ, **env)
    for k in [k for k, v in full.items() if v is None]:
        del full[k]
    procs = [subprocess.Popen(cmd, env=full, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
             for _ in range(count)]
    ok, error = 0, None
    for p in procs:
        _, err = p.communicate(timeout=120)
        if p.returncode == 0:
            ok += 1
        elif error is None:
            error = err.decode(errors="replace").strip().splitlines()[-1:] or [f"exit {p.returncode}"]
    return ok, error


def set_quantum(q):
    """Forces the graph's quantum (0: the server's own); above 2048 frames, the largest the server
    takes by default, the largest is raised first."""
    for key, value in (("clock.max-quantum", max(q, 2048)), ("clock.force-quantum", q)):
        subprocess.run(["pw-metadata", "-n", "settings", "0", key, str(value)], check=True, capture_output=True)


def measure_burst(part, path):
    cmds = players("pipewire-pulse" if part == "burst-pipewire" else "pulse")
    table = []
    for player, label, f in cases(part):
        row = {"part": part, "quantum": None, "player": player, "file": label, "count": BURST, "rounds": []}
        for i in range(RUNS):
            cmd, env = cmds[player](f)
            ok, error = burst(cmd, env, BURST)
            row["rounds"].append({"ok": ok, "error": error})
            print(f"{part} round {i + 1}/{RUNS}: {player}: {ok} of {BURST} exit 0", file=sys.stderr)
            time.sleep(1)
        table.append(row)
    with open(path, "w") as f:
        json.dump(table, f)


def measure(part, path):
    if part.startswith("burst"):
        return measure_burst(part, path)
    route = {"stress": "pulse", "stock": "pulse", "slope": "pulse", "slope-pipewire": "pipewire-pulse"}.get(part, part)
    cmds = players(route)
    configs = QUANTA if part.startswith("pipewire") else [None]
    rounds = STRESS_RUNS if part == "stress" else RUNS
    stress = None
    if part == "stress":
        stress = subprocess.Popen(["stress-ng", "--cpu", str(os.cpu_count()), "--quiet"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
    results = []
    module = load_stock_sink() if part == "stock" else None
    try:
        for q in configs:
            if q is not None:
                set_quantum(q)
            # Not paced: "over" is the whole run.
            table = [{"part": part, "quantum": q, "player": p, "file": label,
                      "length": 0 if part == "null" else length(f), "runs": []}
                     for p, label, f in cases(part)]
            files = [f for _, _, f in cases(part)]
            for i in range(rounds):
                for row, f in zip(table, files):
                    cmd, env = cmds[row["player"]](f)
                    row["runs"].append(run(cmd, env, row["length"]))
                    print(f"{part} q={q} round {i + 1}/{rounds}: {row['player']} {row['file']}: "
                          f"{row['runs'][-1]['wall']:.0f} ms, exit {row['runs'][-1]['rc']}", file=sys.stderr)
            results += table
    finally:
        if stress:
            stress.send_signal(signal.SIGINT)
            stress.wait()
        if part.startswith("pipewire"):
            set_quantum(0)
        if module:
            unload_stock_sink(module)
    with open(path, "w") as f:
        json.dump(results, f)


# --- the report ------------------------------------------------------------------

def med(row, key):
    vals = [r[key] for r in row["runs"] if r.get(key) is not None]
    return statistics.median(vals) if vals else None


def over(row):
    vals = [r["wall"] - row["length"] * 1000 for r in row["runs"]]
    return statistics.median(vals)


def fmt(v, digits=1):
    return "–" if v is None else f"{v:.{digits}f}"


def ratio(a, b):
    if a is None or b is None or b <= 0:
        return None
    return a / b


def title(part, q):
    name = {"null": "ALSA's null output, not paced (over is the whole run)",
            "pulse": "PulseAudio (headless, paced null sink; chime-alsa through ALSA's pulse plugin)",
            "stress": f"PulseAudio while stress-ng --cpu {os.cpu_count()} loads every core",
            "pipewire-alsa": "PipeWire through pipewire-alsa",
            "pipewire-pulse": "PipeWire's pipewire-pulse (chime's own stream; chime-alsa through ALSA's pulse plugin)",
            "burst": f"{BURST} started at once on PulseAudio",
            "burst-pipewire": f"{BURST} started at once on pipewire-pulse",
            "stock": "PulseAudio, a stock null sink (rewinds on, renders ahead like a card's sink)",
            "slope": "PulseAudio, 1, 5 and 30 s files (paced null sink)",
            "slope-pipewire": "pipewire-pulse, 1, 5 and 30 s files (pw-play on the same graph)"}[part]
    if q is not None:
        name += ", quantum " + ("the server's default" if q == 0 else f"forced to {q} frames")
    return name


def fit(points):
    """The slope and intercept of the least-squares line through (x, y) points."""
    n = len(points)
    mx, my = sum(x for x, _ in points) / n, sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    slope = sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else 0.0
    return slope, my - slope * mx


def slopes(rows):
    """Per player: what each further second of audio costs (CPU ms, wakeups) and what a run costs
    besides (the line's intercept), with chime's as ratios to the peers'."""
    per = {}
    for r in rows:
        if all(x["rc"] == 0 for x in r["runs"]):
            per.setdefault(r["player"], []).append(r)
    figures = {}
    out = ["| player | CPU ms per s of audio | CPU ms at 0 s | wakeups per s of audio | wakeups at 0 s |",
           "|---|---|---|---|---|"]
    for player, rs in per.items():
        if len(rs) < 2:
            continue
        cpu = fit([(r["length"], med(r, "cpu")) for r in rs])
        wake = fit([(r["length"], med(r, "wakeups")) for r in rs])
        figures[player] = (cpu, wake)
        out.append(f"| {player} | {fmt(cpu[0], 2)} | {fmt(cpu[1], 1)} | {fmt(wake[0], 1)} | {fmt(wake[1], 0)} |")
    out.append("")
    if "chime" in figures:
        out += ["| ratio, per s of audio | CPU | wakeups |", "|---|---|---|"]
        for peer in (p for p in figures if p != "chime"):
            out.append(f"| chime / {peer} | {fmt(ratio(figures['chime'][0][0], figures[peer][0][0]), 2)} | "
                       f"{fmt(ratio(figures['chime'][1][0], figures[peer][1][0]), 2)} |")
        out.append("")
    return out


def report(paths):
    rows = []
    for p in paths:
        with open(p) as f:
            rows += json.load(f)
    out = []
    load = open("/proc/loadavg").read().split()[:3]
    out.append(f"Machine: {os.cpu_count()} cores, load average {' '.join(load)} at the report; "
               f"medians of {RUNS} runs ({STRESS_RUNS} under stress), runs interleaved.\n")
    groups = []
    for r in rows:
        key = (r["part"], r["quantum"])
        if key not in groups:
            groups.append(key)
    find = {}
    for r in rows:
        find[(r["part"], r["quantum"], r["player"], r["file"])] = r
    for part, q in groups:
        if part.startswith("burst"):
            out.append(f"### {title(part, q)}\n")
            out.append("| player | exit 0, each round | first other message |")
            out.append("|---|---|---|")
            for r in rows:
                if r["part"] != part:
                    continue
                errs = [x["error"] for x in r["rounds"] if x["error"]]
                out.append(f"| {r['player']} {r['file']} | {', '.join(str(x['ok']) for x in r['rounds'])} of "
                           f"{r['count']} | {'; '.join(errs[0])[:120] if errs else '–'} |")
            out.append("")
            continue
        out.append(f"### {title(part, q)}\n")
        out.append("| case | over ms | first write ms | CPU ms | peak RSS KB | context switches | wakeups | "
                   "underruns | exit ≠ 0 |")
        out.append("|---|---|---|---|---|---|---|---|---|")
        mine = [r for r in rows if (r["part"], r["quantum"]) == (part, q)]
        for r in mine:
            bad = sum(1 for x in r["runs"] if x["rc"] != 0)
            errs = sorted({e for x in r["runs"] for e in x.get("error", [])})
            note = f" ({'; '.join(errs)[:120]})" if errs else ""
            out.append(f"| {r['player']} {r['file']} | {fmt(over(r))} | {fmt(med(r, 'first'))} | "
                       f"{fmt(med(r, 'cpu'), 0)} | {fmt(med(r, 'rss'), 0)} | {fmt(med(r, 'switches'), 0)} | "
                       f"{fmt(med(r, 'wakeups'), 0)} | "
                       f"{sum(x['xruns'] for x in r['runs'])} | {bad} of {len(r['runs'])}{note} |")
        out.append("")
        if part.startswith("slope"):
            out += slopes(mine)
            continue
        # chime as a ratio to every peer on the same file.
        lines = []
        for r in mine:
            if r["player"] != "chime":
                continue
            for p in mine:
                if p["player"] == "chime" or p["file"] != r["file"]:
                    continue
                lines.append(f"| chime / {p['player']} {r['file']} | {fmt(ratio(over(r), over(p)), 2)} | "
                             f"{fmt(ratio(med(r, 'first'), med(p, 'first')), 2)} | "
                             f"{fmt(ratio(med(r, 'cpu'), med(p, 'cpu')), 2)} | "
                             f"{fmt(ratio(med(r, 'rss'), med(p, 'rss')), 2)} |")
        if lines:
            out.append("| ratio | over | first write | CPU | peak RSS |")
            out.append("|---|---|---|---|---|")
            out += lines
            out.append("")

    goals = []

    def goal(text, value, met):
        goals.append(f"| {text} | {value} | {'met' if met else 'NOT met'} |")

    def get(part, q, player, file):
        return find.get((part, q, player, file))

    # First write, against paplay.
    for file in ("WAV 5 s", "Opus 5 s"):
        c, p = get("pulse", None, "chime", file), get("pulse", None, "paplay", file)
        if c and p:
            rt = ratio(med(c, "first"), med(p, "first"))
            goal(f"first write, {file}: ≤ 0.95 × paplay's", fmt(rt, 2) + " ×", rt is not None and rt <= 0.95)
    # The end within 10 ms of the audio's, on the paced sink and on the stock one.
    for part in ("pulse", "stock"):
        for file in ("WAV 5 s", "WAV 50 ms", "MP3 5 s", "Vorbis 5 s"):
            c, p = get(part, None, "chime", file), get(part, None, "paplay", file)
            if c:
                peer = f" (paplay {fmt(over(p))} ms)" if p else ""
                goal(f"over, {title(part, None)}, {file}: ≤ 10 ms{peer}", fmt(over(c)) + " ms", over(c) <= 10)
    for part, peers in (("pipewire-alsa", ["pw-play"]), ("pipewire-pulse", ["paplay", "pw-play"])):
        for q in QUANTA:
            for file in ("WAV 5 s", "WAV 50 ms"):
                for peer in peers:
                    c, p = get(part, q, "chime", file), get(part, q, peer, file)
                    if c and p:
                        rt = ratio(over(c), over(p))
                        goal(f"over, {title(part, q)}, {file}: ≤ 1.0 × {peer}'s",
                             f"{fmt(over(c))} ms, {fmt(rt, 2)} ×", over(c) <= over(p))
            runs = [x for r in rows if r["part"] == part and r["quantum"] == q and r["player"] == "chime"
                    for x in r["runs"]]
            if runs:
                bad = sum(1 for x in runs if x["rc"] != 0)
                goal(f"exit 0 on {title(part, q)}, every chime run", f"{bad} of {len(runs)} runs not 0", bad == 0)
    c, p = get("pulse", None, "chime", "WAV 5 s"), get("pulse", None, "paplay", "WAV 5 s")
    if c and p:
        rt = ratio(med(c, "cpu"), med(p, "cpu"))
        goal("CPU, WAV 5 s: ≤ 1.0 × paplay's", fmt(rt, 2) + " ×", rt is not None and rt <= 1.0)
    c = get("pulse", None, "chime", "MP3 5 s")
    ps = [get("pulse", None, m, "MP3 5 s") for m in ("mpg123", "mpg123-pulse")]
    if c and all(ps):
        rt = ratio(med(c, "cpu"), min(med(p, "cpu") for p in ps))
        goal("CPU, MP3 5 s: ≤ 1.0 × the better mpg123's", fmt(rt, 2) + " ×", rt is not None and rt <= 1.0)
    for file, limit in (("Opus 5 s", 1.0), ("Vorbis 5 s", 1.2)):
        c, p = get("pulse", None, "chime", file), get("pulse", None, "paplay", file)
        if c and p:
            for what, name in (("cpu", "CPU"), ("rss", "peak RSS")):
                bound = limit if what == "cpu" else 1.0
                rt = ratio(med(c, what), med(p, what))
                goal(f"{name}, {file}: ≤ {bound:.1f} × paplay's", fmt(rt, 2) + " ×", rt is not None and rt <= bound)
    p = get("pulse", None, "paplay", "WAV 5 s")
    for file in ("WAV 5 s", "MP3 5 s"):
        c = get("pulse", None, "chime", file)
        if c and p:
            rt = ratio(med(c, "rss"), med(p, "rss"))
            goal(f"peak RSS, {file}: ≤ 1.0 × paplay's", fmt(rt, 2) + " ×", rt is not None and rt <= 1.0)
    for part in ("burst", "burst-pipewire"):
        for r in rows:
            if r["part"] == part and r["player"] == "chime":
                worst = min(x["ok"] for x in r["rounds"])
                goal(f"{title(part, None)}: all exit 0, every round", f"{worst} of {r['count']} at worst",
                     worst == r["count"])
    # The goals of whole runs on the instant output, kept from the bench before.
    for file, wall, cpu, rss in (("WAV 30 s", 100, 100, 12000), ("MP3 30 s", 500, 500, 12000),
                                 ("IMA ADPCM 30 s", 200, 200, 24000)):
        c = get("null", None, "chime", file)
        if c:
            goal(f"on ALSA's null output, {file}: wall ≤ {wall} ms, CPU ≤ {cpu} ms, peak RSS ≤ {rss} KB",
                 f"{fmt(over(c), 0)} ms, {fmt(med(c, 'cpu'), 0)} ms, {fmt(med(c, 'rss'), 0)} KB",
                 over(c) <= wall and med(c, "cpu") <= cpu and med(c, "rss") <= rss)
    # A block-coded file costs little more than the same audio in PCM.
    c, p = get("null", None, "chime", "IMA ADPCM 30 s"), get("null", None, "chime", "WAV 30 s")
    if c and p:
        first, rss = med(c, "first") - med(p, "first"), med(c, "rss") - med(p, "rss")
        goal("IMA ADPCM 30 s over WAV 30 s: first write ≤ +2 ms, peak RSS ≤ +2048 KB",
             f"+{fmt(first, 1)} ms, +{fmt(rss, 0)} KB", first <= 2 and rss <= 2048)
    for r in rows:
        if r["part"] == "stress" and r["player"] == "chime":
            n = sum(x["xruns"] for x in r["runs"])
            goal(f"underruns under stress, chime {r['file']}, {len(r['runs'])} runs: 0", str(n), n == 0)
    if goals:
        out.append("### Goals\n")
        out.append("| goal | chime | |")
        out.append("|---|---|---|")
        out += goals
    print("\n".join(out))


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "measure":
        measure(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 3 and sys.argv[1] == "report":
        report(sys.argv[2:])
    else:
        sys.exit(__doc__)
