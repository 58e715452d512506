"""Spreading a fit's independent pieces over a Dask cluster.

    from dask.distributed import Client
    client = Client("scheduler-address:8786")   # or Client(LocalCluster(n_workers=4))
    s = kelvra.fit("analysis/fit/examples/gps_sequence.toml", client=client)

A sequence whose runs all start from the fit file's values (start = "file")
has runs that do not depend on each other: each becomes one task, a
sequence of that one run at its place in the whole (so that its simulated
p-value's toys come from that run's own random streams, as on one machine),
fitted on a worker by the same code as kelvra.fit. The runs are gathered in
the order of the file list into one FitSequence: every run's values,
errors, covariance, χ², p-value and curves are those of the whole sequence
fitted on one machine, bit for bit. The console is the runs' consoles one
after the other.

The workers read the runs themselves: the files must be at the same paths
on every worker (one machine, or a shared file system); relative names are
made absolute against the description's folder (or base=) first. Each
worker needs kelvra importable (the same build) and its module folder.
Results are returned, not written: out= is refused with a client (write a
set with kelvra.fit on one machine, or `kelvra fit` per run in a batch
array job, see docs/speed.md).
"""
import os

from . import FitFileError, FitSequence, InputError, _parse_toml, _resolved, _to_toml


def _description(description, base):
    """The description as a dict with absolute file names."""
    if isinstance(description, os.PathLike) or (isinstance(description, str) and "\n" not in description):
        path = os.path.abspath(os.fspath(description))
        try:
            with open(path) as f:
                text = f.read()
        except OSError as e:
            raise FitFileError(f"{path}: cannot be read: {e.strerror}") from None
        return _resolved(_parse_toml(text), os.path.dirname(path))
    if isinstance(description, str):
        return _resolved(_parse_toml(description), base)
    return _resolved(description, base)


def _fit_piece(text, place, profile, seed=None):
    """One run of a sequence, fitted on a worker: the raw result kelvra.fit
    builds its FitSequence from."""
    from . import _fit_text

    return _fit_text(text, None, "", profile, keep_files=True, seed=seed, sequence_offset=place)


def _folders(files):
    """The runs' folder names as a sequence names them: the file's stem, with
    its place appended where two files share a stem."""
    stems = [os.path.splitext(os.path.basename(f))[0] for f in files]
    return [s + (f"-{k + 1}" if stems.count(s) > 1 else "") for k, s in enumerate(stems)]


def fit_sequence(client, description, profile, base=None, out=None, seed=None):
    """kelvra.fit(description, client=client): see the module's text."""
    if out is not None:
        raise InputError("kelvra.fit: out= is not written with client= (the runs are fitted on the workers; "
                         "fit on one machine to write the set)")
    d = _description(description, base)
    seq = d.get("sequence")
    if not isinstance(seq, dict) or not seq.get("files"):
        raise InputError("kelvra.fit: client= spreads the runs of a [sequence]; this description has none")
    if seq.get("start", "previous") != "file":
        raise InputError('kelvra.fit: client= needs a sequence of independent runs (sequence.start = "file"); '
                         f'start = "{seq.get("start", "previous")}" fits each run from the one before')
    files = list(seq["files"])
    texts = [_to_toml(dict(d, sequence=dict(seq, files=[f]))) for f in files]
    futures = client.map(_fit_piece, texts, range(len(files)), [profile] * len(files), [seed] * len(files),
                         pure=False)
    pieces = client.gather(futures)
    runs = []
    for piece, folder in zip(pieces, _folders(files)):
        (run,) = piece["runs"]
        run["folder"] = folder
        runs.append(run)
    raw = {"sequence": True, "runs": runs, "console": "".join(p["console"] for p in pieces),
           "exit_code": max(p["exit_code"] for p in pieces)}
    return FitSequence(raw, None)
