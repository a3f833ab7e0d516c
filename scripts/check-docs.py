#!/usr/bin/env python3
"""Checks the project's Markdown documents: every relative link names a file
that exists (and, for a link into a Markdown file, a heading it has), and the
README stays short enough for a user to read (at most 200 lines).
Usage: scripts/check-docs.py [ROOT]   (ROOT: the repository, by default this
script's parent folder). Exit status 1 with one line per fault."""
import pathlib
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
README_LINES = 200


def anchor(heading: str) -> str:
    # The anchor a heading gets on the usual Markdown hosts: lower case,
    # punctuation dropped, spaces to hyphens.
    text = heading.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path: pathlib.Path) -> set[str]:
    found = set()
    fenced = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and line.startswith("#"):
            found.add(anchor(line.lstrip("#")))
    return found


def faults(root: pathlib.Path) -> list[str]:
    found = []
    documents = [root / "README.md", root / "CONTRIBUTING.md", *sorted((root / "docs").glob("*.md"))]
    for doc in documents:
        if not doc.is_file():
            found.append(f"{doc.relative_to(root)}: missing")
            continue
        text = doc.read_text(encoding="utf-8")
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target):
                continue  # a web address or mail link
            name, _, fragment = target.partition("#")
            linked = (doc.parent / name).resolve() if name else doc
            where = f"{doc.relative_to(root)}: link {target}"
            if not linked.exists():
                found.append(f"{where}: no such file")
            elif fragment and linked.suffix == ".md" and fragment not in anchors(linked):
                found.append(f"{where}: no such heading")
    lines = len((root / "README.md").read_text(encoding="utf-8").splitlines())
    if lines > README_LINES:
        found.append(f"README.md: {lines} lines (at most {README_LINES})")
    return found


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    found = faults(root.resolve())
    for fault in found:
        print(fault, file=sys.stderr)
    if not found:
        print("check-docs: every link resolves")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
