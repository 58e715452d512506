"""MkDocs hook: fills the reference page from the build's own program.

docs/reference.md holds two markers; at each site build they become every
command's help (`kelvra --help`, `kelvra COMMAND --help`: the options tables
the parser itself reads) and every relaxation plug-in's facts (`kelvra list`,
`kelvra describe NAME`: the declarations the catalogue is built from). So
the reference is never older than the program. The program is $KELVRA_BIN,
else build/bin/kelvra beside mkdocs.yml; without it the build stops with a
warning (an error in strict mode).
"""
import logging
import os
import re
import subprocess
import sys

# The subcommand list is read from the main help as the help-example test
# reads it (tools/run_examples.py), one parser for both.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_examples import subcommands  # noqa: E402

log = logging.getLogger("mkdocs.plugins.kelvra_reference")

HELP = "<!-- kelvra: every command's help -->"
PLUGINS = "<!-- kelvra: every plug-in -->"


def _kelvra(config):
    path = os.environ.get("KELVRA_BIN") or os.path.join(os.path.dirname(config["config_file_path"]), "build", "bin",
                                                         "kelvra")
    return path if os.access(path, os.X_OK) else None


def _out(kelvra, *args):
    return subprocess.run([kelvra, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True,
                          timeout=60).stdout


def _help(kelvra):
    main = _out(kelvra, "--help")
    names = subcommands(main)
    parts = ["### kelvra\n", "```text\n" + main.rstrip() + "\n```\n"]
    for name in names:
        parts += [f"### kelvra {name}\n", "```text\n" + _out(kelvra, name, "--help").rstrip() + "\n```\n"]
    return "\n".join(parts)


def _cell(text):
    return text.replace("|", "\\|").strip()


def _plugins(kelvra):
    names = [m.group(1) for m in re.finditer(r"^  (\S+)\s+plugin\s", _out(kelvra, "list"), re.M)]
    parts = []
    for name in names:
        lines = _out(kelvra, "describe", name).rstrip().split("\n")
        head = lines[0].split(":", 1)
        parts.append(f"### `{name}`\n")
        if len(head) == 2:
            parts.append(head[1].strip() + "\n")
        rows = []
        for line in lines[1:]:
            m = re.match(r"^\s+P(\d+)\s+(\S+)\s+\[(.*?)\]\s+(.*)$", line)
            if m:
                rows.append(f"| P{m.group(1)} | `{m.group(2)}` | {_cell(m.group(3))} | {_cell(m.group(4))} |")
            elif line.strip() and not line.strip().startswith("parameters ("):
                parts.append("- " + line.strip().replace("*", "\\*") + "\n")
        if rows:
            parts.append("\n| | name | unit | meaning |\n|---|---|---|---|\n" + "\n".join(rows) + "\n")
    return "\n".join(parts)


def on_page_markdown(markdown, page, config, files):
    if HELP not in markdown and PLUGINS not in markdown:
        return markdown
    kelvra = _kelvra(config)
    if kelvra is None:
        log.warning("%s: no kelvra program to fill the reference from (build it: scripts/main.sh; or set KELVRA_BIN)",
                    page.file.src_path)
        return markdown
    try:
        return markdown.replace(HELP, _help(kelvra)).replace(PLUGINS, _plugins(kelvra))
    except (subprocess.SubprocessError, OSError) as e:
        log.warning("%s: the reference could not be filled from %s: %s", page.file.src_path, kelvra, e)
        return markdown
