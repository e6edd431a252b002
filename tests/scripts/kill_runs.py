#!/usr/bin/env python3
"""Backup runs killed at random moments, each followed by a complete run.

    kill_runs.py COUNT --cli salvenda-cli --check salvenda-versiones-check
                 [--seed N] [--large] [--work DIR] [--keep] [--keep-going]

Makes a small corpus of folders (small files, a few files of some MB so that
a run lasts long enough to be killed in the middle, links), backs it up once,
then COUNT rounds: changes the folders a little at random (files added,
changed, removed, renamed, moved, a link retargeted, a subfolder removed or
added, permissions, modification times), starts `salvenda-cli respaldar`
and kills it with SIGKILL after a random delay (from none to beyond a usual
run, so that kills land while the archive, the version or the pruning is
written, and some runs end by themselves); at times two or three killed
runs in a row, each after changes of its own; then runs it again to its end.
After each complete run:

- it must exit 0;
- no temporary file (".<name>.partial-XXXXXX") is left in the backup folder
  or the settings folder;
- every archive and every version passes `unzip -tq`;
- a copy of each folder is kept under the date its archive now holds (the
  "fecha" of its comment), and salvenda-versiones-check puts back every kept
  date of every archive through the engine's reader and compares it with the
  copy of that date.

The clock of the runs is set with libfaketime when it is installed (about two
days more on each round, and a short keeping rule in opciones.txt, so that
most runs prune versions and pruning can be killed too); else the real clock
serves, and little is pruned.

On the first fault it stops, keeps its work folder and says where: the
backup folder as the killed run left it lies in "respaldo-tras-matar", so the
complete run that failed can be repeated on a copy of it. Exits 0 when every
round passed, 1 on a fault, 2 on a wrong command line or a missing tool.
"""

import argparse
import datetime
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile
import zoneinfo

# The runs' time zone: dated folders and calendar weeks and months go by
# local time, summer time included.
# UTC where the system has no time zone data.
try:
    TIMEZONE = "Europe/Madrid"
    ZONE = zoneinfo.ZoneInfo(TIMEZONE)
except zoneinfo.ZoneInfoNotFoundError:
    TIMEZONE = "UTC"
    ZONE = datetime.timezone.utc
# The keeping rule of the runs: every version of 3 days, then one a week
# for 2 weeks, then one a month for 3 months.
RULE = (3, 2, 3)

FAKETIME_LIBRARIES = [
    "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
    "/usr/lib/aarch64-linux-gnu/faketime/libfaketimeMT.so.1",
    "/usr/lib/faketime/libfaketimeMT.so.1",
]


class Fault(Exception):
    pass


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------- corpus


