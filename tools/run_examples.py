#!/usr/bin/env python3
"""Runs the examples the documentation shows, so that each one keeps working.

    run_examples.py docs       ROOT BUILD   every ```sh and ```python block of ROOT/docs/*.md,
                                            run from a scratch copy of ROOT's layout (```console
                                            blocks are shown only)
    run_examples.py help       ROOT BUILD   every example line of `kelvra --help` and of each
                                            subcommand's --help, run in a scratch folder
    run_examples.py docstrings ROOT BUILD   the >>> examples of the Python package's docstrings
                                            (doctest), run in a scratch folder

BUILD is the build folder: its bin/ goes first on PATH (so `kelvra` is the
build's) and its python/ on PYTHONPATH. The scratch folder holds links to
every folder of the repository (data/, analysis/, docs/, spins/, ...) and to
the build, so an example written for the repository root finds its files there,
while whatever it writes stays in the scratch folder. Prints one line per
example and, for each failure, where it is and the end of its output; exits 1
when any failed or none was found.
"""
import doctest
import os
import re
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 600  # s per example; the longest (a sequence, a simulation) take seconds


def environment(root, build):
    env = dict(os.environ)
    env["PATH"] = os.path.join(build, "bin") + os.pathsep + env.get("PATH", "")
    env["PYTHONPATH"] = os.path.join(build, "python") + os.pathsep + env.get("PYTHONPATH", "")
    env["MPLBACKEND"] = "Agg"
    env.setdefault("MC_SEED", "1")
    return env


def run(cmd, cwd, env, where, failures, shell_lang="sh"):
    if shell_lang == "python":
        args = [sys.executable, "-c", cmd]
    else:
        args = ["bash", "-euo", "pipefail", "-c", cmd]
    try:
        p = subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=TIMEOUT, text=True, errors="replace")
        code, out = p.returncode, p.stdout
    except subprocess.TimeoutExpired as e:
        code, out = "timeout", (e.stdout or b"").decode("utf-8", "replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
    status = "ok" if code == 0 else f"FAILED ({code})"
    print(f"{status:12} {where}")
    if code != 0:
        tail = "\n".join(out.rstrip().split("\n")[-15:])
        failures.append(f"{where}: exit {code}\n  " + cmd.replace("\n", "\n  ") + "\n--- output (end) ---\n" + tail)


def fenced_blocks(path):
    """(line, language, text) of each ```sh and ```python block of a Markdown file."""
    blocks, lang, start, body = [], None, 0, []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            if lang is None:
                m = re.match(r"^```(\w*)\s*$", line)
                if m:
                    lang, start, body = m.group(1) or "text", n, []
            elif line.startswith("```"):
                if lang in ("sh", "python"):
                    blocks.append((start, lang, "".join(body)))
                lang = None
            else:
                body.append(line)
    return blocks


def scratch(root, build):
    d = tempfile.mkdtemp(prefix="kelvra-examples-")
    for name in sorted(os.listdir(root)):
        # Every source folder; build trees (build, build-san, ...) are not sources.
        if name.startswith((".", "build")) or not os.path.isdir(os.path.join(root, name)):
            continue
        os.symlink(os.path.join(root, name), os.path.join(d, name))
    os.symlink(build, os.path.join(d, "build"))
    return d


def help_examples(text):
    """The commands of a help text's "example:" or "examples:" section: lines
    "  kelvra ..." with their deeper-indented continuation lines."""
    commands, inside = [], False
    for line in text.split("\n"):
        if re.match(r"^examples?:\s*$", line):
            inside = True
            continue
        if not inside:
            continue
        if line.startswith("  kelvra "):
            commands.append(line.strip())
        elif commands and re.match(r"^ {4,}\S", line) and not line.strip().startswith("("):
            commands[-1] += " " + line.strip()
        elif line.startswith("  (") or line.startswith("  #"):
            continue
        else:
            inside = False
    return commands


def subcommands(main_help):
    """The subcommand names the main help lists under its group headings."""
    names, inside = [], False
    for line in main_help.split("\n"):
        if re.match(r"^[a-z][a-z ]*:\s*$", line) and not line.startswith(("usage", "examples", "example")):
            inside = True
            continue
        if inside:
            m = re.match(r"^  ([a-z0-9_-]+)\s", line)
            if m:
                names.append(m.group(1))
            elif not line.startswith("    "):
                inside = False
    return names


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("docs", "help", "docstrings"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, root, build = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    env = environment(root, build)
    failures, count = [], 0
    if mode == "docs":
        # The blocks are written for the repository root; they run in a
        # scratch folder that looks like it, so their kelvra-out/ starts empty
        # and the source tree is left as it was.
        work = scratch(root, build)
        try:
            for page in sorted(os.listdir(os.path.join(root, "docs"))):
                if not page.endswith(".md"):
                    continue
                for line, lang, text in fenced_blocks(os.path.join(root, "docs", page)):
                    count += 1
                    run(text, work, env, f"docs/{page}:{line} ({lang})", failures, lang)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    elif mode == "help":
        kelvra = os.path.join(build, "bin", "kelvra")
        main_help = subprocess.run([kelvra, "--help"], stdout=subprocess.PIPE, text=True, check=True).stdout
        names = subcommands(main_help)
        if len(names) < 5:
            failures.append(f"kelvra --help lists only {names}")
        # fit before plot and fft: their examples draw the fit's files.
        names.sort(key=lambda n: {"fit": 0, "fft": 1, "plot": 2}.get(n, -1))
        work = scratch(root, build)
        try:
            texts = [("kelvra --help", main_help)]
            texts += [(f"kelvra {n} --help", subprocess.run([kelvra, n, "--help"], stdout=subprocess.PIPE, text=True,
                                                           check=True).stdout) for n in names]
            for where, text in texts:
                for cmd in help_examples(text):
                    count += 1
                    run(cmd, work, env, f"{where}: {cmd}", failures)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    else:
        sys.path.insert(0, os.path.join(build, "python"))
        work = scratch(root, build)
        here = os.getcwd()
        try:
            os.chdir(work)
            import kelvra
            finder = doctest.DocTestFinder()
            runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
            for name in ["kelvra"] + [f"kelvra.{n}" for n in kelvra.__all__]:
                obj = kelvra if name == "kelvra" else getattr(kelvra, name.split(".", 1)[1])
                for test in finder.find(obj, name, module=kelvra, globs={"kelvra": kelvra}):
                    if test.examples and test.name == name:
                        result = runner.run(test)
                        count += result.attempted
                        where = f"docstring of {name} ({result.attempted} examples)"
                        print(f"{'ok' if not result.failed else 'FAILED':12} {where}")
                        if result.failed:
                            failures.append(f"{where}: {result.failed} failed (doctest's report above)")
        finally:
            os.chdir(here)
            shutil.rmtree(work, ignore_errors=True)
    if count == 0:
        failures.append("no example found")
    for f in failures:
        print("\n" + f, file=sys.stderr)
    print(f"{count} examples, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
