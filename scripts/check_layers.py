#!/usr/bin/env python3
"""Checks the layers of the build (scripts/check-layers.sh runs it).

It configures the project in a throw-away folder, reads the targets, their sources and what
they link from CMake's file API (codemodel-v2), and fails on two kinds of offence:

  a) a source or header of a target includes a project header of a target that it does not
     link, directly or through others: every target includes only what it links;
  b) a target links a target of a layer that its own layer may not depend on (LAYERS below).

One line per offence and exit status 1 when there is any; otherwise one line that says so.
Usage: scripts/check_layers.py [SOURCE_FOLDER]
"""

import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# The layers: the folders each holds (the longest folder that contains a target's CMakeLists.txt
# decides its layer) and the layers it may link. A layer may link its own targets and, through
# those it may link, theirs. The README's layout section shows the same arrows.
LAYERS = {
    "foundation": (["foundation"], []),
    "os": (["os"], []),
    "driver": (["driver"], []),
    "platform": (["platform"], ["driver"]),
    "emulator": (["emulator"], ["platform", "driver"]),
    "device": (["device"], ["platform", "driver"]),
    "ui": (["ui"], ["platform", "foundation"]),
    "app": (["app"], ["ui", "device", "os", "foundation"]),
    "checks": (["tests", "bench", "fuzz"], ["*"]),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
HEADER_SUFFIXES = {".h", ".hpp"}
SOURCE_SUFFIXES = {".c", ".cc", ".cpp"}


def layer_of(folder):
    """The layer whose folder is the longest one containing `folder`, or None."""
    best, best_length = None, -1
    for layer, (folders, _) in LAYERS.items():
        for candidate in folders:
            if (folder == candidate or folder.startswith(candidate + "/")) and len(
                    candidate) > best_length:
                best, best_length = layer, len(candidate)
    return best


def reachable_layers(layer):
    """The layers `layer` may depend on: itself and, along the table's arrows, every other."""
    seen, pending = {layer}, [layer]
    while pending:
        for target in LAYERS[pending.pop()][1]:
            if target == "*":
                return set(LAYERS)
            if target not in seen:
                seen.add(target)
                pending.append(target)
    return seen


def read_codemodel(source):
    """Targets by name: type, folder of their CMakeLists.txt, sources and dependencies."""
    with tempfile.TemporaryDirectory(prefix="check-layers-") as build:
        query = Path(build) / ".cmake/api/v1/query"
        query.mkdir(parents=True)
        (query / "codemodel-v2").touch()
        configured = subprocess.run(
            ["cmake", "-S", str(source), "-B", build, "-DRK_BUILD_TESTS=ON",
             "-DRK_BUILD_BENCH=ON"], capture_output=True, text=True)
        if configured.returncode != 0:
            sys.stderr.write(configured.stdout + configured.stderr)
            sys.exit("check-layers: configuring the project failed")
        reply = Path(build) / ".cmake/api/v1/reply"
        index = json.loads(next(reply.glob("index-*.json")).read_text())
        codemodel = next(o for o in index["objects"] if o["kind"] == "codemodel")
        configuration = json.loads((reply / codemodel["jsonFile"]).read_text())[
            "configurations"][0]
        directories = [d["source"] for d in configuration["directories"]]
        names = {t["id"]: t["name"] for t in configuration["targets"]}
        targets = {}
        for entry in configuration["targets"]:
            target = json.loads((reply / entry["jsonFile"]).read_text())
            if target["type"] == "UTILITY":
                continue
            targets[target["name"]] = {
                "type": target["type"],
                "folder": directories[entry["directoryIndex"]],
                "sources": [s["path"] for s in target.get("sources", [])
                            if not Path(s["path"]).is_absolute()],
                "deps": {names[d["id"]] for d in target.get("dependencies", [])},
            }
    for target in targets.values():
        target["deps"] &= set(targets)
    return targets


class Owners:
    """Which targets a project file belongs to: those that list it (a header-only library lists
    its headers), else those that compile the source of the same name, else those with sources in
    its folder or, failing that, the nearest folder above. A test folder's helpers also serve the
    tests in the folders below it."""

    def __init__(self, targets):
        self.listing, self.by_folder = {}, {}
        for name, target in targets.items():
            checks = layer_of(target["folder"]) == "checks"
            for source in target["sources"]:
                path = Path(source)
                self.listing.setdefault(path, set()).add(name)
                folders = [path.parent, *path.parent.parents][:-1] if checks else [path.parent]
                for folder in folders:
                    self.by_folder.setdefault(folder, set()).add(name)

    def of(self, path):
        if path in self.listing:
            return self.listing[path]
        for suffix in SOURCE_SUFFIXES:
            if path.with_suffix(suffix) in self.listing:
                return self.listing[path.with_suffix(suffix)]
        for folder in [path.parent, *path.parent.parents]:
            if folder in self.by_folder:
                return self.by_folder[folder]
        return set()


def project_includes(source, path):
    """(line number, text, project path) of each #include "..." of `path` that names a file of
    the project, looked up beside the includer first, then from the project's top."""
    for number, line in enumerate((source / path).read_text(errors="replace").splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        for candidate in (path.parent / match.group(1), Path(match.group(1))):
            resolved = (source / candidate).resolve()
            if resolved.is_file() and resolved.is_relative_to(source):
                yield number, match.group(1), resolved.relative_to(source)
                break


def include_offences(source, targets, files):
    owners = Owners(targets)
    offences = []
    for path in files:
        # A header is checked for the targets it belongs to, a source for those that compile it.
        if path.suffix in HEADER_SUFFIXES:
            includers = owners.of(path)
        else:
            includers = owners.listing.get(path, set())
        if not includers:
            continue
        linked = set(includers).union(*(targets[name]["deps"] for name in includers))
        for number, text, included in project_includes(source, path):
            owning = owners.of(included)
            if owning and not owning & linked:
                offences.append(
                    f'{path}:{number}: includes "{text}" of {", ".join(sorted(owning))}, which '
                    f'{", ".join(sorted(includers))} does not link (rule: every target includes '
                    f'only what it links)')
    return offences


def link_offences(targets):
    offences = []
    for name, target in sorted(targets.items()):
        layer = layer_of(target["folder"])
        if layer is None:
            offences.append(f"{target['folder']}/CMakeLists.txt: {name} is in no layer (rule: "
                            "every folder belongs to a layer of scripts/check_layers.py)")
            continue
        allowed = reachable_layers(layer)
        forbidden = {dep for dep in target["deps"]
                     if layer_of(targets[dep]["folder"]) not in allowed}
        # A dependency that comes through another one is the offence of that one, or of a link
        # on the way.
        for dep in sorted(forbidden):
            if any(dep in targets[other]["deps"] for other in target["deps"] - {dep}):
                continue
            offences.append(
                f"{target['folder']}/CMakeLists.txt: {name} ({layer}) links {dep} "
                f"({layer_of(targets[dep]['folder'])}), which its layer may not depend on "
                "(rule: the allowed dependencies of scripts/check_layers.py)")
    return offences


def main():
    source = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent).resolve()
    targets = read_codemodel(source)
    listed = subprocess.run(["git", "-C", str(source), "ls-files", "--cached", "--others",
                             "--exclude-standard", "*.h", "*.hpp", "*.c", "*.cc", "*.cpp"],
                            capture_output=True, text=True, check=True).stdout.split()
    offences = include_offences(source, targets, [Path(p) for p in listed])
    offences += link_offences(targets)
    for offence in offences:
        print(offence)
    if offences:
        print(f"check-layers: {len(offences)} offence(s)", file=sys.stderr)
        return 1
    print(f"check-layers: {len(targets)} targets and {len(listed)} files keep to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