class Corpus:
    """The folders that are backed up, and random small changes to them."""

    def __init__(self, root, rng, large):
        self.root = root
        self.rng = rng
        self.large = large
        self.folders = []
        self.counter = 0

    def new_name(self, suffix=".txt"):
        self.counter += 1
        words = ["carta", "nota", "informe", "foto", "datos", "copia", "año", "lista"]
        return "%s-%05d%s" % (self.rng.choice(words), self.counter, suffix)

    def content(self, size=None):
        if size is None:
            size = self.rng.choice([0, 1, 100, 1000, 5000, 20000, self.rng.randrange(0, 40000)])
        if self.rng.random() < 0.5:
            # Text that compresses.
            line = ("línea %d de prueba, " % self.rng.randrange(1000000)).encode() * 4 + b"\n"
            return (line * (size // len(line) + 1))[:size]
        return self.rng.randbytes(size)

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)
        if self.rng.random() < 0.2:
            os.chmod(path, self.rng.choice([0o600, 0o640, 0o755, 0o444]))

    def big_size(self):
        mb = 1024 * 1024
        return self.rng.randrange(1 * mb, (8 if self.large else 5) * mb)

    def make(self):
        names = ["documentos", "fotos", "proyectos"]
        if self.large:
            names += ["música", "correo"]
        small_per_folder = 300 if self.large else 70
        big_per_folder = 3 if self.large else 1
        for name in names:
            folder = os.path.join(self.root, name)
            self.folders.append(folder)
            os.makedirs(folder)
            subfolders = [folder]
            for s in range(6 if self.large else 3):
                sub = os.path.join(self.rng.choice(subfolders), "sub %d" % s)
                os.makedirs(sub)
                subfolders.append(sub)
            for _ in range(small_per_folder):
                self.write(os.path.join(self.rng.choice(subfolders), self.new_name()), self.content())
            for _ in range(big_per_folder):
                path = os.path.join(self.rng.choice(subfolders), self.new_name(".bin"))
                with open(path, "wb") as f:
                    f.write(self.rng.randbytes(self.big_size()))
            files = self.files(folder)
            os.symlink(os.path.relpath(self.rng.choice(files), folder), os.path.join(folder, "enlace"))
            os.symlink("no/existe", os.path.join(folder, "enlace roto"))

    def files(self, folder):
        out = []
        for parent, _, names in os.walk(folder):
            for n in names:
                path = os.path.join(parent, n)
                if not os.path.islink(path):
                    out.append(path)
        return out

    def links(self, folder):
        out = []
        for parent, dirs, names in os.walk(folder):
            for n in names + dirs:
                path = os.path.join(parent, n)
                if os.path.islink(path):
                    out.append(path)
        return out

    def subfolders(self, folder):
        out = []
        for parent, dirs, _ in os.walk(folder):
            for d in dirs:
                path = os.path.join(parent, d)
                if not os.path.islink(path):
                    out.append(path)
        return out

    def change(self):
        """A few random changes; returns what was done, for the log."""
        done = []
        for _ in range(self.rng.randrange(1, 6)):
            folder = self.rng.choice(self.folders)
            files = self.files(folder)
            subs = self.subfolders(folder)
            kind = self.rng.choices(
                ["add", "change", "big", "remove", "rename", "move", "link", "rmdir", "mkdir", "chmod", "touch"],
                weights=[5, 5, 2, 3, 3, 2, 2, 1, 1, 1, 1],
            )[0]
            if kind == "add" or not files:
                where = self.rng.choice([folder] + subs)
                self.write(os.path.join(where, self.new_name()), self.content())
                done.append("añadido")
            elif kind == "change":
                path = self.rng.choice(files)
                self.write(path, self.content())
                done.append("cambiado")
            elif kind == "big":
                bigs = [f for f in files if f.endswith(".bin")]
                path = self.rng.choice(bigs) if bigs else os.path.join(folder, self.new_name(".bin"))
                with open(path, "wb") as f:
                    f.write(self.rng.randbytes(self.big_size()))
                done.append("grande")
            elif kind == "remove":
                os.remove(self.rng.choice(files))
                done.append("borrado")
            elif kind == "rename":
                path = self.rng.choice(files)
                os.rename(path, os.path.join(os.path.dirname(path), self.new_name(os.path.splitext(path)[1])))
                done.append("renombrado")
            elif kind == "move":
                path = self.rng.choice(files)
                os.rename(path, os.path.join(self.rng.choice([folder] + subs), self.new_name()))
                done.append("movido")
            elif kind == "link":
                links = self.links(folder)
                path = self.rng.choice(links) if links else os.path.join(folder, "enlace")
                old = os.readlink(path) if os.path.islink(path) else None
                target = os.path.relpath(self.rng.choice(files), os.path.dirname(path))
                if target == old:
                    target = "otro/" + target
                if os.path.lexists(path):
                    os.remove(path)
                os.symlink(target, path)
                done.append("enlace")
            elif kind == "rmdir" and subs:
                shutil.rmtree(self.rng.choice(subs))
                done.append("carpeta borrada")
            elif kind == "mkdir" or kind == "rmdir":
                sub = os.path.join(self.rng.choice([folder] + subs), "nueva %d" % self.counter)
                self.counter += 1
                os.makedirs(sub)
                for _ in range(self.rng.randrange(0, 8)):
                    self.write(os.path.join(sub, self.new_name()), self.content())
                done.append("carpeta nueva")
            elif kind == "chmod":
                path = self.rng.choice(files)
                mode = os.stat(path).st_mode & 0o7777
                os.chmod(path, 0o600 if mode != 0o600 else 0o644)
                done.append("permisos")
            else:
                path = self.rng.choice(files)
                st = os.stat(path)
                os.utime(path, (st.st_atime, st.st_mtime - self.rng.randrange(1, 100000)))
                done.append("fecha")
        return done


# ---------------------------------------------------------------- archives


def forget_faketime_segments(pid=None):
    """libfaketime names its shared memory and semaphore after the process
    and removes them when the process ends; a process killed with SIGKILL
    leaves them behind, and a later process that gets the same number then
    fails to start ("shm_open failed: File exists"). Removes those of the
    process given, or of every process of ours that is gone."""
    shm = "/dev/shm"
    try:
        names = os.listdir(shm) if pid is None else ["faketime_shm_%d" % pid, "sem.faketime_sem_%d" % pid]
    except OSError:
        return
    for name in names:
        for prefix in ("faketime_shm_", "sem.faketime_sem_"):
            number = name[len(prefix):] if name.startswith(prefix) else ""
            if not number.isdigit():
                continue
            path = os.path.join(shm, name)
            try:
                if pid is None and (os.stat(path).st_uid != os.getuid() or os.path.exists("/proc/" + number)):
                    continue
                os.unlink(path)
            except OSError:
                pass


def comment_value(path, key):
    with zipfile.ZipFile(path) as z:
        for line in z.comment.decode("utf-8", "replace").splitlines():
            if line.startswith(key + "="):
                return line[len(key) + 1 :]
    return None


def partials(folder):
    out = []
    for parent, dirs, names in os.walk(folder):
        for n in names + dirs:
            if n.startswith(".") and ".partial-" in n:
                out.append(os.path.join(parent, n))
    return out


def all_zips(folder):
    out = []
    for parent, _, names in os.walk(folder):
        for n in names:
            if n.endswith(".zip") and not n.startswith("."):
                out.append(os.path.join(parent, n))
    return sorted(out)


class Harness:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.work = args.work or tempfile.mkdtemp(prefix="salvenda-kill-runs-")
        self.sources = os.path.join(self.work, "fuentes")
        self.backup = os.path.join(self.work, "respaldo")
        self.settings = os.path.join(self.work, "ajustes")
        self.snapshots = os.path.join(self.work, "instantaneas")
        self.after_kill = os.path.join(self.work, "respaldo-tras-matar")
        self.corpus = Corpus(self.sources, self.rng, args.large)
        self.faketime = None
        if not args.real_clock:
            self.faketime = next((p for p in FAKETIME_LIBRARIES if os.path.exists(p)), None)
        # The runs' clock, seconds since the epoch: a Monday morning.
        self.clock = int(datetime.datetime(2027, 1, 4, 9, 0, 0, tzinfo=ZONE).timestamp())
        self.last_run = 0  # the clock of the last complete run
        self.durations = []
        self.tested = {}  # zip path -> (size, mtime_ns, inode) that passed unzip -t
        self.kills = {}
        self.runs = 0
        self.faults = []

    def fault(self, text):
        """Stops at the first fault, or with --keep-going notes it and goes on."""
        if not self.args.keep_going:
            raise Fault(text)
        log("FALLO: " + text)
        self.faults.append(text)

    # -- running the program

    def environment(self):
        env = dict(os.environ)
        env["TZ"] = TIMEZONE
        if self.faketime:
            env["LD_PRELOAD"] = self.faketime
            env["FAKETIME"] = "@" + datetime.datetime.fromtimestamp(self.clock, ZONE).strftime("%Y-%m-%d %H:%M:%S")
            env["NO_FAKE_STAT"] = "1"
            env["DONT_FAKE_MONOTONIC"] = "1"
        return env

    def command(self):
        return [self.args.cli, "--ajustes", self.settings, "respaldar"]

    def complete_run(self, what):
        self.last_run = self.clock if self.faketime else int(time.time())
        started = time.monotonic()
        done = subprocess.run(self.command(), env=self.environment(), capture_output=True)
        took = time.monotonic() - started
        self.runs += 1
        if done.returncode != 0:
            self.fault(
                "%s: salvenda-cli salió con %d\n--- salida\n%s\n--- errores\n%s"
                % (what, done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace"))
            )
        return took, done.stdout.decode(errors="replace")

    def killed_run(self):
        # How long a run that packs something takes, of late.
        recent = sorted(self.durations[-9:])
        work = recent[len(recent) // 2] if recent else 1.0
        if self.rng.random() < 0.5:
            delay = self.rng.uniform(0, 1.2 * work)
        else:
            # Near the end of a run: the version, the rename, the pruning.
            delay = self.rng.uniform(0.5 * work, 1.0 * work)
        out = open(os.path.join(self.work, "matada.txt"), "wb")
        process = subprocess.Popen(self.command(), env=self.environment(), stdout=out, stderr=subprocess.STDOUT)
        started = time.monotonic()
        try:
            code = process.wait(timeout=delay)
            ended = time.monotonic() - started
            self.durations.append(ended)
            out.close()
            if code != 0:
                self.fault("una ejecución no matada salió con %d (ver %s)" % (code, out.name))
            return "terminó sola", delay
        except subprocess.TimeoutExpired:
            process.send_signal(signal.SIGKILL)
            process.wait()
            if self.faketime:
                forget_faketime_segments(process.pid)
            out.close()
            return None, delay

    # -- what a kill left

    def states(self):
        return {path: comment_value(path, "fecha") for path in all_zips(self.backup) if os.path.dirname(path) == self.backup}

    def where_killed(self, before):
        left = partials(self.backup)
        after = self.states()
        renamed = sum(1 for p, f in after.items() if before.get(p) != f)
        versions = set(all_zips(os.path.join(self.backup, "versiones")))
        parts = []
        if renamed:
            parts.append("%d archivo(s) ya reemplazado(s)" % renamed)
        if any(os.path.dirname(p) == self.backup for p in left):
            parts.append("archivo a medio escribir")
        if any("versiones" in p for p in left):
            parts.append("versión a medio escribir")
        if versions - self.versions_before:
            parts.append("versión nueva en su sitio")
        if len(versions) < len(self.versions_before):
            parts.append("versiones podadas")
        return ", ".join(parts) or "nada escrito"

    # -- checks after a complete run

    def check_leftovers(self, what):
        left = partials(self.backup) + partials(self.settings)
        if left:
            self.fault("%s: quedan archivos temporales:\n  %s" % (what, "\n  ".join(left)))
            for path in left:
                os.remove(path)

    def check_unzip(self, what):
        for path in all_zips(self.backup):
            st = os.stat(path)
            key = (st.st_size, st.st_mtime_ns, st.st_ino)
            if self.tested.get(path) == key:
                continue
            done = subprocess.run(["unzip", "-tq", path], capture_output=True)
            if done.returncode != 0:
                self.fault("%s: unzip -tq %s falla:\n%s" % (what, path, done.stdout.decode(errors="replace")))
            else:
                self.tested[path] = key

    def snapshot(self):
        """Keeps a copy of each folder under the date its archive holds."""
        for archive, fecha in self.states().items():
            if fecha is None:
                raise Fault("%s no dice su fecha" % archive)
            folder = comment_value(archive, "carpeta")
            base = os.path.join(self.snapshots, os.path.basename(archive))
            target = os.path.join(base, fecha)
            if os.path.isdir(target):
                continue
            os.makedirs(base, exist_ok=True)
            earlier = sorted((d for d in os.listdir(base)), key=int)
            # By content, not by size and time: a file changed within the
            # second it was written keeps both, and rsync's quick check
            # (whole seconds) would link the earlier copy's stale content.
            command = ["rsync", "-a", "--checksum"]
            if earlier:
                command.append("--link-dest=" + os.path.join(base, earlier[-1]))
            command += [folder, target + "/"]
            subprocess.run(command, check=True)

    def check_dates(self, what):
        total = 0
        for archive in self.states():
            base = os.path.join(self.snapshots, os.path.basename(archive))
            done = subprocess.run([self.args.check, self.backup, archive, base], capture_output=True)
            text = done.stdout.decode(errors="replace")
            if done.returncode != 0:
                self.fault("%s: %s no vuelve a dar cada fecha guardada:\n%s%s"
                           % (what, archive, text, done.stderr.decode(errors="replace")))
                continue
            kept = {line.split()[1] for line in text.splitlines() if line.startswith("fecha ")}
            total += len(kept)
            for name in os.listdir(base):
                if name in kept:
                    continue
                # Every state of the rule's last days is kept (by the clock
                # of the run that pruned last, at most the last one's).
                if int(name) > self.last_run - RULE[0] * 86400 + 3600:
                    self.fault("%s: %s ya no guarda la fecha %s, de %.1f días antes de la última ejecución"
                               % (what, archive, name, (self.last_run - int(name)) / 86400))
                # A date no longer kept never comes back: its copy can go.
                shutil.rmtree(os.path.join(base, name))
        return total

    def after_complete(self, what):
        self.check_leftovers(what)
        self.check_unzip(what)
        self.snapshot()
        return self.check_dates(what)

    # -- the rounds

    def run(self):
        if self.faketime:
            forget_faketime_segments()
        for d in (self.backup, self.settings, self.snapshots):
            os.makedirs(d)
        self.corpus.make()
        with open(os.path.join(self.settings, "salvenda.txt"), "w", encoding="utf-8") as f:
            f.write("".join(folder + "\n" for folder in self.corpus.folders))
        with open(os.path.join(self.settings, "dirrespaldo.txt"), "w", encoding="utf-8") as f:
            f.write(self.backup + "\n")
        # A short keeping rule, so that most runs prune and merge versions.
        with open(os.path.join(self.settings, "opciones.txt"), "w", encoding="utf-8") as f:
            f.write("versiones=si\nversiones_dias=%d\nversiones_semanas=%d\nversiones_meses=%d\n" % RULE)
        log("kill_runs: %d rondas, semilla %d, carpeta %s, reloj %s"
            % (self.args.count, self.args.seed, self.work, "libfaketime" if self.faketime else "real"))

        took, _ = self.complete_run("primer respaldo")
        self.durations.append(took)
        self.after_complete("primer respaldo")
        for round in range(1, self.args.count + 1):
            what = "ronda %d" % round
            if self.faketime:
                self.clock += self.rng.choice([0, 30, 3600, 86400, 2 * 86400, 3 * 86400, 5 * 86400, 9 * 86400])
            # Mostly one killed run before the complete one, at times two
            # or three in a row, each after changes of its own.
            notes = []
            for kill in range(self.rng.choices([1, 2, 3], weights=[7, 2, 1])[0]):
                if self.faketime and kill > 0:
                    self.clock += self.rng.choice([0, 30, 3600, 86400])
                changes = self.corpus.change()
                before = self.states()
                self.versions_before = set(all_zips(os.path.join(self.backup, "versiones")))
                ended, delay = self.killed_run()
                where = ended or self.where_killed(before)
                self.kills[where] = self.kills.get(where, 0) + 1
                # An archive it did replace holds the folder as it is now
                # (nothing changes while a run works).
                self.snapshot()
                notes.append("%s; matada a los %.2f s: %s" % (" ".join(changes), delay, where))
            if os.path.exists(self.after_kill):
                shutil.rmtree(self.after_kill)
            shutil.copytree(self.backup, self.after_kill, symlinks=True)
            if self.faketime:
                self.clock += self.rng.randrange(1, 600)
            before = self.states()
            took, _ = self.complete_run(what)
            if before != self.states():
                self.durations.append(took)
            dates = self.after_complete(what)
            log("%s: %s; fechas guardadas %d" % (what, " | ".join(notes), dates))
        log("kill_runs: %d rondas, %d fallos (%d ejecuciones completas). Dónde cayó cada muerte:"
            % (self.args.count, len(self.faults), self.runs))
        for where, count in sorted(self.kills.items(), key=lambda kv: -kv[1]):
            log("  %4d  %s" % (count, where))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("count", type=int)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--check", required=True)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--large", action="store_true", help="a larger corpus (for bench/)")
    parser.add_argument("--work", help="work folder (made; default: a new one under the temporary folder)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder also when every round passed")
    parser.add_argument("--keep-going", action="store_true", help="note each fault and go on (exit 1 at the end)")
    parser.add_argument("--real-clock", action="store_true", help="never libfaketime")
    args = parser.parse_args()
    if args.seed is None:
        args.seed = random.randrange(1 << 30)
    for tool in ("unzip", "rsync"):
        if shutil.which(tool) is None:
            print("kill_runs: falta %s" % tool, file=sys.stderr)
            return 2
    harness = Harness(args)
    try:
        harness.run()
    except Fault as fault:
        log("kill_runs: FALLO (semilla %d)\n%s" % (args.seed, fault))
        log("kill_runs: queda %s (respaldo-tras-matar: la carpeta de respaldo como la dejó la ejecución matada; "
            "matada.txt: lo que escribió)" % harness.work)
        return 1
    if harness.faults:
        log("kill_runs: %d FALLOS (semilla %d); queda %s" % (len(harness.faults), args.seed, harness.work))
        return 1
    if not args.keep:
        shutil.rmtree(harness.work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
